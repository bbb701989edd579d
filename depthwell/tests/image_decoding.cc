/*
 * Decodes the images GetImage answers into plain structs so the tests can compare them pixel by
 * pixel. Both PNG decoders share one libspng helper that also checks colour type and bit depth.
 * JPEG goes through TurboJPEG. The two raw formats are parsed by hand with the bigEndian reader
 * and an exact length check. Each decoder returns nullopt on any mismatch rather than a partial
 * image.
 */
#include "depthwell/tests/image_decoding.h"

#include <spng.h>
#include <turbojpeg.h>

#include <memory>

namespace depthwell_test {
namespace {

// Reads `bytes` bytes from `at`, most significant first; for example 00 00 02 80 gives 640. The
// caller must have checked that at + bytes is within the string.
uint64_t bigEndian(const std::string& s, size_t at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Decodes a PNG with the expected colour type and bit depth into its raw (big-endian) rows.
std::optional<std::vector<uint8_t>> decodePng(const std::string& png, uint8_t colorType,
                                              uint8_t bitDepth, spng_ihdr& ihdr) {
  // The deleter frees the context on every early return below.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  // Any other colour type or bit depth is refused, so an 8-bit grey or an RGBA PNG gives nullopt
  // rather than misread pixels.
  if (ihdr.color_type != colorType || ihdr.bit_depth != bitDepth) return std::nullopt;
  size_t size = 0;
  // SPNG_FMT_RAW keeps samples as stored, so 16-bit samples stay big-endian and decodeDepthPng
  // swaps them itself.
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size) != 0) return std::nullopt;
  std::vector<uint8_t> out(size);
  if (spng_decode_image(ctx.get(), out.data(), out.size(), SPNG_FMT_RAW, 0) != 0)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<RgbImage> decodeRgbPng(const std::string& png) {
  spng_ihdr ihdr{};
  auto raw = decodePng(png, SPNG_COLOR_TYPE_TRUECOLOR, 8, ihdr);
  if (!raw) return std::nullopt;
  return RgbImage{ihdr.width, ihdr.height, std::move(*raw)};
}

std::optional<DepthImage> decodeDepthPng(const std::string& png) {
  spng_ihdr ihdr{};
  auto raw = decodePng(png, SPNG_COLOR_TYPE_GRAYSCALE, 16, ihdr);
  if (!raw) return std::nullopt;
  DepthImage img{ihdr.width, ihdr.height, std::vector<uint16_t>(raw->size() / 2)};
  for (size_t i = 0; i < img.mm.size(); ++i)
    img.mm[i] = uint16_t((*raw)[2 * i] << 8 | (*raw)[2 * i + 1]);
  return img;
}

std::optional<RgbImage> decodeJpeg(const std::string& jpeg) {
  // tjDestroy runs on every return, including the failures.
  std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return std::nullopt;
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, jpeg.size(), &width, &height, &subsamp, &colorspace) != 0)
    return std::nullopt;
  // Sized from the header at 3 bytes per pixel; pitch 0 in the call below means rows are packed at
  // width * 3, matching this buffer.
  RgbImage img{uint32_t(width), uint32_t(height), std::vector<uint8_t>(size_t(width) * height * 3)};
  if (tjDecompress2(tj.get(), data, jpeg.size(), img.rgb.data(), width, 0, height, TJPF_RGB, 0) !=
      0)
    return std::nullopt;
  return img;
}

std::optional<RgbImage> decodeRgbaRaw(const std::string& raw) {
  // The header is 12 bytes: "RGBA" and two 4-byte sizes.
  if (raw.size() < 12 || raw.compare(0, 4, "RGBA") != 0) return std::nullopt;
  RgbImage img{uint32_t(bigEndian(raw, 4, 4)), uint32_t(bigEndian(raw, 8, 4)), {}};
  // The product is taken in 64 bits, so sizes from the header cannot wrap before the length check.
  const uint64_t pixels = uint64_t{img.width} * img.height;
  // The length must match exactly; a 2x1 image is 12 + 8 = 20 bytes.
  if (raw.size() != 12 + pixels * 4) return std::nullopt;
  img.rgb.reserve(pixels * 3);
  for (uint64_t i = 0; i < pixels; ++i) {
    // One pixel whose fourth byte is not 255 rejects the whole image.
    if (static_cast<uint8_t>(raw[12 + 4 * i + 3]) != 255) return std::nullopt;
    for (int c = 0; c < 3; ++c) img.rgb.push_back(static_cast<uint8_t>(raw[12 + 4 * i + c]));
  }
  return img;
}

std::optional<DepthImage> decodeDepthRaw(const std::string& raw) {
  // The header is 24 bytes: "DEPTHMAP" and two 8-bit-aligned 64-bit sizes.
  if (raw.size() < 24 || raw.compare(0, 8, "DEPTHMAP") != 0) return std::nullopt;
  DepthImage img{bigEndian(raw, 8, 8), bigEndian(raw, 16, 8), {}};
  // For example 640x360 gives 230400 samples, so the string must be 24 + 460800 bytes.
  const uint64_t samples = img.width * img.height;
  if (raw.size() != 24 + samples * 2) return std::nullopt;
  img.mm.resize(samples);
  for (uint64_t i = 0; i < samples; ++i) img.mm[i] = uint16_t(bigEndian(raw, 24 + 2 * i, 2));
  return img;
}

}  // namespace depthwell_test
