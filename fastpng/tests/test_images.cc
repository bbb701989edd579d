/*
 * Builds deterministic packed RGB images for the encoder tests. Each generator starts from the
 * zero-filled buffer that make returns and overwrites it. Seeds are fixed, so every run sees the
 * same pixels. ClippedDisc paints a white disc over a cameraLike frame, and TestImages gathers one
 * list with sizes from 1 x 1 up to 50000 x 3.
 */
#include "fastpng/tests/test_images.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "testsupport/random_bytes.h"

namespace fpng::tests {
namespace {

TestImage make(std::string name, std::uint32_t w, std::uint32_t h) {
  // The size_t cast keeps w * h * 3 from wrapping in 32 bits.
  return {std::move(name), w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
}

TestImage noise(std::string name, std::uint32_t w, std::uint32_t h, unsigned seed) {
  TestImage image = make(std::move(name), w, h);
  image.rgb = testsupport::RandomBytes(image.rgb.size(), seed);
  return image;
}

TestImage flat(std::string name, std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
               std::uint8_t b) {
  TestImage image = make(std::move(name), w, h);
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    image.rgb[i] = r;
    image.rgb[i + 1] = g;
    image.rgb[i + 2] = b;
  }
  return image;
}

// Smooth gradients, a bright disc and sensor noise, as a camera would see a scene.
TestImage cameraLike(std::string name, std::uint32_t w, std::uint32_t h, unsigned seed) {
  TestImage image = make(std::move(name), w, h);
  std::mt19937 random(seed);
  // Sensor noise has a standard deviation of 2.5 levels and is drawn separately for every channel
  // of every pixel.
  std::normal_distribution<float> sensor(0.0f, 2.5f);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float fx = float(x) / float(w);
      const float fy = float(y) / float(h);
      const float dx = fx - 0.6f;
      const float dy = fy - 0.4f;
      // The disc is a circle of radius 0.2 around (0.6, 0.4) in fractions of width and height, so
      // on non-square images it is an ellipse in pixels.
      const bool disc = dx * dx + dy * dy < 0.04f;
      // At the top-left corner, outside the disc, the base colour is {60, 40, 200} before noise.
      const float base[3] = {disc ? 230.0f : 60.0f + 120.0f * fx, 40.0f + 150.0f * fy,
                             disc ? 40.0f : 200.0f - 100.0f * fx * fy};
      for (int c = 0; c < 3; ++c) {
        // Clamping before rounding keeps the cast within 0 to 255.
        const float v = std::clamp(base[c] + sensor(random), 0.0f, 255.0f);
        image.rgb[(std::size_t(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::lround(v));
      }
    }
  }
  return image;
}

// Left half flat, right half noise: runs and literals alternate in every row.
TestImage halfFlat(std::string name, std::uint32_t w, std::uint32_t h) {
  TestImage image = noise(std::move(name), w, h, 7);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Fills the first w / 2 pixels of each row, so for w = 257 a row has 128 flat pixels and 129
    // noisy ones.
    std::fill_n(image.rgb.begin() + std::size_t(y) * w * 3, (w / 2) * 3, std::uint8_t{0x55});
  }
  return image;
}

}  // namespace

TestImage ClippedDisc(std::string name, std::uint32_t w, std::uint32_t h, std::uint32_t diameter,
                      float cx, float cy, unsigned seed) {
  TestImage image = cameraLike(std::move(name), w, h, seed);
  const float r = float(diameter) / 2.0f;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Distances are measured from pixel centres, hence the 0.5.
      const float dx = float(x) + 0.5f - cx;
      const float dy = float(y) + 0.5f - cy;
      // The comparison is strict, so a pixel centre exactly on the rim stays unpainted.
      if (dx * dx + dy * dy < r * r) {
        std::fill_n(image.rgb.begin() + (std::size_t(y) * w + x) * 3, 3, std::uint8_t{255});
      }
    }
  }
  return image;
}

std::vector<TestImage> TestImages() {
  std::vector<TestImage> images;
  images.push_back(cameraLike("camera_320x240", 320, 240, 1));
  images.push_back(cameraLike("camera_odd_333x77", 333, 77, 2));
  images.push_back(noise("noise_97x61", 97, 61, 3));
  images.push_back(noise("noise_256x256", 256, 256, 4));
  images.push_back(flat("flat_black_320x240", 320, 240, 0, 0, 0));
  images.push_back(flat("flat_colour_641x479", 641, 479, 12, 200, 77));
  images.push_back(flat("pixel_1x1", 1, 1, 10, 20, 30));
  images.push_back(noise("noise_1x1", 1, 1, 5));
  images.push_back(noise("column_1x300", 1, 300, 6));
  images.push_back(flat("row_5000x1", 5000, 1, 255, 255, 255));
  images.push_back(noise("odd_3x5", 3, 5, 8));
  images.push_back(halfFlat("half_flat_257x33", 257, 33));
  // One row is longer than a coding block, so every block is a single row.
  images.push_back(cameraLike("wide_50000x3", 50000, 3, 9));
  // One run of 227 to 257 bytes and none of 258 in a block: the code set ends at symbol 284.
  for (std::uint32_t w : {76u, 80u, 86u}) {
    // These rows are 228, 240 and 258 bytes long.
    images.push_back(flat("black_row_" + std::to_string(w) + "x1", w, 1, 0, 0, 0));
  }
  // Diameter 90 at (700, 300): the radius of 45 keeps the disc clear of every edge.
  images.push_back(ClippedDisc("clipped_disc_1280x720", 1280, 720, 90, 700.0f, 300.0f, 10));
  return images;
}

}  // namespace fpng::tests
