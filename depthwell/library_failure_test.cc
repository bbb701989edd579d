#include <gtest/gtest.h>
#include <lodepng.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>

#include "depthwell/debug.h"
#include "depthwell/depth_png_encoder.h"
#include "depthwell/jpeg_encoder.h"

// These take the place of the libraries' functions in this test program, so
// that their failures can be seen: the JPEG compressor can never be created,
// and the PNG library fails after allocating part of its output.
tjhandle tjInitCompress(void) { return nullptr; }

unsigned lodepng_encode_memory(unsigned char** out, size_t* outsize, const unsigned char*, unsigned,
                               unsigned, LodePNGColorType, unsigned) {
  *out = static_cast<unsigned char*>(std::malloc(3));
  std::memcpy(*out, "PNG", 3);
  *outsize = 3;
  return 83;  // lodepng's "memory allocation failed"
}

namespace {

class LibraryFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    DEBUG = true;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  void finish() {
    err_ = ::testing::internal::GetCapturedStderr();
    out_ = ::testing::internal::GetCapturedStdout();
    DEBUG = false;
  }
  std::string err_;
  std::string out_;
};

TEST_F(LibraryFailure, JpegCompressorThatCannotBeCreated) {
  const std::uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  const EncodedBuffer result = encodeJPEG(pixels, 2, 1);
  finish();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.size, 0u);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(err_, "[GetImage]  failed to init JPEG compressor\n");
  EXPECT_EQ(out_, "");
}

TEST_F(LibraryFailure, DepthPngErrorHandsBackWhatTheLibraryLeft) {
  const std::uint16_t samples[2] = {1, 2};
  const EncodedBuffer result = encodeDepthPNG(reinterpret_cast<const std::uint8_t*>(samples), 2, 1);
  finish();
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.size, 3u);
  EXPECT_EQ(std::memcmp(result.data, "PNG", 3), 0);
  std::free(result.data);
  EXPECT_EQ(err_, "[GetImage]  failed to encode depth PNG\n");
  EXPECT_EQ(out_, "");
}

}  // namespace
