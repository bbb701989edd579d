#pragma once

#include <chrono>
#include <librealsense2/rs.hpp>

#include "depthwell/atomic_frame_set.h"
#include "depthwell/device_properties.h"

// Handles one devices-changed event on the camera library's notification thread. With an
// added device: stops the running frame loop, starts a new pipeline on the first camera
// and a new frame loop publishing into `frames` with the new depth scale, and waits for its
// first frame set. Without one: only stops the running loop. `pipeline` is the handler's
// own handle; the camera service keeps its start-up properties either way.
void on_device_reconnect(rs2::event_information& info, DeviceProperties& props,
                         rs2::pipeline pipeline, AtomicFrameSet& frames);

// Registers on_device_reconnect on `context`, which must live as long as the handler is
// wanted; `props`, `pipeline` and `frames` are main's and live as long as the process.
void registerDeviceReconnect(rs2::context& context, DeviceProperties& props,
                             rs2::pipeline& pipeline, AtomicFrameSet& frames);

// The restart's pause, and the bounds of the handler's own waits, which keep the notification
// thread from blocking for good. The camera-library calls of the pipeline start have no bound
// of ours. Tests shorten them.
struct ReconnectTiming {
  std::chrono::milliseconds pause{1000};
  std::chrono::milliseconds oldLoopEnd{5000};  // after the pause
  std::chrono::milliseconds ready{5000};
  // After `ready` ran out: until the new loop has set its run flag, so that clearing it stops it.
  std::chrono::milliseconds loopStart{1000};
};
extern ReconnectTiming reconnectTiming;
