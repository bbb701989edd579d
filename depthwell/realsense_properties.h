#pragma once

#include <cstdint>
#include <string>

// One running stream as the camera reports it. A disabled stream keeps the zeros and an
// empty model text.
struct StreamProperties {
  int32_t width = 0;
  int32_t height = 0;
  float fx = 0;
  float fy = 0;
  float ppx = 0;
  float ppy = 0;
  std::string distortionModel;
  double distortionCoeffs[5] = {0, 0, 0, 0, 0};
};

// A snapshot taken right after a pipeline start; never changed afterwards.
struct RealSenseProperties {
  StreamProperties color;
  StreamProperties depth;  // with both streams on: the colour size (depth is aligned to colour)
  float depthScale = 0;    // millimetres per raw depth unit; 0 when depth is disabled
};
