/*
 * Pins the byte layout of both raw formats: magic text, big-endian dimensions, then RGBA with
 * opaque alpha or big-endian 16-bit depth samples. It checks one hand-computed image each, a table
 * of sizes with their expected totals, and refusals of sizes whose byte counts overflow. Every
 * buffer is copied out and freed through `take`.
 */
#include "depthwell/raw_encoders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "depthwell/magic_numbers.h"
#include "testsupport/random_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the encoder's bytes and releases its buffer.
Bytes take(EncodedBuffer result) {
  // The bytes are copied first so the buffer can be freed before any comparison runs.
  Bytes bytes(result.data, result.data + result.size);
  std::free(result.data);
  return bytes;
}

std::uint64_t bigEndianAt(const Bytes& bytes, std::size_t offset, int width) {
  std::uint64_t v = 0;
  // Reads `width` bytes most significant first; for example, bytes 0x03 0xE8 give 1000.
  for (int i = 0; i < width; ++i) v = (v << 8) | bytes[offset + i];
  return v;
}

TEST(MagicNumbers, OpenTheRawFormatsWithTheirAsciiNames) {
  EXPECT_EQ(rgbaMagicNumber, 0x41424752u);
  EXPECT_EQ(depthMagicNumber, 0x50414D4854504544ull);
  // The byte comparison only holds where the machine order is little-endian.
  if constexpr (std::endian::native == std::endian::little) {
    EXPECT_EQ(std::memcmp(&rgbaMagicNumber, "RGBA", 4), 0);
    EXPECT_EQ(std::memcmp(&depthMagicNumber, "DEPTHMAP", 8), 0);
  }
}

TEST(ColorRaw, TwoByOneImageByteForByte) {
  const std::uint8_t pixels[] = {10, 20, 30, 40, 50, 60};
  const EncodedBuffer result = encodeColorRAW(pixels, 2, 1);
  ASSERT_TRUE(result.ok);
  // The magic bytes come first, then width 2 and height 1 as 4-byte big-endian values. Each RGB
  // pixel follows with 0xFF appended: 10, 20, 30 becomes 0A 14 1E FF.
  EXPECT_EQ(take(result), (Bytes{0x52, 0x47, 0x42, 0x41, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                                 0x00, 0x01, 0x0A, 0x14, 0x1E, 0xFF, 0x28, 0x32, 0x3C, 0xFF}));
}

TEST(DepthRaw, TwoByOneImageByteForByte) {
  const std::uint16_t samples[] = {1000, 65535};
  const EncodedBuffer result = encodeDepthRAW(reinterpret_cast<const std::uint8_t*>(samples), 2, 1);
  ASSERT_TRUE(result.ok);
  // Width 2 and height 1 are stored as 8-byte big-endian values; 1000 becomes 03 E8 and 65535
  // becomes FF FF.
  EXPECT_EQ(take(result),
            (Bytes{0x44, 0x45, 0x50, 0x54, 0x48, 0x4D, 0x41, 0x50, 0, 0, 0,    0,    0,    0,
                   0,    2,    0,    0,    0,    0,    0,    0,    0, 1, 0x03, 0xE8, 0xFF, 0xFF}));
}

struct RawSize {
  std::uint32_t width;
  std::uint32_t height;
  // Expected total buffer sizes, header included.
  std::uint64_t colorBytes;
  std::uint64_t depthBytes;
};

void PrintTo(const RawSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class RawSizes : public ::testing::TestWithParam<RawSize> {};

TEST_P(RawSizes, ColorHasHeaderThenRgbWithOpaqueAlpha) {
  const RawSize s = GetParam();
  const std::size_t pixels = std::size_t(s.width) * s.height;
  const Bytes rgb = testsupport::RandomBytes(pixels * 3, s.width);
  const EncodedBuffer result = encodeColorRAW(rgb.data(), s.width, s.height);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.size, s.colorBytes);
  const Bytes out = take(result);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RGBA");
  EXPECT_EQ(bigEndianAt(out, 4, 4), s.width);
  EXPECT_EQ(bigEndianAt(out, 8, 4), s.height);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* px = &out[12 + 4 * i];
    wrong +=
        px[0] != rgb[3 * i] || px[1] != rgb[3 * i + 1] || px[2] != rgb[3 * i + 2] || px[3] != 255;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_P(RawSizes, DepthHasHeaderThenBigEndianSamples) {
  const RawSize s = GetParam();
  const std::size_t count = std::size_t(s.width) * s.height;
  std::vector<std::uint16_t> samples(count);
  // Seeded with the height, so the samples are deterministic for each size.
  std::mt19937 random(s.height);
  for (auto& v : samples) v = static_cast<std::uint16_t>(random());
  const EncodedBuffer result =
      encodeDepthRAW(reinterpret_cast<const std::uint8_t*>(samples.data()), s.width, s.height);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.size, s.depthBytes);
  const Bytes out = take(result);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "DEPTHMAP");
  EXPECT_EQ(bigEndianAt(out, 8, 8), s.width);
  EXPECT_EQ(bigEndianAt(out, 16, 8), s.height);
  std::size_t wrong = 0;
  // Mismatches are counted rather than asserted per sample, so a large image reports one number.
  for (std::size_t i = 0; i < count; ++i) wrong += bigEndianAt(out, 24 + 2 * i, 2) != samples[i];
  EXPECT_EQ(wrong, 0u);
}

// 1280 x 720 = 921600 pixels, so colour is 12 + 4 * 921600 = 3686412 bytes and depth is 24 + 2 *
// 921600 = 1843224 bytes. A 0x0 image is header only.
INSTANTIATE_TEST_SUITE_P(Sizes, RawSizes,
                         ::testing::Values(RawSize{1280, 720, 3686412, 1843224},
                                           RawSize{640, 480, 1228812, 614424},
                                           RawSize{7, 3, 12 + 84, 24 + 42}, RawSize{0, 0, 12, 24}));

TEST(ColorRaw, AlphaIsOpaqueWhateverTheInput) {
  for (std::uint8_t fill : {0x00, 0x7F, 0xFF}) {
    // Filling with 0x00, 0x7F and 0xFF shows alpha never comes from the input bytes.
    const Bytes rgb(9 * 3, fill);
    const Bytes out = take(encodeColorRAW(rgb.data(), 3, 3));
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(out[12 + 4 * i + 3], 255) << "pixel " << i;
  }
}

TEST(ColorRaw, RefusesSizesWhosePayloadOverflows32Bits) {
  ::testing::internal::CaptureStderr();
  // 4 * 65536 * 16384 is 2^32; no pixel is read.
  const EncodedBuffer result = encodeColorRAW(nullptr, 65536, 16384);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[GetImage]  failed to encode color RAW\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.size, 0u);
  EXPECT_EQ(result.data, nullptr);
}

TEST(DepthRaw, RefusesSizesWhoseByteCountOverflows64Bits) {
  // 2^32 x 2^31 fits in 64 bits, but doubling it to 2^64 overflows. 2^63 x 2 overflows in the
  // first multiply, as does ~0 x ~0.
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{1ull << 32, 1ull << 31},
                      {1ull << 63, 2},
                      {~0ull, ~0ull}}) {
    ::testing::internal::CaptureStderr();
    const EncodedBuffer result = encodeDepthRAW(nullptr, w, h);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[GetImage]  failed to encode depth RAW\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.data, nullptr);
  }
}

}  // namespace
