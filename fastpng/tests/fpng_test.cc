/*
 * Tests the public encoder by decoding its output with two reference decoders and comparing
 * pixels. Also checks size bounds on flat and camera-like images, IDAT splitting through the
 * internal encoder with a small chunk limit, buffer reuse, and each refused argument set.
 * imageNamed keeps the test images in a function-local static.
 */
#include "fastpng/fpng.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fastpng/png_encoder.h"
#include "fastpng/tests/reference_decoders.h"
#include "fastpng/tests/test_images.h"

namespace fpng {
namespace {

using tests::DecodedRgb;
using tests::TestImage;

// An ASSERT here returns only from this helper, so the size and pixel checks are skipped when
// decoding fails.
void expectSameImage(const std::optional<DecodedRgb>& decoded, const TestImage& image,
                     const char* decoder) {
  ASSERT_TRUE(decoded.has_value()) << decoder << " could not decode " << image.name;
  EXPECT_EQ(decoded->width, image.width) << decoder;
  EXPECT_EQ(decoded->height, image.height) << decoder;
  EXPECT_TRUE(decoded->rgb == image.rgb) << decoder << " decoded other pixels for " << image.name;
}

class RoundTrip : public ::testing::TestWithParam<TestImage> {};

// Besides lossless decoding, the size must stay within the raw rows plus one filter byte per row,
// 200 bytes and a 0.1% margin.
TEST_P(RoundTrip, DecodesLosslesslyWithLibpngAndLodepng) {
  const TestImage& image = GetParam();
  fpng_init();
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(fpng_encode_image_to_memory(image.rgb.data(), image.width, image.height, 3, png, 0));
  expectSameImage(tests::DecodeRgbWithLibpng(png), image, "libpng");
  expectSameImage(tests::DecodeRgbWithLodepng(png), image, "lodepng");
  // Coding never costs much more than storing the filtered rows.
  EXPECT_LE(png.size(), image.rgb.size() + image.height + 200 + image.rgb.size() / 1000);
}

INSTANTIATE_TEST_SUITE_P(Images, RoundTrip, ::testing::ValuesIn(tests::TestImages()),
                         [](const auto& info) { return info.param.name; });

// The name by view: a std::string made from a literal would be a temporary bound to a
// reference parameter, and g++ 13's -Wdangling-reference flags binding the result then.
const TestImage& imageNamed(std::string_view name) {
  // Built on the first call; the returned references point into this static vector and stay valid.
  static const std::vector<TestImage> kImages = tests::TestImages();
  for (const auto& image : kImages) {
    if (image.name == name) return image;
  }
  // Throwing, instead of returning some image, makes a misspelled name fail the calling test.
  throw std::runtime_error("no test image " + std::string(name));
}

std::size_t encodedSize(const TestImage& image) {
  std::vector<std::uint8_t> png;
  EXPECT_TRUE(fpng_encode_image_to_memory(image.rgb.data(), image.width, image.height, 3, png));
  return png.size();
}

TEST(Compression, FlatImagesShrinkToAlmostNothing) {
  const TestImage& image = imageNamed("flat_colour_641x479");
  EXPECT_LT(encodedSize(image), image.rgb.size() / 200);
}

TEST(Compression, CameraLikeImagesShrink) {
  const TestImage& image = imageNamed("camera_320x240");
  EXPECT_LT(encodedSize(image), image.rgb.size() * 3 / 4);
}

int countChunks(const std::vector<std::uint8_t>& png, const char* type) {
  int count = 0;
  // Starts past the 8-byte signature and skips each chunk's length plus 12 bytes of length, type
  // and CRC.
  for (std::size_t p = 8; p + 8 <= png.size();) {
    const std::uint32_t length =
        (std::uint32_t(png[p]) << 24) | (png[p + 1] << 16) | (png[p + 2] << 8) | png[p + 3];
    count += std::memcmp(&png[p + 4], type, 4) == 0;
    p += 12 + std::size_t(length);
  }
  return count;
}

TEST(Chunks, LongStreamsAreSplitIntoSeveralIdatChunks) {
  const TestImage& image = imageNamed("camera_320x240");
  std::vector<std::uint8_t> png;
  // A 1000-byte limit forces the multi-chunk path. More than ten chunks means the zlib stream
  // exceeded 10,000 bytes.
  detail::EncodeRgbPng(image.rgb.data(), image.width, image.height, png, 1000);
  EXPECT_GT(countChunks(png, "IDAT"), 10);
  EXPECT_EQ(countChunks(png, "IEND"), 1);
  expectSameImage(tests::DecodeRgbWithLibpng(png), image, "libpng");
  expectSameImage(tests::DecodeRgbWithLodepng(png), image, "lodepng");
}

TEST(Chunks, NormalImagesUseOneIdatChunk) {
  const TestImage& image = imageNamed("camera_320x240");
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(fpng_encode_image_to_memory(image.rgb.data(), image.width, image.height, 3, png));
  // The default limit is the largest chunk length, so the stream fits one IDAT.
  EXPECT_EQ(countChunks(png, "IDAT"), 1);
}

TEST(Output, ReplacesWhatTheBufferHeld) {
  const TestImage& image = imageNamed("pixel_1x1");
  std::vector<std::uint8_t> fresh;
  ASSERT_TRUE(fpng_encode_image_to_memory(image.rgb.data(), 1, 1, 3, fresh));
  // Longer than the output and filled with other bytes; it must still end up identical to the
  // fresh buffer.
  std::vector<std::uint8_t> reused(5000, 0xAB);
  ASSERT_TRUE(fpng_encode_image_to_memory(image.rgb.data(), 1, 1, 3, reused));
  EXPECT_EQ(reused, fresh);
}

struct Refusal {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t channels;
  bool nullPixels;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, ReturnsFalseWithAnEmptyBuffer) {
  const Refusal& r = GetParam();
  const std::uint8_t pixels[16] = {};
  // Starts non-empty, so the emptiness check shows that the encoder cleared it.
  std::vector<std::uint8_t> png(10, 1);
  EXPECT_FALSE(fpng_encode_image_to_memory(r.nullPixels ? nullptr : pixels, r.width, r.height,
                                           r.channels, png));
  EXPECT_TRUE(png.empty());
}

// area_2_32 has both sides within the limit, so only the area check can refuse it.
INSTANTIATE_TEST_SUITE_P(Sizes, Refused,
                         ::testing::Values(Refusal{"zero_width", 0, 1, 3, false},
                                           Refusal{"zero_height", 1, 0, 3, false},
                                           Refusal{"width_over_2_24", (1u << 24) + 1, 1, 3, false},
                                           Refusal{"height_over_2_24", 1, (1u << 24) + 1, 3, false},
                                           Refusal{"area_2_32", 1u << 16, 1u << 16, 3, false},
                                           Refusal{"grey", 1, 1, 1, false},
                                           Refusal{"rgba", 1, 1, 4, false},
                                           Refusal{"no_pixels", 1, 1, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fpng
