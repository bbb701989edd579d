#pragma once

#include <string>

#include "depthwell/atomic_frame_set.h"
#include "depthwell/image_admission.h"
#include "depthwell/realsense_properties.h"

// The last stretch of start-up: constructs the robot and camera services, serves both on
// "0.0.0.0:" + `port` without transport security, prints "listening on " and the address,
// and waits on the server for the rest of the process's life. GetImage calls are under
// `admission` (image_admission.h).
//
// Never returns. When the server cannot be started (the port is in use, also by another
// gRPC server, or `port` is not a decimal number from 0 to 65535) it reports that on
// standard error and ends the process with status 1 at once,
// without running destructors that the still running frame loop depends on.
[[noreturn]] void runServer(const std::string& port, const RealSenseProperties& cameraProperties,
                            AtomicFrameSet* frameSet, bool disableColor, bool disableDepth,
                            ImageAdmission& admission);
