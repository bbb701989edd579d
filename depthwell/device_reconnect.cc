#include "depthwell/device_reconnect.h"

#include <iostream>
#include <thread>
#include <tuple>

#include "depthwell/frame_loop_start.h"
#include "depthwell/realsense_properties.h"
#include "depthwell/start_pipeline.h"

ReconnectTiming reconnectTiming;

namespace {

using Clock = std::chrono::steady_clock;

void clearRunFlag(DeviceProperties& props) {
  std::lock_guard lock(props.runMutex);
  props.shouldRun = false;
}

// Polls the running flag: the loop sets it under runMutex and nothing signals a change.
bool waitForRunning(DeviceProperties& props, bool running, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(props.runMutex);
      if (props.isRunning == running) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void restart(DeviceProperties& props, rs2::pipeline& pipeline, AtomicFrameSet& frames) {
  std::cout << "Device was reconnected, restarting pipeline" << std::endl;
  clearRunFlag(props);
  std::this_thread::sleep_for(reconnectTiming.pause);
  // Two loops would publish into the same store and share the align block.
  if (!waitForRunning(props, false, reconnectTiming.oldLoopEnd)) {
    std::cerr << "frame loop did not stop; pipeline not restarted" << std::endl;
    return;
  }

  RealSenseProperties realsenseProps;
  try {
    std::tie(pipeline, realsenseProps) = startPipeline(props);
  } catch (const std::exception& e) {
    std::cout << "caught exception: \"" << e.what() << "\"" << std::endl;
    return;
  }

  StartedFrameLoop loop =
      startFrameLoop(pipeline, frames, props, realsenseProps.depthScale, reconnectTiming.ready);
  if (!loop.ready) {
    std::cout << "frame loop not ready after " << reconnectTiming.ready.count() << "ms, stopping it"
              << std::endl;
    // Clearing the flag before the loop has set it at its start would not stop it.
    waitForRunning(props, true, reconnectTiming.loopStart);
    clearRunFlag(props);
  }
  loop.thread.detach();
}

}  // namespace

void on_device_reconnect(rs2::event_information& info, DeviceProperties& props,
                         rs2::pipeline pipeline, AtomicFrameSet& frames) {
  try {
    rs2::device_list added = info.get_new_devices();
    if (added.size() > 0 && info.was_added(added[0])) {
      restart(props, pipeline, frames);
    } else {
      std::cout << "Device disconnected, stopping frame pipeline" << std::endl;
      clearRunFlag(props);
    }
  } catch (const std::exception& e) {
    // Anything left would go into the camera library's notification thread.
    std::cerr << "exception while handling a device change: " << e.what() << std::endl;
  }
}

void registerDeviceReconnect(rs2::context& context, DeviceProperties& props,
                             rs2::pipeline& pipeline, AtomicFrameSet& frames) {
  context.set_devices_changed_callback([&props, &pipeline, &frames](rs2::event_information& info) {
    on_device_reconnect(info, props, pipeline, frames);
  });
}
