/*
 * Checks that the depth and colour PNG encoders round-trip exactly and refuse impossible sizes.
 * Depth output is decoded with libspng to 16-bit RGBA and accepted only if every pixel is grey, so
 * the red channel is compared against the input millimetres. Colour output is decoded with the
 * libpng reference decoder and compared byte for byte. Refused sizes must give `ok` false and
 * exactly one failure line on standard error.
 */
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "depthwell/color_png_encoder.h"
#include "depthwell/depth_png_encoder.h"
#include "fastpng/tests/reference_decoders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// Views the samples' native-endian bytes, which is the input layout the depth encoder takes.
const std::uint8_t* bytesOf(const Samples& samples) {
  return reinterpret_cast<const std::uint8_t*>(samples.data());
}

struct DecodedDepth {
  std::uint32_t width;
  std::uint32_t height;
  Samples values;
};

// Decodes with libspng, whatever colour type and bit depth the encoder chose,
// to 16 bits per sample.
std::optional<DecodedDepth> decodeDepth(const std::uint8_t* png, std::size_t size) {
  spng_ctx* ctx = spng_ctx_new(0);
  std::optional<DecodedDepth> result;
  spng_ihdr ihdr{};
  std::size_t bytes = 0;
  if (spng_set_png_buffer(ctx, png, size) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &bytes) == 0) {
    // Each RGBA16 sample is 2 bytes, so `bytes / 2` samples hold the whole decoded image.
    Samples rgba(bytes / 2);
    if (spng_decode_image(ctx, rgba.data(), bytes, SPNG_FMT_RGBA16, 0) == 0) {
      // Four samples per pixel, so the result gets one depth value per pixel.
      DecodedDepth decoded{ihdr.width, ihdr.height, Samples(rgba.size() / 4)};
      bool grey = true;
      for (std::size_t i = 0; i < decoded.values.size(); ++i) {
        decoded.values[i] = rgba[4 * i];
        // The red channel becomes the depth value. A single pixel whose green or blue differs from
        // red leaves `result` empty, which fails the caller's `has_value` check. Alpha is not
        // compared.
        grey = grey && rgba[4 * i + 1] == rgba[4 * i] && rgba[4 * i + 2] == rgba[4 * i];
      }
      if (grey) result = std::move(decoded);
    }
  }
  spng_ctx_free(ctx);
  return result;
}

struct DepthCase {
  std::string name;
  std::uint32_t width;
  std::uint32_t height;
  Samples values;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

DepthCase fullRange() {
  // 65536 samples in a 256x256 image hold every 16-bit value exactly once, from 0 to 65535.
  Samples values(65536);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i);
  return {"full_range_256x256", 256, 256, values};
}

DepthCase cameraLikeDepth() {
  const std::uint32_t w = 640, h = 480;
  Samples values(std::size_t(w) * h);
  // A fixed seed keeps the noisy image the same on every run.
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // A floor plane, a box nearer the camera, holes with no depth.
      float mm = 800.0f + 3.0f * float(y);
      if (x > 200 && x < 400 && y > 100 && y < 300) mm = 650.0f;
      // Columns with x % 97 == 5 (x = 5, 102, 199, ...) are 0 on every row. This includes column
      // 393, which crosses the box.
      values[std::size_t(y) * w + x] =
          (x % 97 == 5) ? 0 : static_cast<std::uint16_t>(mm + noise(random));
    }
  }
  return {"camera_like_640x480", w, h, values};
}

class DepthPng : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthPng, DecodesToTheSameMillimetres) {
  const DepthCase& c = GetParam();
  const EncodedBuffer result = encodeDepthPNG(bytesOf(c.values), c.width, c.height);
  ASSERT_TRUE(result.ok);
  const auto decoded = decodeDepth(result.data, result.size);
  // Freed before the next ASSERT, whose early return would otherwise leave the buffer unreleased.
  std::free(result.data);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, c.width);
  EXPECT_EQ(decoded->height, c.height);
  EXPECT_TRUE(decoded->values == c.values);
}

// The name generator uses `name` as the test name, so each name holds only letters, digits and
// underscores. The 3x7 case gives odd row lengths.
INSTANTIATE_TEST_SUITE_P(Images, DepthPng,
                         ::testing::Values(DepthCase{"all_zero_64x48", 64, 48, Samples(64 * 48, 0)},
                                           fullRange(), cameraLikeDepth(),
                                           DepthCase{"max_1x1", 1, 1, Samples{65535}},
                                           DepthCase{"odd_3x7", 3, 7, Samples(21, 4097)}),
                         [](const auto& info) { return info.param.name; });

TEST(DepthPng, RefusesSizesAPngCannotHoldOrWhoseSampleBytesOverflow32Bits) {
  // No sample is read for a refused size; 2 * 65536 * 32768 is 2^32.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 1},
                      {1, 0},
                      {0x80000000u, 1},
                      {1, 0x80000000u},
                      {65536, 32768}}) {
    ::testing::internal::CaptureStderr();
    const EncodedBuffer result = encodeDepthPNG(nullptr, w, h);
    // The exact text is required, so a refusal must print this one line and nothing else.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[GetImage]  failed to encode depth PNG\n");
    EXPECT_FALSE(result.ok) << w << "x" << h;
    EXPECT_EQ(result.data, nullptr);
  }
}

Bytes colourImage(std::uint32_t w, std::uint32_t h) {
  Bytes rgb(std::size_t(w) * h * 3);
  // Seeded with the pixel count, so each size gets its own deterministic noise.
  std::mt19937 random(w * h);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // A ramp that rises by one every 7 bytes with 0 to 4 added. For example, bytes 0 to 6 are 0 to
    // 4 and byte 7 is 1 to 5; the cast wraps the ramp every 1792 bytes.
    rgb[i] = static_cast<std::uint8_t>(i / 7 + random() % 5);
  }
  return rgb;
}

TEST(ColorPng, DecodesToTheSamePixelsWithLibpng) {
  for (auto [w, h] : {std::pair{640, 480}, {1, 1}, {33, 17}}) {
    const Bytes rgb = colourImage(w, h);
    const EncodedVector result = encodeColorPNG(rgb.data(), w, h);
    ASSERT_TRUE(result.ok);
    const auto decoded = fpng::tests::DecodeRgbWithLibpng(result.bytes);
    ASSERT_TRUE(decoded.has_value()) << w << "x" << h;
    EXPECT_EQ(decoded->width, std::uint32_t(w));
    EXPECT_EQ(decoded->height, std::uint32_t(h));
    EXPECT_TRUE(decoded->rgb == rgb) << w << "x" << h;
  }
}

TEST(ColorPng, RefusedSizesAreReportedAsFailures) {
  const Bytes rgb = colourImage(2, 2);
  // `rgb` holds a 2x2 image; a zero or negative dimension must still be refused.
  for (auto [w, h] : {std::pair{0, 2}, {2, 0}, {-2, 2}}) {
    ::testing::internal::CaptureStderr();
    const EncodedVector result = encodeColorPNG(rgb.data(), w, h);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[GetImage]  failed to encode color PNG\n");
    EXPECT_FALSE(result.ok) << w << "x" << h;
  }
}

}  // namespace
