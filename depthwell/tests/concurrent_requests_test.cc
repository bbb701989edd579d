// Many clients at once while the frame loop keeps publishing: every answer is a whole,
// consistent frame. Runs under ThreadSanitizer too, with the server built with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "depthwell/tests/client_calls.h"
#include "depthwell/tests/depthwell_process.h"
#include "depthwell/tests/image_decoding.h"
#include "depthwell/tests/simulated_scene.h"

namespace depthwell_test {
namespace {

TEST(ConcurrentRequests, AnswersStayWholeDuringPublication) {
  DepthwellProcess server{{"320", "240", "640", "480"}};
  ASSERT_TRUE(server.started());
  auto channel = server.channel();

  constexpr int kThreads = 8;
  // Each thread makes at least kMinRequests requests, then continues until minEnd, but never more
  // than kMaxRequests, so a slow server still lets the test end.
  constexpr int kMinRequests = 12;
  constexpr int kMaxRequests = 300;
  // Long enough to span several publications at 30 frames per second.
  const auto minEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  std::atomic<int> failures{0};
  std::mutex seenMutex;
  std::set<int> framesSeen;  // R at (0, 0): the frame number mod 256
  std::vector<std::thread> clients;
  std::vector<std::string> firstFailure(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value so each thread keeps its own index; everything else is shared by
    // reference and outlives the threads because they are all joined below.
    clients.emplace_back([&, t] {
      for (int i = 0;
           i < kMaxRequests && (i < kMinRequests || std::chrono::steady_clock::now() < minEnd);
           ++i) {
        std::string problem;
        // (t + i) % 4 rotates each thread through the four request kinds, and the offset t starts
        // the threads on different kinds, so all four kinds run at the same time.
        switch ((t + i) % 4) {
          case 0: {
            auto img =
                decodeRgbaRaw(getImage(channel, "color", "image/vnd.tamo.rgba").response.image());
            problem = !img ? "raw colour did not decode" : colorSceneMismatch(*img);
            if (img) {
              std::lock_guard lock(seenMutex);
              // Only raw colour records frame numbers; every thread may insert, hence the lock.
              framesSeen.insert(img->rgb[0]);
            }
            break;
          }
          case 1: {
            auto img = decodeRgbPng(getImage(channel, "color", "image/png").response.image());
            problem = !img ? "colour PNG did not decode" : colorSceneMismatch(*img);
            break;
          }
          case 2: {
            auto img =
                decodeDepthRaw(getImage(channel, "depth", "image/vnd.tamo.dep").response.image());
            problem = !img ? "raw depth did not decode" : alignedDepthMismatch(*img);
            break;
          }
          case 3: {
            auto answer = getProperties(channel, "depth");
            if (!answer.status.ok() || answer.response.intrinsic_parameters().width_px() != 320)
              problem = "properties";
            break;
          }
        }
        // `failures` is atomic, so exactly one thread sees it go from 0 and stores its problem;
        // that thread writes only its own slot, so firstFailure needs no lock.
        if (!problem.empty() && failures++ == 0) firstFailure[t] = problem;
      }
    });
  }
  for (auto& c : clients) c.join();
  std::string first;
  // At most one slot is non-empty, so this joins to the first problem seen.
  for (const auto& f : firstFailure) first += f;
  EXPECT_EQ(failures.load(), 0) << first;
  // Two different frame numbers show that at least one publication happened while requests were in
  // flight.
  EXPECT_GE(framesSeen.size(), 2u) << "the requests did not overlap a publication";
  EXPECT_EQ(server.sanitizerReports(), "");
}

}  // namespace
}  // namespace depthwell_test
