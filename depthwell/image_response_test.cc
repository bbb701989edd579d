/*
 * Calls every response helper with a size its encoder refuses, and expects INTERNAL with that
 * helper's own text and an unchanged response. Each Refusal binds its size inside a lambda, so one
 * parameterized test body covers all five helpers. The Refusal's name labels the generated test.
 */
#include "depthwell/image_response.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using tamo::component::camera::v1::GetImageResponse;

using Helper = std::function<grpc::Status(GetImageResponse*, const std::uint8_t*)>;

struct Refusal {
  const char* name;
  Helper helper;
  const char* message;
};

// Lets gtest print a failing parameter as its name rather than as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusedSize : public testing::TestWithParam<Refusal> {};

// Each size is one that its encoder refuses before it reads a pixel.
TEST_P(RefusedSize, GivesInternalWithItsTextAndLeavesTheResponseAlone) {
  const Refusal& r = GetParam();
  const std::uint8_t pixels[16] = {};
  GetImageResponse response;
  // Marker values that any write by a failing helper would overwrite.
  response.set_mime_type("before");
  response.set_image("untouched");
  const grpc::Status status = r.helper(&response, pixels);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), r.message);
  EXPECT_EQ(response.mime_type(), "before");
  EXPECT_EQ(response.image(), "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, RefusedSize,
    testing::Values(Refusal{"color_png_zero_width",
                            [](GetImageResponse* r, const std::uint8_t* p) {
                              return encodeColorPNGToResponse(r, p, 0, 1);
                            },
                            "failed to encode color PNG"},
                    Refusal{"jpeg_zero_width",
                            [](GetImageResponse* r, const std::uint8_t* p) {
                              return encodeJPEGToResponse(r, p, 0, 1);
                            },
                            "failed to encode color JPEG"},
                    // 4 bytes per pixel no longer fit in 32 bits.
                    Refusal{"color_raw_payload_beyond_32_bits",
                            [](GetImageResponse* r, const std::uint8_t* p) {
                              // 65536 * 16384 is 2^30 pixels; at 4 bytes each that is 2^32, one
                              // past the largest 32-bit value.
                              return encodeColorRAWToResponse(r, p, 65536, 16384);
                            },
                            "failed to encode color RAW"},
                    Refusal{"depth_png_zero_height",
                            [](GetImageResponse* r, const std::uint8_t* p) {
                              return encodeDepthPNGToResponse(r, p, 1, 0);
                            },
                            "failed to encode depth PNG"},
                    // 2 bytes per sample no longer fit in 64 bits.
                    Refusal{"depth_raw_size_beyond_64_bits",
                            [](GetImageResponse* r, const std::uint8_t* p) {
                              // (2^32 - 1)^2 is 2^64 - 2^33 + 1, which still fits in 64 bits;
                              // doubling it for 2-byte samples does not.
                              return encodeDepthRAWToResponse(r, p, 0xFFFFFFFFu, 0xFFFFFFFFu);
                            },
                            "failed to encode depth RAW"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
