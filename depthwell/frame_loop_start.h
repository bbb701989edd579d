#pragma once

#include <chrono>
#include <librealsense2/rs.hpp>
#include <optional>
#include <thread>

#include "depthwell/atomic_frame_set.h"
#include "depthwell/device_properties.h"

struct StartedFrameLoop {
  std::thread thread;
  bool ready;  // the loop published its first frame set within the time-out
};

// Starts frameLoop on a new thread with a second handle to `pipeline`, prints
// "waiting for camera frame loop thread to be ready...", waits for the first publication
// (at most `timeout` when given) and completes the line with " ready!". On a time-out the
// line is ended and `ready` is false; the loop keeps running and the caller decides.
StartedFrameLoop startFrameLoop(const rs2::pipeline& pipeline, AtomicFrameSet& frames,
                                DeviceProperties& props, float depthScale,
                                std::optional<std::chrono::milliseconds> timeout = std::nullopt);
