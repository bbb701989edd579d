/*
 * Builds the raw colour and depth formats in buffers from malloc. Each has a header (magic number
 * in machine byte order, then width and height big-endian) followed by the payload: colour
 * expanded to RGBA with alpha 255, depth copied as big-endian 16-bit samples. Sizes are checked
 * before allocation. A refused size reports one failure line and returns `{false, 0, nullptr}`,
 * while a failed allocation throws std::bad_alloc.
 */
#include "depthwell/raw_encoders.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/big_endian.h"
#include "depthwell/encode_report.h"
#include "depthwell/magic_numbers.h"
#include "depthwell/rgba_expand.h"

namespace {

// 4 magic bytes plus 4-byte width and 4-byte height.
constexpr std::size_t kColorHeader = 12;
// 8 magic bytes plus 8-byte width and 8-byte height.
constexpr std::size_t kDepthHeader = 24;

std::uint8_t* allocate(std::size_t size) {
  // malloc(0) may return null; the header keeps size above 0 anyway.
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

EncodedBuffer encodeColorRAW(const std::uint8_t* pixels, std::uint32_t width,
                             std::uint32_t height) {
  EncodeTimer timer;
  // The payload size must fit in 32 bits; larger sizes would wrap, so refuse them.
  const std::uint64_t count = std::uint64_t(width) * height;
  // For example, 65536 x 16384 gives 2^30 pixels, above 0x3FFFFFFF, so it is refused.
  if (count > 0xFFFFFFFFull / 4) {
    reportEncodeFailure("[GetImage]  failed to encode color RAW");
    return {false, 0, nullptr};
  }
  // A 0x0 image yields 12 bytes: the header alone.
  const std::uint64_t total = kColorHeader + 4 * count;
  std::uint8_t* out = allocate(total);
  std::memcpy(out, &rgbaMagicNumber, 4);
  base::StoreBigEndian32(out + 4, width);
  base::StoreBigEndian32(out + 8, height);
  expandToRgba(pixels, count, out + kColorHeader);
  timer.report("[GetImage]  RAW color encode:      ");
  return {true, total, out};
}

EncodedBuffer encodeDepthRAW(const std::uint8_t* samples, std::uint64_t width,
                             std::uint64_t height) {
  EncodeTimer timer;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  // Each step is checked separately, and the SIZE_MAX test matters where size_t is narrower than
  // 64 bits.
  if (__builtin_mul_overflow(width, height, &count) ||
      __builtin_mul_overflow(count, std::uint64_t{2}, &total) ||
      __builtin_add_overflow(total, kDepthHeader, &total) || total > SIZE_MAX) {
    reportEncodeFailure("[GetImage]  failed to encode depth RAW");
    return {false, 0, nullptr};
  }
  std::uint8_t* out = allocate(total);
  std::memcpy(out, &depthMagicNumber, 8);
  base::StoreBigEndian64(out + 8, width);
  base::StoreBigEndian64(out + 16, height);
  base::CopySamplesBigEndian(samples, count, out + kDepthHeader);
  timer.report("[GetImage]  RAW depth encode:      ");
  return {true, total, out};
}
