/*
 * Runs the camera's producer loop. frameLoop marks itself running under runMutex, then repeats
 * runPass until it finds shouldRun cleared; at that point it stops the pipeline and clears
 * isRunning. Each pass waits up to frameWaitTimeoutMs for a frame set and aligns depth to colour
 * only when both streams are on. It then converts depth with makeDepthImage and puts the colour
 * frame, the depth image and its size into the store under frameMutex in one step. An exception
 * from a pass is reported and followed by a pause, and then the loop goes on.
 */
#include "depthwell/frame_loop.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "depthwell/debug.h"
#include "depthwell/depth_conversion.h"

namespace {

using Clock = std::chrono::system_clock;

// Pause before the next pass after a timed-out wait or a failed alignment.
constexpr auto kRetryPause = std::chrono::milliseconds(5);
// After an unexpected camera error; long enough not to flood the console.
constexpr auto kErrorPause = std::chrono::milliseconds(100);

// Whole milliseconds, truncated toward zero: 1.9 ms elapsed gives 1,900,000 / 1,000,000 = 1.
long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() /
         1000000;
}

// One pass after the run-flag check. Returns whether it published.
bool runPass(rs2::pipeline& pipeline, AtomicFrameSet& frames, const DeviceProperties& props,
             float depthScale) {
  auto t0 = Clock::now();
  rs2::frameset set;
  // A timeout is not treated as an error: it is reported only with DEBUG, and the pass returns
  // false, so it never signals readiness.
  if (!pipeline.try_wait_for_frames(&set, frameWaitTimeoutMs)) {
    if (DEBUG)
      std::cerr << "[frameLoop] could not get frames from realsense after " << frameWaitTimeoutMs
                << "ms" << std::endl;
    std::this_thread::sleep_for(kRetryPause);
    return false;
  }
  if (DEBUG) std::cout << "[frameLoop] wait for frames: " << millisSince(t0) << "ms\n";

  // Alignment needs both streams. With one of them disabled, the set is published as delivered, so
  // depth keeps its own resolution.
  if (!props.disableColor && !props.disableDepth) {
    auto t1 = Clock::now();
    try {
      set = FRAME_ALIGNMENT.process(set);
    } catch (const std::exception& e) {
      std::cerr << "[frameLoop] exception while aligning images: " << e.what() << std::endl;
      std::this_thread::sleep_for(kRetryPause);
      return false;
    }
    if (DEBUG) std::cout << "[frameLoop] frame alignment: " << millisSince(t1) << "ms\n";
  }

  std::shared_ptr<uint16_t[]> depthImage;
  int32_t depthWidth = 0;
  int32_t depthHeight = 0;
  // With depth disabled, depthImage stays null and the size stays 0 by 0, and these are what get
  // published.
  if (!props.disableDepth) {
    rs2::depth_frame depth = set.get_depth_frame();
    // Thrown rather than returning false, so that frameLoop reports it as a camera error and
    // pauses for kErrorPause.
    if (!depth) throw std::runtime_error("frame set without depth frame");
    depthWidth = depth.get_width();
    depthHeight = depth.get_height();
    depthImage = makeDepthImage(static_cast<const uint16_t*>(depth.get_data()), depth.get_width(),
                                depth.get_height(), depthScale);
  }
  // Empty when colour is disabled; it still replaces the stored colour frame.
  rs2::frame color = set.get_color_frame();

  {
    // All four fields change together under one lock, so a reader taking the lock sees a colour
    // frame, depth image and size from the same pass. A reader still holding the previous depth
    // shared_ptr keeps that image.
    std::lock_guard lock(frames.frameMutex);
    frames.colorFrame = std::move(color);
    frames.depthFrame = std::move(depthImage);
    frames.depthWidth = depthWidth;
    frames.depthHeight = depthHeight;
  }
  if (DEBUG) std::cout << "[frameLoop] total:           " << millisSince(t0) << "ms\n";
  return true;
}

}  // namespace

unsigned frameWaitTimeoutMs = 2000;

void frameLoop(rs2::pipeline pipeline, AtomicFrameSet& frames, std::promise<void>& ready,
               DeviceProperties& props, float depthScale) {
  {
    // Any clear of shouldRun made before this lock is overwritten here, so a stopper must first
    // see isRunning true.
    std::lock_guard lock(props.runMutex);
    props.shouldRun = true;
    props.isRunning = true;
  }
  // A std::promise can be fulfilled only once, and a second set_value would throw; this flag
  // limits it to the first publication.
  bool signalled = false;
  for (;;) {
    {
      std::lock_guard lock(props.runMutex);
      // The flag is checked only between passes, so a stop takes effect after the current wait of
      // up to frameWaitTimeoutMs.
      if (!props.shouldRun) {
        try {
          pipeline.stop();
        } catch (const std::exception& e) {
          std::cerr << "[frameLoop] exception while stopping pipeline: " << e.what() << std::endl;
        }
        std::cout << "[frameLoop] pipeline stopped exiting thread" << std::endl;
        // Cleared under runMutex after the pipeline has been stopped, so a waiter that sees false
        // knows the pipeline is down.
        props.isRunning = false;
        return;
      }
    }
    // Camera errors outside the alignment (the wait, frame access, a frame set without
    // depth) must not take the process down: report and try again.
    try {
      if (runPass(pipeline, frames, props, depthScale) && !signalled) {
        ready.set_value();
        signalled = true;
      }
    } catch (const std::exception& e) {
      std::cerr << "[frameLoop] exception while reading frames: " << e.what() << std::endl;
      std::this_thread::sleep_for(kErrorPause);
    }
  }
}
