#include "depthwell/depth_png_encoder.h"

#include <lodepng.h>

#include <memory>

#include "base/big_endian.h"
#include "depthwell/encode_report.h"

EncodedBuffer encodeDepthPNG(const std::uint8_t* samples, std::uint32_t width,
                             std::uint32_t height) {
  EncodeTimer timer;
  // A PNG has no empty sides and none above 2^31 - 1; the sample bytes must fit
  // in 32 bits, as larger sizes would wrap. Refuse all such sizes.
  constexpr std::uint32_t kMaxPngSide = 0x7FFFFFFF;
  const std::uint64_t count = std::uint64_t(width) * height;
  if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide ||
      count > 0xFFFFFFFFull / 2) {
    reportEncodeFailure("[GetImage]  failed to encode depth PNG");
    return {false, 0, nullptr};
  }
  // lodepng takes 16-bit samples big-endian.
  auto bigEndian = std::make_unique_for_overwrite<std::uint8_t[]>(2 * count);
  base::CopySamplesBigEndian(samples, count, bigEndian.get());
  unsigned char* png = nullptr;
  std::size_t size = 0;
  const unsigned error =
      lodepng_encode_memory(&png, &size, bigEndian.get(), width, height, LCT_GREY, 16);
  bigEndian.reset();
  if (error != 0) {
    reportEncodeFailure("[GetImage]  failed to encode depth PNG");
    return {false, size, png};
  }
  timer.report("[GetImage]  PNG depth encode:      ");
  return {true, size, png};
}
