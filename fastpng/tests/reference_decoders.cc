#include "fastpng/tests/reference_decoders.h"

#include <lodepng.h>
#include <png.h>

#include <cstdlib>
#include <cstring>

namespace fpng::testing {

std::optional<DecodedRgb> decodeRgbWithLibpng(const std::vector<std::uint8_t>& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  DecodedRgb decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The simplified API reports damaged data as a warning and still "succeeds".
  if (PNG_IMAGE_FAILED(image) || image.warning_or_error != 0) return std::nullopt;
  return decoded;
}

std::optional<DecodedRgb> decodeRgbWithLodepng(const std::vector<std::uint8_t>& png) {
  unsigned char* pixels = nullptr;
  unsigned w = 0;
  unsigned h = 0;
  const unsigned error = lodepng_decode24(&pixels, &w, &h, png.data(), png.size());
  if (error != 0) {
    std::free(pixels);
    return std::nullopt;
  }
  DecodedRgb decoded{w, h, std::vector<std::uint8_t>(pixels, pixels + std::size_t(w) * h * 3)};
  std::free(pixels);
  return decoded;
}

}  // namespace fpng::testing
