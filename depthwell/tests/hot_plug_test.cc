// Hot-plug against the running server: the simulated camera is detached and attached
// through its control file while clients ask for images and properties over gRPC.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "depthwell/tests/client_calls.h"
#include "depthwell/tests/depthwell_process.h"
#include "depthwell/tests/image_decoding.h"
#include "depthwell/tests/simulated_scene.h"
#include "depthwell/tests/startup_text.h"
#include "testsupport/subprocess.h"

namespace depthwell_test {
namespace {

using namespace std::chrono_literals;

// Asks for depth in the raw depth format. It uses EXPECT because a helper that returns a value
// cannot use ASSERT, so a failed call is recorded and the caller still gets the response's image.
std::string rawDepth(const std::shared_ptr<grpc::Channel>& channel) {
  auto answer = getImage(channel, "depth", "image/vnd.tamo.dep");
  EXPECT_TRUE(answer.status.ok()) << answer.status.error_message();
  return answer.response.image();
}

// The whole answer is serialized so that properties before and after a restart are compared byte
// for byte.
std::string properties(const std::shared_ptr<grpc::Channel>& channel, const std::string& name) {
  auto answer = getProperties(channel, name);
  EXPECT_TRUE(answer.status.ok()) << answer.status.error_message();
  return answer.response.SerializeAsString();
}

// Asks until the server answers a depth image other than `old`.
std::string nextDepth(const std::shared_ptr<grpc::Channel>& channel, const std::string& old) {
  // On timeout the old image is returned, so the caller's EXPECT_NE reports the missing frames.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string now = rawDepth(channel);
    if (now != old) return now;
    std::this_thread::sleep_for(20ms);
  }
  return old;
}

TEST(HotPlug, DetachKeepsServingTheLastImagesAndAttachRestartsWithStartUpProperties) {
  // Depth is requested at 424x240 but is aligned to colour, so images come back at 640x360.
  DepthwellProcess server{{"640", "360", "424", "240"}};
  ASSERT_TRUE(server.started());
  auto channel = server.channel();
  const std::string colorProps = properties(channel, "color");
  const std::string depthProps = properties(channel, "depth");

  // Detaches the simulated camera through its control file.
  server.control("detach");
  ASSERT_TRUE(
      server.process().WaitForOutCount("Device disconnected, stopping frame pipeline\n", 1, 20s));
  ASSERT_TRUE(
      server.process().WaitForOutCount("[frameLoop] pipeline stopped exiting thread\n", 1, 20s));
  // The output length once the loop stopped; everything after it is compared to the exact restart
  // printout below.
  const size_t stopped = server.process().out().size();
  const std::string frozen = rawDepth(channel);
  auto image = decodeDepthRaw(frozen);
  ASSERT_TRUE(image);
  // 640 is the colour width, because depth is aligned to colour.
  EXPECT_EQ(image->width, 640u);
  EXPECT_EQ(alignedDepthMismatch(*image), "");
  // Waits 200 ms; identical bytes afterwards show that no new frame was produced.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rawDepth(channel), frozen);  // no loop runs, the last images stay
  EXPECT_TRUE(getImage(channel, "color", "image/png").status.ok());

  // Another model with other intrinsics: the service keeps answering those of start-up.
  server.control("attach d415");
  // Count 2 means the start-up ready plus the one after the restart.
  ASSERT_TRUE(server.process().WaitForOutCount(" ready!\n", 2, 30s)) << server.process().out();
  EXPECT_TRUE(server.process().Running());
  const std::string out = server.process().out();
  const size_t restart = out.find("Device was reconnected, restarting pipeline\n");
  ASSERT_NE(restart, std::string::npos);
  EXPECT_NE(out.find("name:      Intel RealSense D415\n", restart), std::string::npos);
  EXPECT_NE(out.find("waiting for camera frame loop thread to be ready... ready!\n", restart),
            std::string::npos);
  // The whole printout of the restart; depth is aligned to color, so it reports the color size.
  EXPECT_EQ(out.substr(stopped), "Device was reconnected, restarting pipeline\n" + kD415 +
                                     summary(640, 360, 640, 360) + kReady);

  // Polls until a frame differs from the frozen one, proving the new loop produces frames.
  const std::string fresh = nextDepth(channel, frozen);
  EXPECT_NE(fresh, frozen);
  image = decodeDepthRaw(fresh);
  ASSERT_TRUE(image);
  EXPECT_EQ(alignedDepthMismatch(*image), "");
  // Equal to the start-up answers even though a D415 is now attached.
  EXPECT_EQ(properties(channel, "color"), colorProps);
  EXPECT_EQ(properties(channel, "depth"), depthProps);
  // Standard error must be empty apart from the note that may be printed once.
  EXPECT_EQ(withoutNoProgressNote(server.process().err()), "");
  EXPECT_EQ(server.sanitizerReports(), "");
}

TEST(HotPlug, EventsInQuickSuccessionWhileClientsAskForImages) {
  DepthwellProcess server{{"320", "240", "424", "240"}};
  ASSERT_TRUE(server.started());
  auto channel = server.channel();

  // Shared between the three client threads and this thread; they are atomic because all of them
  // read or write them concurrently.
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    // t is copied into each thread. Threads 0 and 2 ask for colour, thread 1 for depth.
    clients.emplace_back([&, t] {
      while (!done) {
        std::string problem;
        if (t % 2 == 0) {
          auto img =
              decodeRgbaRaw(getImage(channel, "color", "image/vnd.tamo.rgba").response.image());
          // An answer that fails to decode counts as bad too, so every image must be valid even
          // during detach and restarts.
          problem = !img ? "colour" : colorSceneMismatch(*img);
        } else {
          auto img =
              decodeDepthRaw(getImage(channel, "depth", "image/vnd.tamo.dep").response.image());
          problem = !img ? "depth" : alignedDepthMismatch(*img);
        }
        ++answers;
        if (!problem.empty()) ++bad;
      }
    });
  }

  // Sent back to back without waiting, so events overlap the restarts they cause. There are two
  // detach, three attach and one replace.
  const std::vector<std::string> events = {"detach",      "attach d435",  "detach",
                                           "attach d435", "replace d435", "attach d435"};
  for (const auto& e : events) server.control(e);
  // Four restarts, each ends with " ready!", after the one of start-up.
  const bool settled = server.process().WaitForOutCount(" ready!\n", 5, 60s);
  const std::string before = rawDepth(channel);
  // A new frame after everything settled shows the last loop runs.
  const std::string after = nextDepth(channel, before);
  done = true;
  for (auto& c : clients) c.join();

  // Asserted only after the join: returning with joinable std::thread objects would call
  // std::terminate.
  ASSERT_TRUE(settled) << server.process().out() << server.process().err();
  EXPECT_NE(after, before) << "no frames after the last restart";
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  const std::string out = server.process().out();
  // Four restarts and two disconnect lines, the two matching the two detach events.
  EXPECT_EQ(testsupport::CountOf(out, "Device was reconnected, restarting pipeline\n"), 4u);
  EXPECT_EQ(testsupport::CountOf(out, "Device disconnected, stopping frame pipeline\n"), 2u);
  // Every loop but the running one has ended, each after the one before it.
  EXPECT_EQ(testsupport::CountOf(out, "[frameLoop] pipeline stopped exiting thread\n"), 4u);
  EXPECT_EQ(withoutNoProgressNote(server.process().err()), "");
  EXPECT_EQ(server.sanitizerReports(), "");
}

}  // namespace
}  // namespace depthwell_test
