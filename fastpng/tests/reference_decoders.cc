/*
 * Adapts libpng's simplified API, lodepng, libspng and zlib's raw inflate to one shape. The three
 * decoders return packed 8-bit RGB and the inflater returns bytes. Each result sits in a
 * std::optional that is empty on any reported failure, so tests can check the encoder's output
 * against independent implementations.
 */
#include "fastpng/tests/reference_decoders.h"

#include <lodepng.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace fpng::tests {

std::optional<DecodedRgb> DecodeRgbWithLibpng(const std::vector<std::uint8_t>& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // The output format must be set before PNG_IMAGE_SIZE, which sizes the buffer from width, height
  // and format.
  image.format = PNG_FORMAT_RGB;
  DecodedRgb decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 asks for tightly packed rows, and RGB output needs no background colour or
  // colour map.
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The simplified API reports damaged data as a warning and still "succeeds".
  if (PNG_IMAGE_FAILED(image) || image.warning_or_error != 0) return std::nullopt;
  return decoded;
}

std::optional<DecodedRgb> DecodeRgbWithLodepng(const std::vector<std::uint8_t>& png) {
  unsigned char* pixels = nullptr;
  unsigned w = 0;
  unsigned h = 0;
  // lodepng allocates the buffer with malloc, so it is released with free on both the error and
  // the success path.
  const unsigned error = lodepng_decode24(&pixels, &w, &h, png.data(), png.size());
  if (error != 0) {
    std::free(pixels);
    return std::nullopt;
  }
  DecodedRgb decoded{w, h, std::vector<std::uint8_t>(pixels, pixels + std::size_t(w) * h * 3)};
  std::free(pixels);
  return decoded;
}

std::optional<DecodedRgb> DecodeRgbWithSpng(const std::vector<std::uint8_t>& png) {
  // The deleter frees the context on each early return.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr ihdr;
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size) != 0) {
    return std::nullopt;
  }
  DecodedRgb decoded{ihdr.width, ihdr.height, std::vector<std::uint8_t>(size)};
  if (spng_decode_image(ctx.get(), decoded.rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) {
    return std::nullopt;
  }
  return decoded;
}

std::optional<std::vector<std::uint8_t>> InflateWithZlib(const std::vector<std::uint8_t>& deflate) {
  z_stream z{};
  // Negative window bits select raw deflate with no zlib header or trailer, and a 32 KiB window.
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[16384];
  z.next_in = const_cast<std::uint8_t*>(deflate.data());
  z.avail_in = static_cast<uInt>(deflate.size());
  int status = Z_OK;
  // Each pass drains at most 16 KiB. The loop ends on stream end, on an error, or on Z_BUF_ERROR
  // when the input runs out first.
  while (status == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  // Input left over after the end of the stream counts as failure.
  const bool complete = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!complete) return std::nullopt;
  return out;
}

}  // namespace fpng::tests
