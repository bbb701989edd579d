// The stand-in's own behaviour that tests of the camera server rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <librealsense2/rs.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "realsense_sim/control.h"

namespace {

using namespace std::chrono_literals;

// Resets before and after each test, so devices, stalls, armed failures and queued events never
// carry over between tests.
class Sim : public testing::Test {
 protected:
  void SetUp() override { rs_sim::command("reset"); }
  void TearDown() override { rs_sim::command("reset"); }
};

// Shared between the notification thread and the test body under mutex. It holds only the latest
// event's lists, because every call clears them first.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> removed;
  std::vector<std::string> added;
  std::vector<bool> addedReported;
  std::thread::id thread;
  int calls = 0;
};

// Counts its destructions through destroyed, so the test can tell when the library drops its
// copies. Copies share the same two pointers.
struct Recorder {
  Seen* seen;
  std::atomic<int>* destroyed;
  Recorder(Seen* s, std::atomic<int>* d) : seen(s), destroyed(d) {}
  Recorder(const Recorder& o) : seen(o.seen), destroyed(o.destroyed) {}
  ~Recorder() { ++*destroyed; }
  // addedReported is true for a device that the event reports as added and not as removed.
  void operator()(rs2::event_information& info) const {
    std::lock_guard lock(seen->mutex);
    ++seen->calls;
    seen->thread = std::this_thread::get_id();
    seen->removed.clear();
    seen->added.clear();
    seen->addedReported.clear();
    rs2::device_list news = info.get_new_devices();
    for (auto&& d : news) {
      seen->added.push_back(d.get_info(RS2_CAMERA_INFO_NAME));
      seen->addedReported.push_back(info.was_added(d) && !info.was_removed(d));
    }
  }
};

TEST_F(Sim, DeliversAttachAndDetachEventsOnANotificationThread) {
  Seen seen;
  std::atomic<int> destroyed{0};
  {
    rs2::context ctx;
    ctx.set_devices_changed_callback(Recorder(&seen, &destroyed));
    // Copies made while registering may already be destroyed, so this count is the baseline.
    int alive = destroyed.load();

    rs_sim::command("detach");
    // Returns only after the callback has finished, so seen can be read at once.
    ASSERT_TRUE(rs_sim::waitForEvents());
    EXPECT_EQ(ctx.query_devices().size(), 0u);
    {
      std::lock_guard lock(seen.mutex);
      EXPECT_EQ(seen.calls, 1);
      // Callbacks run on the notification thread, not the thread that issued the command.
      EXPECT_NE(seen.thread, std::this_thread::get_id());
      EXPECT_TRUE(seen.added.empty());
    }

    rs_sim::command("attach d415");
    ASSERT_TRUE(rs_sim::waitForEvents());
    ASSERT_EQ(ctx.query_devices().size(), 1u);
    EXPECT_STREQ(ctx.query_devices()[0].get_info(RS2_CAMERA_INFO_NAME), "Intel RealSense D415");
    {
      std::lock_guard lock(seen.mutex);
      EXPECT_EQ(seen.calls, 2);
      EXPECT_EQ(seen.added, std::vector<std::string>{"Intel RealSense D415"});
      EXPECT_EQ(seen.addedReported, std::vector<bool>{true});
    }
    EXPECT_EQ(destroyed.load(), alive);  // the library still holds the callback
  }
  // Destroying the context releases the callback.
  EXPECT_GT(destroyed.load(), 0);
  // Once the context is gone, no callback is registered. The detach stays queued, "devices"
  // applies at once, and the sleep spans several 20 ms polls in which a stray delivery would show
  // up.
  int after = destroyed.load();
  rs_sim::command("detach");
  rs_sim::command("devices d435");
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(destroyed.load(), after);
}

TEST_F(Sim, RefusesASizeTheCameraCannotDeliver) {
  rs2::config cfg;
  // No color profile is 641 pixels wide, so start must throw with the library's message.
  cfg.enable_stream(RS2_STREAM_COLOR, -1, 641, 480, RS2_FORMAT_RGB8, 0);
  rs2::pipeline pipe;
  try {
    pipe.start(cfg);
    FAIL() << "started";
  } catch (const rs2::error& e) {
    EXPECT_STREQ(e.what(), "Couldn't resolve requests");
  }
}

TEST_F(Sim, FramesOutliveTheirFrameSetAndPipelineAndFollowTheFrameNumber) {
  rs2::frame kept;
  {
    rs2::config cfg;
    cfg.enable_stream(RS2_STREAM_COLOR, -1, 320, 240, RS2_FORMAT_RGB8, 0);
    rs2::pipeline pipe;
    pipe.start(cfg);
    rs2::frameset set = pipe.wait_for_frames(5000);
    kept = set.get_color_frame();
    // The color frame is kept past stop and the frameset's scope to show that the frame owns its
    // data.
    pipe.stop();
  }
  rs2::video_frame color(kept);
  ASSERT_TRUE(color);
  EXPECT_EQ(color.get_data_size(), 320 * 240 * 3);
  const auto* px =
      static_cast<const uint8_t*>(color.get_data()) + 7 * color.get_stride_in_bytes() + 5 * 3;
  unsigned long long n = color.get_frame_number();
  // Pixel (5, 7) follows the frame number n modulo 256; for n = 3 it is 8, 13 and 2 + 9 = 11.
  EXPECT_EQ(px[0], uint8_t(5 + n));
  EXPECT_EQ(px[1], uint8_t(7 + 2 * n));
  EXPECT_EQ(px[2], uint8_t((5 ^ 7) + 3 * n));
}

TEST_F(Sim, AlignProducesDepthOfTheColourSizeFromTheDepthValues) {
  rs2::config cfg;
  cfg.enable_stream(RS2_STREAM_COLOR, -1, 640, 480, RS2_FORMAT_RGB8, 0);
  cfg.enable_stream(RS2_STREAM_DEPTH, -1, 848, 480, RS2_FORMAT_Z16, 0);
  rs2::pipeline pipe;
  pipe.start(cfg);
  rs2::frameset set = pipe.wait_for_frames(5000);
  rs2::align align(RS2_STREAM_COLOR);
  rs2::frameset aligned = align.process(set);
  pipe.stop();

  rs2::depth_frame raw = set.get_depth_frame();
  rs2::depth_frame depth = aligned.get_depth_frame();
  ASSERT_TRUE(depth);
  EXPECT_EQ(depth.get_width(), 640);
  EXPECT_EQ(depth.get_height(), 480);
  // The color part passes through align unchanged and shares the same buffer.
  EXPECT_EQ(aligned.get_color_frame().get_data(), set.get_color_frame().get_data());

  // Align copies depth values without blending, so every nonzero output must occur in the raw
  // depth and at least 80% of the color pixels must be filled.
  const auto* in = static_cast<const uint16_t*>(raw.get_data());
  std::vector<uint16_t> source(in, in + 848 * 480);
  std::sort(source.begin(), source.end());
  const auto* out = static_cast<const uint16_t*>(depth.get_data());
  int filled = 0;
  for (int i = 0; i < 640 * 480; ++i) {
    if (out[i] == 0) continue;
    ++filled;
    ASSERT_TRUE(std::binary_search(source.begin(), source.end(), out[i])) << out[i];
  }
  EXPECT_GT(filled, 640 * 480 * 8 / 10);

  // Arms one failure, so only the next process call throws.
  rs_sim::command("align-fail 1");
  EXPECT_THROW(align.process(set), rs2::error);
  EXPECT_NO_THROW(align.process(set));
}

TEST_F(Sim, StalledOrDetachedCamerasDeliverNothing) {
  rs2::pipeline pipe;
  pipe.start();
  rs2::frameset set;
  rs_sim::command("stall");
  EXPECT_FALSE(pipe.try_wait_for_frames(&set, 100));
  rs_sim::command("resume");
  EXPECT_TRUE(pipe.try_wait_for_frames(&set, 1000));

  rs2::context ctx;
  // Detach events are delivered only while some callback is registered, so waitForEvents would
  // time out without this one.
  ctx.set_devices_changed_callback([](rs2::event_information&) {});
  rs_sim::command("detach");
  ASSERT_TRUE(rs_sim::waitForEvents());
  // The detach marks the pipeline's device detached, so no more frames arrive.
  EXPECT_FALSE(pipe.try_wait_for_frames(&set, 100));
  pipe.stop();
}

}  // namespace
