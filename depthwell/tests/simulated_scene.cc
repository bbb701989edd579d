/*
 * Checks decoded images against the simulated camera's scene formulas. For colour and unaligned
 * depth, the frame term is first recovered from one pixel, then every pixel is compared. The first
 * mismatch is returned as text through at, and an empty string means the image agrees. Aligned
 * depth is only range-checked and counted.
 */
#include "depthwell/tests/simulated_scene.h"

#include <cstdint>

namespace depthwell_test {
namespace {

std::string at(uint64_t x, uint64_t y, const std::string& what) {
  return "pixel (" + std::to_string(x) + "," + std::to_string(y) + "): " + what;
}

}  // namespace

std::string colorSceneMismatch(const RgbImage& image) {
  if (image.width == 0 || image.height == 0) return "empty image";
  // At x = 0, y = 0, R = n mod 256, so this pixel recovers n for the others.
  const unsigned n = image.rgb[0];  // R at (0, 0) is n mod 256
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
      // The uint8_t casts wrap mod 256, as the scene does.
      const uint8_t want[3] = {uint8_t(x + n), uint8_t(y + 2 * n), uint8_t((x ^ y) + 3 * n)};
      for (int c = 0; c < 3; ++c)
        if (p[c] != want[c])
          return at(x, y,
                    "channel " + std::to_string(c) + " is " + std::to_string(p[c]) +
                        ", scene has " + std::to_string(want[c]));
    }
  }
  return "";
}

std::string depthSceneMismatch(const DepthImage& image) {
  if (image.width < 40 || image.height == 0) return "image too small";
  // Columns below width / 20 are 0; for example width 640 gives 32 such columns.
  const uint64_t band = image.width / 20;
  // (5n mod 1400) from the first pixel with data.
  const int64_t first = image.mm[band];
  // mm[band] is pixel (band, 0) = 600 + (7·band + k) mod 1400. Subtracting and taking a double
  // modulo keeps k in 0..1399 even when negative. For example band 32 and first 1000 give k = 176.
  const int64_t k = ((first - 600 - 7 * int64_t(band)) % 1400 + 1400) % 1400;
  for (uint64_t y = 0; y < image.height; ++y) {
    for (uint64_t x = 0; x < image.width; ++x) {
      const uint16_t got = image.mm[y * image.width + x];
      const uint16_t want = x < band ? 0 : uint16_t(600 + (7 * x + 3 * y + k) % 1400);
      if (got != want)
        return at(x, y, std::to_string(got) + " mm, scene has " + std::to_string(want));
    }
  }
  return "";
}

std::string alignedDepthMismatch(const DepthImage& image) {
  uint64_t withData = 0;
  for (uint64_t i = 0; i < image.mm.size(); ++i) {
    const uint16_t v = image.mm[i];
    if (v == 0) continue;
    if (v < 600 || v >= 2000)
      return at(i % image.width, i / image.width, std::to_string(v) + " mm is outside the scene");
    ++withData;
  }
  // At least half must have data; 230400 samples need 115200.
  if (withData * 2 < image.mm.size()) return "less than half of the image has depth";
  return "";
}

}  // namespace depthwell_test
