#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "depthwell/byte_order.h"
#include "depthwell/encode_report.h"
#include "depthwell/encoders.h"
#include "depthwell/magic_numbers.h"

namespace {

constexpr std::size_t kColorHeader = 12;
constexpr std::size_t kDepthHeader = 24;

std::uint8_t* allocate(std::size_t size) {
  // malloc(0) may return null; the header keeps size above 0 anyway.
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// RGB to RGBA with alpha 255.
void expandToRgba(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four pixels per step: three 32-bit loads become four 32-bit stores.
    constexpr std::uint32_t kAlpha = 0xFF000000u;
    for (; i + 4 <= pixels; i += 4) {
      std::uint32_t a, b, c;
      std::memcpy(&a, in + 3 * i, 4);
      std::memcpy(&b, in + 3 * i + 4, 4);
      std::memcpy(&c, in + 3 * i + 8, 4);
      const std::uint32_t rgba[4] = {a | kAlpha, (a >> 24) | (b << 8) | kAlpha,
                                     (b >> 16) | (c << 16) | kAlpha, (c >> 8) | kAlpha};
      std::memcpy(out + 4 * i, rgba, 16);
    }
  }
  for (; i < pixels; ++i) {
    out[4 * i] = in[3 * i];
    out[4 * i + 1] = in[3 * i + 1];
    out[4 * i + 2] = in[3 * i + 2];
    out[4 * i + 3] = 255;
  }
}

}  // namespace

EncodedBuffer encodeColorRAW(const std::uint8_t* pixels, std::uint32_t width,
                             std::uint32_t height) {
  EncodeTimer timer;
  // The payload size must fit in 32 bits; larger sizes would wrap, so refuse them.
  const std::uint64_t count = std::uint64_t(width) * height;
  if (count > 0xFFFFFFFFull / 4) {
    reportEncodeFailure("[GetImage]  failed to encode color RAW");
    return {false, 0, nullptr};
  }
  const std::uint64_t total = kColorHeader + 4 * count;
  std::uint8_t* out = allocate(total);
  std::memcpy(out, &rgbaMagicNumber, 4);
  storeBigEndian32(out + 4, width);
  storeBigEndian32(out + 8, height);
  expandToRgba(pixels, count, out + kColorHeader);
  timer.report("[GetImage]  RAW color encode:      ");
  return {true, total, out};
}

EncodedBuffer encodeDepthRAW(const std::uint8_t* samples, std::uint64_t width,
                             std::uint64_t height) {
  EncodeTimer timer;
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(width, height, &count) ||
      __builtin_mul_overflow(count, std::uint64_t{2}, &total) ||
      __builtin_add_overflow(total, kDepthHeader, &total) || total > SIZE_MAX) {
    reportEncodeFailure("[GetImage]  failed to encode depth RAW");
    return {false, 0, nullptr};
  }
  std::uint8_t* out = allocate(total);
  std::memcpy(out, &depthMagicNumber, 8);
  storeBigEndian64(out + 8, width);
  storeBigEndian64(out + 16, height);
  copySamplesBigEndian(samples, count, out + kDepthHeader);
  timer.report("[GetImage]  RAW depth encode:      ");
  return {true, total, out};
}
