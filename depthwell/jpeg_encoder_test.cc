/*
 * Round-trips encodeJPEG output through the turbojpeg decoder to check size, subsampling and how
 * close the pixels come back, and checks that sizes turbojpeg rejects give a failed result with no
 * buffer and exactly one error line.
 */
#include "depthwell/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<std::uint8_t> gradient(int w, int h) {
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = &rgb[(std::size_t(y) * w + x) * 3];
      // x * 255 / w stays within 0..254 for x below w; for w = 640, x = 639 gives 254.
      px[0] = static_cast<std::uint8_t>(x * 255 / w);
      px[1] = static_cast<std::uint8_t>(y * 255 / h);
      px[2] = 128;
    }
  }
  return rgb;
}

TEST(Jpeg, DecodesWithTheRightSizeAndContent) {
  // 33x17 is not a whole number of 16x16 4:2:0 blocks, and 1x1 is the smallest image, so edge
  // padding gets exercised.
  for (auto [w, h] : {std::pair{640, 480}, {33, 17}, {1, 1}}) {
    const auto rgb = gradient(w, h);
    const EncodedBuffer result = encodeJPEG(rgb.data(), w, h);
    ASSERT_TRUE(result.ok);
    ASSERT_NE(result.data, nullptr);

    tjhandle decompressor = tjInitDecompress();
    int width = 0, height = 0, subsampling = -1, colourspace = -1;
    ASSERT_EQ(tjDecompressHeader3(decompressor, result.data, result.size, &width, &height,
                                  &subsampling, &colourspace),
              0);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(subsampling, TJSAMP_420);
    std::vector<std::uint8_t> decoded(rgb.size());
    ASSERT_EQ(
        tjDecompress2(decompressor, result.data, result.size, decoded.data(), w, 0, h, TJPF_RGB, 0),
        0);
    tjDestroy(decompressor);
    // The encoder's buffer comes from turbojpeg, so it is released with tjFree.
    tjFree(result.data);

    // Lossy, but a smooth gradient comes back close.
    double error = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) error += std::abs(int(rgb[i]) - int(decoded[i]));
    // The mean absolute difference per byte must stay below 4 out of 255.
    EXPECT_LT(error / double(rgb.size()), 4.0) << w << "x" << h;
  }
}

TEST(Jpeg, FailedCompressionIsAFailureWithoutBuffer) {
  const auto rgb = gradient(2, 2);
  // Zero and negative sizes, which tjCompress2 rejects.
  for (auto [w, h] : {std::pair{0, 2}, {2, 0}, {-2, 2}}) {
    ::testing::internal::CaptureStderr();
    const EncodedBuffer result = encodeJPEG(rgb.data(), w, h);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[GetImage]  failed to encode color JPEG\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.size, 0u);
    EXPECT_EQ(result.data, nullptr);
  }
}

}  // namespace
