#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fpng::testing {

// A decoded PNG as packed 8-bit RGB.
struct DecodedRgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decoders independent of our encoder; empty on a decoding error.
std::optional<DecodedRgb> decodeRgbWithLibpng(const std::vector<std::uint8_t>& png);
std::optional<DecodedRgb> decodeRgbWithLodepng(const std::vector<std::uint8_t>& png);
std::optional<DecodedRgb> decodeRgbWithSpng(const std::vector<std::uint8_t>& png);

// Inflates a raw deflate stream (no zlib header) with zlib; empty on an error, on
// trailing bytes or when the stream does not end.
std::optional<std::vector<std::uint8_t>> inflateWithZlib(const std::vector<std::uint8_t>& deflate);

}  // namespace fpng::testing
