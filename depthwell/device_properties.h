#pragma once

#include <cstdint>
#include <mutex>

// The requested stream set-up and the frame loop's run flags. Built once by main before
// any other thread exists; the sizes and disable flags are final from then on and read
// without a lock. The run flags are touched only under runMutex.
struct DeviceProperties {
  int32_t colorWidth = 0;  // 0 lets the camera choose
  int32_t colorHeight = 0;
  bool disableColor = false;
  int32_t depthWidth = 0;
  int32_t depthHeight = 0;
  bool disableDepth = false;
  bool shouldRun = true;   // cleared to make the running frame loop end
  bool isRunning = false;  // true while a frame loop runs
  std::mutex runMutex;
};
