#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace fpng::tests {

// A packed 8-bit RGB image.
struct TestImage {
  std::string name;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> rgb;
};

// Images that stress different paths of the encoder: camera-like, pure noise
// (stored blocks), flat (long runs across rows and blocks), tiny and odd sizes,
// rows longer than a coding block.
std::vector<TestImage> TestImages();

// A camera-like frame with a clipped highlight: a pure white disc of `diameter` pixels
// centred at (cx, cy) over gradients and sensor noise.
TestImage ClippedDisc(std::string name, std::uint32_t w, std::uint32_t h, std::uint32_t diameter,
                      float cx, float cy, unsigned seed);

// Keeps GoogleTest from dumping the pixels when a case is named.
inline void PrintTo(const TestImage& image, std::ostream* os) { *os << image.name; }

}  // namespace fpng::tests
