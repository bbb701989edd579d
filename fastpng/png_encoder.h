#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fpng::detail {

// Largest data length of one PNG chunk.
inline constexpr std::size_t kMaxChunkData = 0x7FFFFFFF;

// Encodes packed 8-bit RGB (w, h >= 1) as a PNG into `out`. The zlib stream is
// split into IDAT chunks of at most `maxIdatData` bytes.
void EncodeRgbPng(const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h,
                  std::vector<std::uint8_t>& out, std::size_t maxIdatData = kMaxChunkData);

}  // namespace fpng::detail
