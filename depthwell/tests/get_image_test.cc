// GetImage end to end: the real depthwell on the simulated camera, a real gRPC client.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "depthwell/tests/client_calls.h"
#include "depthwell/tests/depthwell_process.h"
#include "depthwell/tests/image_decoding.h"
#include "depthwell/tests/simulated_scene.h"
#include "testsupport/subprocess.h"

namespace depthwell_test {
namespace {

using namespace std::chrono_literals;

// The debug line written for each GetImage request; the padding is part of the match, and the
// request's duration follows it.
constexpr const char* kTotalLine = "[GetImage]  total:           ";

// Colour 640x360 and depth 640x480: depth aligned to colour comes out at the colour size.
class GetImageBothStreams : public ::testing::Test {
 protected:
  // A server that did not start fails SetUp fatally, and the test body is skipped.
  void SetUp() override { ASSERT_TRUE(server_.started()); }
  // Checked after every test, so a sanitizer report caused by any request fails the test that made
  // it.
  void TearDown() override { EXPECT_EQ(server_.sanitizerReports(), ""); }
  // --debug turns on both the per-request total lines and the frame loop's "could not get frames"
  // report that the tests wait for.
  DepthwellProcess server_{{"640", "360", "640", "480", "--debug"}};
};

enum class Decoded { kRgbPng, kJpeg, kRgba, kDepthPng, kDepthRaw, kNothing };

TEST_F(GetImageBothStreams, AnswersEachMimeTypeInItsFormat) {
  struct Case {
    const char* name;
    const char* mime;
    const char* answeredMime;
    Decoded format;
  };
  // The table shows that MIME types match exactly and case-sensitively. For colour, anything else
  // falls back to JPEG; for depth, to PNG. An unknown or differently cased camera name is still
  // answered OK, but with an empty response.
  const Case cases[] = {
      {"color", "image/png", "image/png", Decoded::kRgbPng},
      {"color", "image/png+lazy", "image/png", Decoded::kRgbPng},
      {"color", "image/jpeg", "image/jpeg", Decoded::kJpeg},
      {"color", "", "image/jpeg", Decoded::kJpeg},
      {"color", "image/vnd.tamo.dep", "image/jpeg", Decoded::kJpeg},
      {"color", "IMAGE/PNG", "image/jpeg", Decoded::kJpeg},
      {"color", "image/vnd.tamo.rgba", "image/vnd.tamo.rgba", Decoded::kRgba},
      {"depth", "image/png", "image/png", Decoded::kDepthPng},
      {"depth", "", "image/png", Decoded::kDepthPng},
      {"depth", "image/jpeg", "image/png", Decoded::kDepthPng},
      {"depth", "image/vnd.tamo.rgba", "image/png", Decoded::kDepthPng},
      {"depth", "image/vnd.tamo.dep", "image/vnd.tamo.dep", Decoded::kDepthRaw},
      {"Color", "image/png", "", Decoded::kNothing},
      {"DEPTH", "image/vnd.tamo.dep", "", Decoded::kNothing},
      {"", "", "", Decoded::kNothing},
      {"infrared", "image/png", "", Decoded::kNothing},
  };
  auto channel = server_.channel();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " as \"" + c.mime + "\"");
    ImageAnswer a = getImage(channel, c.name, c.mime);
    // Every case, unknown names included, must succeed at the gRPC level.
    ASSERT_TRUE(a.status.ok()) << a.status.error_code() << " " << a.status.error_message();
    EXPECT_EQ(a.response.mime_type(), c.answeredMime);
    const std::string& bytes = a.response.image();
    switch (c.format) {
      case Decoded::kRgbPng:
      case Decoded::kRgba: {
        auto img = c.format == Decoded::kRgbPng ? decodeRgbPng(bytes) : decodeRgbaRaw(bytes);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, 640u);
        EXPECT_EQ(img->height, 360u);
        EXPECT_EQ(colorSceneMismatch(*img), "");
        break;
      }
      case Decoded::kJpeg: {
        auto img = decodeJpeg(bytes);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, 640u);
        EXPECT_EQ(img->height, 360u);
        break;
      }
      case Decoded::kDepthPng:
      case Decoded::kDepthRaw: {
        auto img = c.format == Decoded::kDepthPng ? decodeDepthPng(bytes) : decodeDepthRaw(bytes);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, 640u);
        // Depth is aligned to colour here, so it also has the colour size, 640x360, and not its
        // own 640x480.
        EXPECT_EQ(img->height, 360u);
        EXPECT_EQ(alignedDepthMismatch(*img), "");
        break;
      }
      case Decoded::kNothing:
        // A size of 0 means no field is set: neither mime type nor image.
        EXPECT_EQ(a.response.ByteSizeLong(), 0u);
        break;
    }
  }
}

// With the camera stalled every request sees the same frame set, so the formats can be
// compared with each other: lossless ones exactly, JPEG closely.
TEST_F(GetImageBothStreams, FormatsOfOneFrameSetAgree) {
  auto channel = server_.channel();
  // The stall command stops the simulated camera from delivering frames.
  server_.control("stall");
  // The frame loop reports a wait without frames (with --debug): from then on nothing new is
  // published.
  ASSERT_TRUE(server_.process().WaitForErrCount("could not get frames", 1, 30s))
      << server_.process().err();

  auto raw = decodeRgbaRaw(getImage(channel, "color", "image/vnd.tamo.rgba").response.image());
  auto png = decodeRgbPng(getImage(channel, "color", "image/png").response.image());
  auto jpeg = decodeJpeg(getImage(channel, "color", "image/jpeg").response.image());
  ASSERT_TRUE(raw && png && jpeg);
  // PNG is lossless and both decoders give three bytes per pixel, so the two must match byte for
  // byte.
  EXPECT_EQ(png->rgb, raw->rgb);
  ASSERT_EQ(jpeg->rgb.size(), raw->rgb.size());
  // Mean error of the red and green ramps, which JPEG keeps well; swapped or shifted
  // channels would be far off.
  double error = 0;
  size_t count = 0;
  // i steps from pixel to pixel in RGB triples, and c covers red and green only; blue is left out.
  for (size_t i = 0; i < raw->rgb.size(); i += 3) {
    for (int c = 0; c < 2; ++c) {
      error += std::abs(int(jpeg->rgb[i + c]) - int(raw->rgb[i + c]));
      ++count;
    }
  }
  // The mean absolute difference must stay below 12 out of 255 per channel value.
  EXPECT_LT(error / double(count), 12.0);

  auto depthRaw = decodeDepthRaw(getImage(channel, "depth", "image/vnd.tamo.dep").response.image());
  auto depthPng = decodeDepthPng(getImage(channel, "depth", "image/png").response.image());
  ASSERT_TRUE(depthRaw && depthPng);
  // Depth PNG keeps the millimetre values exactly, so it must equal the raw answer.
  EXPECT_EQ(depthPng->mm, depthRaw->mm);
  EXPECT_EQ(alignedDepthMismatch(*depthRaw), "");
}

TEST_F(GetImageBothStreams, DebugTotalLineForEveryServedName) {
  auto channel = server_.channel();
  // "other" is an unknown name, yet it still gets a total line, so three requests must yield three
  // lines.
  for (const char* name : {"color", "depth", "other"})
    ASSERT_TRUE(getImage(channel, name, "").status.ok());
  // Not flushed by the server: it shows when the buffered output reaches the pipe.
  EXPECT_TRUE(server_.process().WaitForOutCount(kTotalLine, 3, 30s))
      << server_.process().out().substr(0, 2000);
  const std::string out = server_.process().out();
  const auto at = out.find(kTotalLine);
  ASSERT_NE(at, std::string::npos);
  const auto end = out.find('\n', at);
  // The value runs from the end of the padding to the end of the line, for example "12ms".
  const std::string value =
      out.substr(at + std::strlen(kTotalLine), end - at - std::strlen(kTotalLine));
  // The value must be digits followed by "ms": the first non-digit must sit at size()-2, with at
  // least one digit before it. "12ms" passes; "ms" fails on size and "1.5ms" on the dot.
  EXPECT_TRUE(value.size() > 2 && value.ends_with("ms") &&
              value.find_first_not_of("0123456789") == value.size() - 2)
      << value;
}

// Depth alone is not aligned: it keeps the depth stream's size and the scene's exact values.
class GetImageDepthOnly : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()); }
  void TearDown() override { EXPECT_EQ(server_.sanitizerReports(), ""); }
  // With colour disabled, depth is not aligned and keeps its own 640x480.
  DepthwellProcess server_{{"0", "0", "640", "480", "--disable-color", "--debug"}};
};

TEST_F(GetImageDepthOnly, DepthMatchesTheScene) {
  auto channel = server_.channel();
  for (const char* mime : {"image/vnd.tamo.dep", "image/png"}) {
    SCOPED_TRACE(mime);
    ImageAnswer a = getImage(channel, "depth", mime);
    ASSERT_TRUE(a.status.ok()) << a.status.error_message();
    // The MIME type picks the decoder: PNG for "image/png", the raw depth format otherwise.
    auto img = std::string(mime) == "image/png" ? decodeDepthPng(a.response.image())
                                                : decodeDepthRaw(a.response.image());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 640u);
    EXPECT_EQ(img->height, 480u);
    EXPECT_EQ(depthSceneMismatch(*img), "");
  }
}

TEST_F(GetImageDepthOnly, DisabledColorIsRefusedWithoutTotalLine) {
  auto channel = server_.channel();
  for (const char* mime : {"image/png", "image/jpeg", "", "image/vnd.tamo.rgba"}) {
    ImageAnswer a = getImage(channel, "color", mime);
    // Every MIME type, empty included, is refused before any format choice.
    EXPECT_EQ(a.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << mime;
    EXPECT_EQ(a.status.error_message(), "color disabled");
    EXPECT_EQ(a.response.ByteSizeLong(), 0u);
  }
  // The first total line to reach the output must be that of this marker request.
  ASSERT_TRUE(getImage(channel, "other", "").status.ok());
  ASSERT_TRUE(server_.process().WaitForOutCount(kTotalLine, 1, 30s));
  EXPECT_EQ(testsupport::CountOf(server_.process().out(), kTotalLine), 1u);
}

class GetImageColorOnly : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()); }
  void TearDown() override { EXPECT_EQ(server_.sanitizerReports(), ""); }
  // Colour at 320x240 with depth turned off.
  DepthwellProcess server_{{"320", "240", "0", "0", "--disable-depth"}};
};

TEST_F(GetImageColorOnly, DisabledDepthIsRefusedAndColorServed) {
  auto channel = server_.channel();
  // Even the raw depth type and an empty MIME type are refused with the same message.
  for (const char* mime : {"image/png", "image/vnd.tamo.dep", ""}) {
    ImageAnswer a = getImage(channel, "depth", mime);
    EXPECT_EQ(a.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << mime;
    EXPECT_EQ(a.status.error_message(), "depth disabled");
  }
  // Colour is still served at its configured size while depth is off.
  ImageAnswer a = getImage(channel, "color", "image/vnd.tamo.rgba");
  ASSERT_TRUE(a.status.ok());
  auto img = decodeRgbaRaw(a.response.image());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 320u);
  EXPECT_EQ(img->height, 240u);
  EXPECT_EQ(colorSceneMismatch(*img), "");
}

}  // namespace
}  // namespace depthwell_test
