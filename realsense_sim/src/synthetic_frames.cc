/*
 * Builds deterministic frames. newVideoFrame sizes a zeroed buffer from the profile's intrinsics.
 * makeColorFrame and makeDepthFrame then write each pixel from its position and the frame number.
 * makeFrameset wraps finished frames into one composite frame that has no profile and no pixels.
 */
#include "realsense_sim/src/synthetic_frames.h"

#include <algorithm>
#include <cmath>

namespace rs2::sim {
namespace {

std::shared_ptr<FrameImpl> newVideoFrame(const std::shared_ptr<const StreamProfileImpl>& profile,
                                         int bitsPerPixel, unsigned long long number,
                                         double timestamp) {
  auto f = std::make_shared<FrameImpl>();
  f->profile = profile;
  f->width = profile->intrinsics.width;
  f->height = profile->intrinsics.height;
  f->bitsPerPixel = bitsPerPixel;
  // Rows carry no padding: 640 pixels at 24 bits give a stride of 1920 bytes and a 921600-byte
  // buffer for 480 rows.
  f->stride = f->width * bitsPerPixel / 8;
  f->number = number;
  f->timestamp = timestamp;
  f->data.resize(size_t(f->stride) * size_t(f->height));
  return f;
}

}  // namespace

uint16_t syntheticDepth(int x, int y, int width, unsigned long long number, float depthUnit) {
  // The left band of a stereo camera's depth image has no data.
  if (x < width / 20) return 0;
  // A slanted surface between 0.6 m and 2.0 m that drifts a little with each frame.
  unsigned millimetres = 600 + unsigned((x * 7 + y * 3 + number * 5) % 1400);
  // At 0.001 m a raw value equals its millimetres; at 0.00025 m, 1999 mm becomes 7996. Units so
  // small that the result passes 65535 are clamped to it.
  double raw = std::round(millimetres * 0.001 / depthUnit);
  return uint16_t(std::min(raw, 65535.0));
}

frame makeColorFrame(const std::shared_ptr<const StreamProfileImpl>& profile,
                     unsigned long long number, double timestamp) {
  auto f = newVideoFrame(profile, 24, number, timestamp);
  uint8_t* p = f->data.data();
  // Bytes wrap modulo 256, so each channel cycles as x, y or the frame number grows; the three
  // bytes follow the RGB8 order.
  for (int y = 0; y < f->height; ++y) {
    for (int x = 0; x < f->width; ++x) {
      *p++ = uint8_t(x + number);
      *p++ = uint8_t(y + 2 * number);
      *p++ = uint8_t((x ^ y) + 3 * number);
    }
  }
  return frame(f);
}

frame makeDepthFrame(const std::shared_ptr<const StreamProfileImpl>& profile, float depthUnit,
                     unsigned long long number, double timestamp) {
  auto f = newVideoFrame(profile, 16, number, timestamp);
  f->depthUnit = depthUnit;
  auto* p = reinterpret_cast<uint16_t*>(f->data.data());
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) *p++ = syntheticDepth(x, y, f->width, number, depthUnit);
  return frame(f);
}

frame makeFrameset(std::vector<frame> parts, unsigned long long number, double timestamp) {
  auto f = std::make_shared<FrameImpl>();
  f->composite = true;
  f->number = number;
  f->timestamp = timestamp;
  f->parts = std::move(parts);
  return frame(f);
}

}  // namespace rs2::sim
