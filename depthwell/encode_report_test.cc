/*
 * Checks the timing line each encoder prints through EncodeTimer: nothing without DEBUG, exactly
 * one labelled line with DEBUG, and nothing on standard output after a refused size. Each
 * EncoderCase pairs an encoder with its expected label and a lambda that encodes, releases the
 * buffer and returns ok. The Timing fixture runs that lambda under captured standard output.
 * TearDown clears the global DEBUG so that a failed assertion cannot leave it on for later tests.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "depthwell/color_png_encoder.h"
#include "depthwell/debug.h"
#include "depthwell/depth_png_encoder.h"
#include "depthwell/jpeg_encoder.h"
#include "depthwell/raw_encoders.h"

namespace {

// 36 bytes make a 4 by 3 RGB image at 3 bytes per pixel; the depth cases read only 3 * 3 * 2 = 18
// of them.
const std::vector<std::uint8_t> kPixels(4 * 3 * 3, 90);

struct EncoderCase {
  const char* name;
  const char* label;
  std::function<bool()> encode;  // encodes a small image, releases it, gives `ok`
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

// JPEG buffers go back through tjFree and all others through free, as EncodedBuffer requires.
bool release(EncodedBuffer r, bool jpeg = false) {
  jpeg ? tjFree(r.data) : std::free(r.data);
  return r.ok;
}

const std::vector<EncoderCase>& encoders() {
  static const std::vector<EncoderCase> kCases = {
      {"color_png", "[GetImage]  PNG color encode:      ",
       [] { return encodeColorPNG(kPixels.data(), 4, 3).ok; }},
      {"jpeg", "[GetImage]  JPEG color encode:     ",
       [] { return release(encodeJPEG(kPixels.data(), 4, 3), true); }},
      {"color_raw", "[GetImage]  RAW color encode:      ",
       [] { return release(encodeColorRAW(kPixels.data(), 4, 3)); }},
      {"depth_png", "[GetImage]  PNG depth encode:      ",
       [] { return release(encodeDepthPNG(kPixels.data(), 3, 3)); }},
      {"depth_raw", "[GetImage]  RAW depth encode:      ",
       [] { return release(encodeDepthRAW(kPixels.data(), 3, 3)); }},
  };
  return kCases;
}

class Timing : public ::testing::TestWithParam<EncoderCase> {
 protected:
  void TearDown() override { DEBUG = false; }

  std::string run() {
    ::testing::internal::CaptureStdout();
    ok_ = GetParam().encode();
    return ::testing::internal::GetCapturedStdout();
  }

  bool ok_ = false;
};

TEST_P(Timing, SilentWithoutDebug) {
  DEBUG = false;
  EXPECT_EQ(run(), "");
  EXPECT_TRUE(ok_);
}

TEST_P(Timing, OneLineWithLabelAndMillisecondsWithDebug) {
  DEBUG = true;
  const std::string out = run();
  EXPECT_TRUE(ok_);
  // Every label is 35 characters long, so the millisecond values of different encoders line up in
  // the log.
  EXPECT_EQ(std::string(GetParam().label).size(), 35u);
  // Escapes the brackets so the label matches literally; the label's other characters are not
  // regex metacharacters.
  const std::string pattern =
      std::regex_replace(GetParam().label, std::regex(R"([\[\]])"), R"(\$&)");
  // A minus sign is allowed because system_clock can step backwards between the two reads.
  EXPECT_TRUE(std::regex_match(out, std::regex(pattern + "-?[0-9]+ms\n"))) << out;
}

INSTANTIATE_TEST_SUITE_P(Encoders, Timing, ::testing::ValuesIn(encoders()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Timing, NoLineAfterAFailure) {
  DEBUG = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Width 0 is refused before any encoding, so none of the three calls may print a timing line.
  // Standard error is captured only to keep their failure lines out of the test log.
  const bool png = encodeColorPNG(kPixels.data(), 0, 3).ok;
  const bool depth = release(encodeDepthPNG(kPixels.data(), 0, 3));  // refused size
  const bool jpeg = release(encodeJPEG(kPixels.data(), 0, 3), true);
  ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  DEBUG = false;
  EXPECT_FALSE(png || depth || jpeg);
  EXPECT_EQ(out, "");
}

}  // namespace
