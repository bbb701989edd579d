#include "depthwell/device_reconnect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <tuple>

#include "depthwell/atomic_frame_set.h"
#include "depthwell/debug.h"
#include "depthwell/frame_loop.h"
#include "depthwell/frame_loop_start.h"
#include "depthwell/start_pipeline.h"
#include "realsense_sim/control.h"
#include "testsupport/thread_count.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// The server's camera side as main sets it up: a first frame loop on the start-up
// pipeline, then the handler registered on a context of its own. The store is the test's,
// so that the new loops are seen to publish into the one the handler was given.
class DeviceReconnect : public testing::Test {
 protected:
  void SetUp() override {
    rs_sim::command("reset");
    DEBUG = false;
    reconnectTiming = ReconnectTiming{};
    reconnectTiming.pause = 50ms;
    // A loop on a detached camera ends after its current wait; keep that short.
    frameWaitTimeoutMs = 300;
  }

  void start() {
    std::tie(pipeline_, rs_) = startPipeline(props_);
    first_ = startFrameLoop(pipeline_, frames_, props_, rs_.depthScale).thread;
    context_.emplace();
    registerDeviceReconnect(*context_, props_, pipeline_, frames_);
  }

  void TearDown() override {
    context_.reset();  // waits for a handler still at work
    {
      std::lock_guard lock(props_.runMutex);
      props_.shouldRun = false;
    }
    EXPECT_TRUE(loopEnds(5s));
    if (first_.joinable()) first_.join();
    rs_sim::command("reset");
    reconnectTiming = ReconnectTiming{};
    frameWaitTimeoutMs = 2000;
  }

  // Runs an event through the handler and returns what it and the loops printed meanwhile.
  std::string event(const std::string& command) {
    testing::internal::CaptureStdout();
    rs_sim::command(command);
    EXPECT_TRUE(rs_sim::waitForEvents(20s));
    return testing::internal::GetCapturedStdout();
  }

  bool loopEnds(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(props_.runMutex);
        if (!props_.isRunning && rs_sim::runningPipelines() == 0) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  bool running() {
    std::lock_guard lock(props_.runMutex);
    return props_.isRunning;
  }

  std::shared_ptr<uint16_t[]> depth() {
    std::lock_guard lock(frames_.frameMutex);
    return frames_.depthFrame;
  }

  rs2::frame color() {
    std::lock_guard lock(frames_.frameMutex);
    return frames_.colorFrame;
  }

  // Waits until a depth image other than `old` is published.
  std::shared_ptr<uint16_t[]> newDepth(const std::shared_ptr<uint16_t[]>& old,
                                       std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto d = depth(); d && d != old) return d;
      std::this_thread::sleep_for(2ms);
    }
    return nullptr;
  }

  AtomicFrameSet frames_;
  DeviceProperties props_;
  rs2::pipeline pipeline_;
  RealSenseProperties rs_;
  std::thread first_;
  std::optional<rs2::context> context_;
};

const std::string kRestart =
    "Device was reconnected, restarting pipeline\n"
    "found device:\n"
    "name:      Intel RealSense D435\n"
    "serial:    843112070001\n"
    "firmware:  5.13.0.50\n"
    "port:      /sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/video4linux/video0\n"
    "usb type:  3.2\n"
    "pipeline started with:\n"
    "color_enabled:  true\n"
    "color_width:    1280\n"
    "color_height:   720\n"
    "depth_enabled:  true\n"
    "depth_width:    1280 (aligned to color)\n"
    "depth_height:   720 (aligned to color)\n"
    "waiting for camera frame loop thread to be ready... ready!\n";

TEST_F(DeviceReconnect, DetachStopsTheLoopAndKeepsTheLastImages) {
  start();
  std::string out = event("detach");
  EXPECT_THAT(out, HasSubstr("Device disconnected, stopping frame pipeline\n"));
  ASSERT_TRUE(loopEnds(5s));
  auto last = depth();
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(color());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(depth(), last);  // nothing publishes any more, the last images stay
}

TEST_F(DeviceReconnect, AttachRestartsWithTheNewDepthScaleAndTheSameRequest) {
  start();
  event("detach");
  ASSERT_TRUE(loopEnds(5s));
  auto before = depth();

  // A camera with half the depth unit: its raw values are twice as large, and only the new
  // scale 0.5 turns them back into the scene's 0.6 to 2.0 m.
  std::string out = event("attach d435:0.0005");
  EXPECT_EQ(out, kRestart);
  EXPECT_TRUE(running());
  auto after = newDepth(before);
  ASSERT_NE(after, nullptr);
  uint16_t top = *std::max_element(after.get(), after.get() + 1280 * 720);
  EXPECT_GT(top, 1900);
  EXPECT_LE(top, 2000);
  EXPECT_EQ(props_.colorWidth, 0);
  EXPECT_FALSE(props_.disableColor);
  EXPECT_EQ(rs_sim::runningPipelines(), 1);
}

TEST_F(DeviceReconnect, AttachWhileALoopRunsEndsTheOldLoopFirst) {
  start();
  std::string out = event("replace d435");  // removed and added in one event
  const std::string stopLine = "[frameLoop] pipeline stopped exiting thread\n";
  ASSERT_THAT(out, HasSubstr(stopLine));
  std::string handlerOut = out;
  handlerOut.erase(handlerOut.find(stopLine), stopLine.size());
  EXPECT_THAT(handlerOut, HasSubstr(kRestart));
  EXPECT_THAT(out, Not(HasSubstr("Device disconnected")));
  // The old loop's stop line comes before the new pipeline's device information.
  EXPECT_LT(out.find("[frameLoop] pipeline stopped exiting thread"), out.find("found device:"));
  EXPECT_TRUE(running());
  EXPECT_EQ(rs_sim::runningPipelines(), 1);
  EXPECT_NE(newDepth(depth()), nullptr);
}

TEST_F(DeviceReconnect, AFailedRestartLeavesNoLoopUntilTheNextAttach) {
  start();
  std::string out = event("replace rgb");  // a camera without depth sensor
  EXPECT_THAT(out, HasSubstr("caught exception: \"Device does not have a depth sensor\"\n"));
  EXPECT_THAT(out, Not(HasSubstr("waiting for camera frame loop")));
  ASSERT_TRUE(loopEnds(5s));

  out = event("replace d435");
  EXPECT_THAT(out, HasSubstr(kRestart));
  EXPECT_TRUE(running());
  EXPECT_NE(newDepth(depth()), nullptr);
}

TEST_F(DeviceReconnect, ARestartWithoutColourStaysWithoutColour) {
  props_.disableColor = true;
  start();
  std::string out = event("replace d435");
  EXPECT_THAT(out, HasSubstr("color_enabled:  false\ndepth_enabled:  true\n"
                             "depth_width:    848\ndepth_height:   480\n"));
  auto after = newDepth(depth());
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(color());
}

TEST_F(DeviceReconnect, ANewLoopThatNeverDeliversIsStoppedAfterTheReadinessTimeout) {
  reconnectTiming.ready = 300ms;
  start();
  rs_sim::command("stall");
  std::string out = event("replace d435");
  EXPECT_THAT(out, HasSubstr("waiting for camera frame loop thread to be ready...\n"
                             "frame loop not ready after 300ms, stopping it\n"));
  ASSERT_TRUE(loopEnds(5s));  // after its current 2000 ms wait

  rs_sim::command("resume");
  reconnectTiming.ready = 10s;
  out = event("attach d435");
  EXPECT_THAT(out, HasSubstr("waiting for camera frame loop thread to be ready... ready!\n"));
  EXPECT_TRUE(running());
}

TEST_F(DeviceReconnect, AnOldLoopThatDoesNotEndInTimeIsNotJoinedByASecond) {
  frameWaitTimeoutMs = 3000;
  reconnectTiming.oldLoopEnd = 100ms;
  props_.colorWidth = 640;
  props_.colorHeight = 360;
  props_.depthWidth = 424;
  props_.depthHeight = 240;
  start();
  rs_sim::command("stall");
  // Once a pass still in flight has published, the loop sits in a 3000 ms wait.
  std::this_thread::sleep_for(300ms);
  auto last = depth();
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(depth(), last);
  testing::internal::CaptureStderr();
  std::string out = event("attach d435");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Device was reconnected, restarting pipeline\n");
  EXPECT_EQ(err, "frame loop did not stop; pipeline not restarted\n");
  EXPECT_LE(rs_sim::runningPipelines(), 1);
  ASSERT_TRUE(loopEnds(5s));  // the old loop still ends after its wait
}

TEST_F(DeviceReconnect, AStormOfEventsNeverRunsTwoLoopsAndServesWellFormedImages) {
  // Every attach waits for the loop of the detached camera to end its wait; short waits and
  // small frames keep the storm to seconds.
  reconnectTiming.pause = 5ms;
  frameWaitTimeoutMs = 100;
  props_.colorWidth = 640;
  props_.colorHeight = 360;
  props_.depthWidth = 424;
  props_.depthHeight = 240;
  start();
  const int threadsBefore = testsupport::ThreadCount();

  std::atomic<bool> done{false};
  std::atomic<int> maxPipelines{0};
  std::atomic<int> badImages{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        std::shared_ptr<uint16_t[]> d;
        rs2::frame c;
        {
          std::lock_guard lock(frames_.frameMutex);
          d = frames_.depthFrame;
          c = frames_.colorFrame;
        }
        rs2::video_frame v(c);
        if (!d || !v || v.get_width() != 640 || v.get_height() != 360 ||
            v.get_data_size() != 640 * 360 * 3)
          ++badImages;
        else if (*std::max_element(d.get(), d.get() + 640 * 360) > 2000)
          ++badImages;
        ++reads;
      }
    });
  }
  std::thread watcher([&] {
    while (!done) {
      int n = rs_sim::runningPipelines();
      int seen = maxPipelines;
      while (n > seen && !maxPipelines.compare_exchange_weak(seen, n)) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  testing::internal::CaptureStdout();
  for (int i = 0; i < 50; ++i) rs_sim::command(i % 2 ? "attach d435" : "detach");
  ASSERT_TRUE(rs_sim::waitForEvents(60s));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(running());
  EXPECT_NE(newDepth(depth()), nullptr);

  done = true;
  for (auto& t : readers) t.join();
  watcher.join();

  EXPECT_EQ(maxPipelines.load(), 1);
  EXPECT_EQ(badImages.load(), 0);
  EXPECT_GT(reads.load(), 0);
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Device was reconnected, restarting pipeline\n"), 25);
  EXPECT_EQ(count("Device disconnected, stopping frame pipeline\n"), 25);
  EXPECT_EQ(count(" ready!\n"), 25);

  // Every loop but the last has ended and its thread is gone.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (testsupport::ThreadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testsupport::ThreadCount(), threadsBefore);
}

}  // namespace
