#include "bench/encoders/camera_frame.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace bench {
namespace {

struct Box {
  float x0, y0, x1, y1;  // in [0, 1] of the frame
  float rgb[3];
  float distanceMm;
};

// A floor, a wall and three objects in front of them.
constexpr Box kBoxes[] = {
    {0.10f, 0.45f, 0.35f, 0.95f, {170, 60, 40}, 1400},
    {0.55f, 0.30f, 0.80f, 0.70f, {40, 90, 170}, 1100},
    {0.40f, 0.70f, 0.60f, 0.90f, {210, 200, 70}, 900},
};

}  // namespace

CameraFrame makeCameraFrame(int width, int height, unsigned seed) {
  CameraFrame frame{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3),
                    std::vector<std::uint16_t>(std::size_t(width) * height)};
  std::mt19937 random(seed);
  std::normal_distribution<float> sensor(0.0f, 2.0f);
  std::normal_distribution<float> depthNoise(0.0f, 3.0f);
  std::uniform_real_distribution<float> dropout(0.0f, 1.0f);
  for (int y = 0; y < height; ++y) {
    const float fy = (float(y) + 0.5f) / float(height);
    for (int x = 0; x < width; ++x) {
      const float fx = (float(x) + 0.5f) / float(width);
      // Wall above the horizon, floor below; light falls off from the top left.
      const bool floor = fy > 0.55f;
      const float light = 0.55f + 0.45f * std::cos(1.3f * fx) * std::cos(1.1f * fy);
      float rgb[3] = {floor ? 120.0f : 200.0f, floor ? 100.0f : 195.0f, floor ? 80.0f : 185.0f};
      float mm = floor ? 1200.0f + 2600.0f * (1.0f - fy) : 3000.0f + 200.0f * fx;
      for (const Box& box : kBoxes) {
        if (fx >= box.x0 && fx < box.x1 && fy >= box.y0 && fy < box.y1) {
          std::copy(box.rgb, box.rgb + 3, rgb);
          mm = box.distanceMm + 100.0f * (fx - box.x0);
        }
      }
      std::uint8_t* px = &frame.rgb[(std::size_t(y) * width + x) * 3];
      for (int c = 0; c < 3; ++c) {
        px[c] =
            static_cast<std::uint8_t>(std::clamp(rgb[c] * light + sensor(random), 0.0f, 255.0f));
      }
      // Stereo depth has holes at edges and on dark surfaces.
      const bool hole = dropout(random) < 0.02f;
      frame.depth[std::size_t(y) * width + x] =
          hole ? 0 : static_cast<std::uint16_t>(std::max(0.0f, mm + depthNoise(random)));
    }
  }
  return frame;
}

}  // namespace bench
