// Process-wide state, created at load in this order.

#include "depthwell/atomic_frame_set.h"
#include "depthwell/frame_loop.h"

AtomicFrameSet latestFrames;
rs2::align FRAME_ALIGNMENT(RS2_STREAM_COLOR);
