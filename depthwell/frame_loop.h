#pragma once

#include <future>
#include <librealsense2/rs.hpp>

#include "depthwell/atomic_frame_set.h"
#include "depthwell/device_properties.h"

// Aligns depth to the colour view; used by one frame loop at a time.
extern rs2::align FRAME_ALIGNMENT;

// How long one wait for a frame set lasts: 2000 ms; tests of hot-plug storms shorten it.
extern unsigned frameWaitTimeoutMs;

// The producer of images, one per started pipeline, on a thread of its own. Waits for
// frame sets, aligns them when both streams run, converts depth to millimetres with
// depthScale and publishes into `frames`. Fulfils `ready` once, after its first
// publication, and never touches it again. Ends (stopping the pipeline) when it finds
// props.shouldRun cleared at the top of a pass.
void frameLoop(rs2::pipeline pipeline, AtomicFrameSet& frames, std::promise<void>& ready,
               DeviceProperties& props, float depthScale);
