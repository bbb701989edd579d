/*
 * Encodes packed 3-byte-per-pixel colour as a PNG into a vector the result owns, timing a
 * successful encode and reporting a failed one through the shared encode report.
 */
#include "depthwell/color_png_encoder.h"

#include "depthwell/encode_report.h"
#include "fastpng/fpng.h"

EncodedVector encodeColorPNG(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
  EncodeTimer timer;
  EncodedVector result;
  // Negative sizes become huge unsigned ones, which the encoder refuses.
  result.ok =
      fpng::fpng_encode_image_to_memory(pixels, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height), 3, result.bytes, 0);
  // On failure no timing line is printed, and callers must check ok before using the bytes.
  if (!result.ok) {
    reportEncodeFailure("[GetImage]  failed to encode color PNG");
    return result;
  }
  timer.report("[GetImage]  PNG color encode:      ");
  return result;
}
