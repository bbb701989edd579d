/*
 * Tests frameLoop against the simulated camera, which is driven by rs_sim::command. It covers
 * which streams get published, how alignment, wait and frame errors are reported, that readiness
 * is signalled once, how the loop stops, and that readers keep their depth images. FrameLoopTest
 * starts a pipeline with startPipeline and runs frameLoop on its own thread, as the server does.
 * Its stop clears shouldRun and joins; TearDown calls it, so a test that ends early still ends the
 * thread. Helpers read the store under frameMutex and poll for a new depth pointer, since nothing
 * signals a publication.
 */
#include "depthwell/frame_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "depthwell/debug.h"
#include "depthwell/start_pipeline.h"
#include "realsense_sim/control.h"
#include "testsupport/subprocess.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testsupport::CountOf;

// A frame loop on its own thread over a freshly started pipeline, as the server runs it.
class FrameLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clears faults and stalls injected by an earlier test. DEBUG is global, so it is forced off
    // here.
    rs_sim::command("reset");
    DEBUG = false;
  }
  void TearDown() override {
    stop();
    rs_sim::command("reset");
    DEBUG = false;
  }

  // A negative argument means the camera's own depth scale; any value from 0 up overrides it.
  void start(float depthScaleOverride = -1) {
    std::tie(pipeline_, rs_) = startPipeline(props_);
    float scale = depthScaleOverride >= 0 ? depthScaleOverride : rs_.depthScale;
    // get_future may be called only once per promise, so start can be used once per test.
    published_ = ready_.get_future();
    // pipeline_ is copied into the thread, giving the loop a second handle to the same pipeline;
    // this is how a test can later see that pipeline stopped.
    loop_ = std::thread(frameLoop, pipeline_, std::ref(frames_), std::ref(ready_), std::ref(props_),
                        scale);
  }

  void stop() {
    // Returns at once when no loop was started or it was already joined, because TearDown also
    // calls it after tests that joined the loop themselves.
    if (!loop_.joinable()) return;
    {
      std::lock_guard lock(props_.runMutex);
      props_.shouldRun = false;
    }
    loop_.join();
  }

  std::shared_ptr<uint16_t[]> currentDepth() {
    std::lock_guard lock(frames_.frameMutex);
    return frames_.depthFrame;
  }

  rs2::frame currentColor() {
    std::lock_guard lock(frames_.frameMutex);
    return frames_.colorFrame;
  }

  bool waitReady(std::chrono::milliseconds timeout = 10s) {
    return published_.wait_for(timeout) == std::future_status::ready;
  }

  // Waits until the store holds a depth image other than `old`.
  std::shared_ptr<uint16_t[]> nextDepth(const std::shared_ptr<uint16_t[]>& old) {
    // A pointer other than `old` marks a later publication. The wait gives up and returns null
    // after 10 s.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto now = currentDepth();
      if (now && now != old) return now;
      std::this_thread::sleep_for(2ms);
    }
    return nullptr;
  }

  DeviceProperties props_;
  AtomicFrameSet frames_;
  std::promise<void> ready_;
  std::future<void> published_;
  rs2::pipeline pipeline_;
  RealSenseProperties rs_;
  std::thread loop_;
};

struct StreamCase {
  const char* name;
  bool disableColor;
  bool disableDepth;
  int depthWidth;  // of the published image; 0: none
  int depthHeight;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class FrameLoopStreams : public FrameLoopTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(FrameLoopStreams, PublishesWhatTheEnabledStreamsGive) {
  const StreamCase& c = GetParam();
  // The streams are requested at different sizes so the depth size shows whether alignment ran:
  // 640 by 360 when aligned to colour, 848 by 480 otherwise.
  props_.colorWidth = 640;
  props_.colorHeight = 360;
  props_.depthWidth = 848;
  props_.depthHeight = 480;
  props_.disableColor = c.disableColor;
  props_.disableDepth = c.disableDepth;
  // Forcing 0.5 makes the expected millimetre range independent of the simulated camera's own
  // scale.
  start(0.5f);
  ASSERT_TRUE(waitReady());

  rs2::video_frame color = currentColor();
  if (c.disableColor) {
    EXPECT_FALSE(color);
  } else {
    ASSERT_TRUE(color);
    EXPECT_EQ(color.get_width(), 640);
    EXPECT_EQ(color.get_height(), 360);
    EXPECT_EQ(color.get_profile().format(), RS2_FORMAT_RGB8);
  }

  auto depth = currentDepth();
  if (c.depthWidth == 0) {
    EXPECT_EQ(depth, nullptr);
    return;
  }
  ASSERT_NE(depth, nullptr);
  // The simulated scene lies between 0.6 m and 2.0 m; scale 0.5 halves it.
  std::vector<uint16_t> values(depth.get(), depth.get() + c.depthWidth * c.depthHeight);
  uint16_t top = *std::max_element(values.begin(), values.end());
  // The far end at 2.0 m gives at most 2000 * 0.5 = 1000.
  EXPECT_GT(top, 900);
  EXPECT_LE(top, 1000);
  EXPECT_GT(std::count(values.begin(), values.end(), 0), 0);  // no-data pixels stay 0
  // The near end at 0.6 m gives 600 * 0.5 = 300, so every pixel with data lies between 300 and
  // 1000.
  for (uint16_t v : values) ASSERT_TRUE(v == 0 || (v >= 300 && v <= 1000)) << v;
}

// Disabling depth publishes no depth image, which 0 by 0 stands for.
INSTANTIATE_TEST_SUITE_P(Flags, FrameLoopStreams,
                         testing::Values(StreamCase{"both", false, false, 640, 360},
                                         StreamCase{"color_disabled", true, false, 848, 480},
                                         StreamCase{"depth_disabled", false, true, 0, 0}),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           return info.param.name;
                         });

TEST_F(FrameLoopTest, AlignmentFailuresAreReportedAndNeverSignalReadiness) {
  // Three alignments throw; each of those passes returns without publishing and retries after
  // kRetryPause.
  rs_sim::command("align-fail 3");
  testing::internal::CaptureStderr();
  start();
  bool isReady = waitReady();
  // More passes after the first publication: a second fulfilment would show up as an error.
  auto first = currentDepth();
  // Waits for two further publications, so a second set_value, if any, would already have happened
  // before the stop.
  auto later = nextDepth(nextDepth(first));
  stop();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(isReady);
  EXPECT_NE(later, nullptr);
  EXPECT_EQ(
      CountOf(err,
              "[frameLoop] exception while aligning images: Error occured during execution of "
              "the processing block! See the log for more info\n"),
      3u);
  // Only the three alignment lines may appear: a second set_value would throw std::future_error,
  // and frameLoop would report that as another line with this prefix.
  EXPECT_EQ(CountOf(err, "[frameLoop]"), 3u) << err;
}

TEST_F(FrameLoopTest, StopsAtTheTopOfAPassWhenTheRunFlagIsCleared) {
  start();
  ASSERT_TRUE(waitReady());
  {
    std::lock_guard lock(props_.runMutex);
    EXPECT_TRUE(props_.isRunning);
  }
  testing::internal::CaptureStdout();
  stop();
  std::string out = testing::internal::GetCapturedStdout();
  // Standard output is captured only around stop, so this single line shows the loop left through
  // the shouldRun branch and printed nothing else.
  EXPECT_EQ(out, "[frameLoop] pipeline stopped exiting thread\n");
  std::lock_guard lock(props_.runMutex);
  EXPECT_FALSE(props_.isRunning);
  EXPECT_THROW(pipeline_.get_active_profile(), rs2::error);  // the loop stopped its pipeline
}

TEST_F(FrameLoopTest, APassThatIsWaitingFinishesAndPublishesBeforeTheLoopEnds) {
  rs_sim::command("stall");
  start();
  std::this_thread::sleep_for(100ms);  // the loop is now inside its 2000 ms wait
  {
    std::lock_guard lock(props_.runMutex);
    // Cleared while the pass is still waiting; the loop checks it only at the top of the next
    // pass.
    props_.shouldRun = false;
  }
  // After resume, the pending wait returns a frame set, which is still aligned and published
  // before the loop sees the cleared flag.
  rs_sim::command("resume");
  loop_.join();
  // Zero timeout: once join has returned, the promise must already be fulfilled.
  EXPECT_TRUE(waitReady(0ms));
  EXPECT_NE(currentDepth(), nullptr);
  std::lock_guard lock(props_.runMutex);
  EXPECT_FALSE(props_.isRunning);
}

TEST_F(FrameLoopTest, ReadersKeepTheirDepthImageWhileNewerOnesArePublished) {
  start();
  ASSERT_TRUE(waitReady());
  auto held = currentDepth();
  ASSERT_NE(held, nullptr);
  const size_t count = size_t(rs_.depth.width) * size_t(rs_.depth.height);
  // A copy of the held image, to compare its contents against after later publications.
  std::vector<uint16_t> snapshot(held.get(), held.get() + count);

  // Each round waits for an image newer than the last one seen, so three publications pass while
  // `held` is kept.
  auto newer = held;
  for (int i = 0; i < 3; ++i) {
    newer = nextDepth(newer);
    ASSERT_NE(newer, nullptr);
    // Read the held image while the loop publishes, as a request thread does.
    ASSERT_TRUE(std::equal(snapshot.begin(), snapshot.end(), held.get()));
  }
  EXPECT_FALSE(std::equal(snapshot.begin(), snapshot.end(), newer.get()));  // the scene moved
}

TEST_F(FrameLoopTest, CameraErrorsOutsideTheAlignmentAreReportedAndTheLoopGoesOn) {
  // Two waits throw and one frame set arrives without depth, which makes three exceptions reported
  // as reading errors; the loop still goes on to become ready.
  rs_sim::command("wait-error 2");
  rs_sim::command("omit-depth 1");
  testing::internal::CaptureStderr();
  start();
  bool isReady = waitReady();
  stop();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(isReady);
  EXPECT_EQ(CountOf(err, "[frameLoop] exception while reading frames: "), 3u) << err;
  EXPECT_THAT(err, HasSubstr("frame set without depth frame\n"));
}

struct TimeoutCase {
  const char* name;
  bool debug;
  // How many timeout lines standard error should show.
  std::size_t lines;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class FrameLoopTimeout : public FrameLoopTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(FrameLoopTimeout, IsReportedOnlyWithDebugAndNeverSignalsReadiness) {
  DEBUG = GetParam().debug;
  rs_sim::command("stall");
  testing::internal::CaptureStderr();
  start();
  bool earlyReady = waitReady(2300ms);  // one 2000 ms wait and a little
  // Resume comes at about 2300 ms, during the second wait, which started at about 2005 ms; that
  // wait then delivers, so exactly one timeout happens.
  rs_sim::command("resume");
  bool lateReady = waitReady();
  stop();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(earlyReady);
  EXPECT_TRUE(lateReady);
  // One timeout line with DEBUG and none without, matching the single timed-out wait.
  EXPECT_EQ(CountOf(err, "[frameLoop] could not get frames from realsense after 2000ms\n"),
            GetParam().lines)
      << err;
  // No other line with this prefix: a timeout is never reported as an exception.
  EXPECT_EQ(CountOf(err, "[frameLoop]"), GetParam().lines) << err;
}

INSTANTIATE_TEST_SUITE_P(Debug, FrameLoopTimeout,
                         testing::Values(TimeoutCase{"quiet", false, 0},
                                         TimeoutCase{"debug", true, 1}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) {
                           return info.param.name;
                         });

}  // namespace
