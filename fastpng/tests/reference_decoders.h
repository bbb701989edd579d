#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fpng::tests {

// A decoded PNG as packed 8-bit RGB.
struct DecodedRgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decoders independent of our encoder; empty on a decoding error.
std::optional<DecodedRgb> DecodeRgbWithLibpng(const std::vector<std::uint8_t>& png);
std::optional<DecodedRgb> DecodeRgbWithLodepng(const std::vector<std::uint8_t>& png);
std::optional<DecodedRgb> DecodeRgbWithSpng(const std::vector<std::uint8_t>& png);

// Inflates a raw deflate stream (no zlib header) with zlib; empty on an error, on
// trailing bytes or when the stream does not end.
std::optional<std::vector<std::uint8_t>> InflateWithZlib(const std::vector<std::uint8_t>& deflate);

}  // namespace fpng::tests
