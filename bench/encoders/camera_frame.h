#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// What a depth camera delivers for an indoor scene: smooth lighting gradients,
// a few objects with sharp edges, and sensor noise. Deterministic for a seed.
struct CameraFrame {
  int width;
  int height;
  std::vector<std::uint8_t> rgb;     // packed 8-bit RGB
  std::vector<std::uint16_t> depth;  // millimetres, 0 where there is no depth
};

CameraFrame makeCameraFrame(int width, int height, unsigned seed = 1);

}  // namespace bench
