#pragma once

#include <cstdint>
#include <librealsense2/rs.hpp>
#include <memory>
#include <mutex>

// The newest-frame store. The frame loop replaces both fields together under frameMutex;
// a reader copies them under the mutex and reads the pixels afterwards without a lock:
// a published depth image is never modified.
struct AtomicFrameSet {
  std::mutex frameMutex;
  rs2::frame colorFrame;                   // RGB8, row-major; empty when colour is disabled
  std::shared_ptr<uint16_t[]> depthFrame;  // millimetres, row-major; empty when depth is disabled
  int32_t depthWidth = 0;                  // size of depthFrame, published with it
  int32_t depthHeight = 0;

  ~AtomicFrameSet() {
    depthFrame.reset();
    colorFrame = rs2::frame();
  }
};

// The one store of the process, filled by the running frame loop.
extern AtomicFrameSet latestFrames;
