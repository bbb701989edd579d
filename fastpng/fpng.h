#pragma once

#include <cstdint>
#include <vector>

// Our fast lossless PNG encoder for 8-bit RGB frames: one pass, a fixed filter
// per row and a run/literal deflate coder with a Huffman table per block.
namespace fpng {

// One-time set-up, kept for the calling convention; the encoder's tables are
// built at compile time, so it does nothing and may be called any number of times.
void fpng_init();

// Encodes a packed 8-bit image of `channels` channels (only 3, RGB, is
// supported) into a complete PNG file in `out`, replacing its content.
// Accepts sides of 1 to 16,777,216 pixels with w * h below 2^32. `flags` selects
// no option; every value encodes the same way. Returns false, leaving `out`
// empty, for an unsupported image. Thread-safe: no shared state.
bool fpng_encode_image_to_memory(const void* image, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t channels, std::vector<std::uint8_t>& out,
                                 std::uint32_t flags = 0);

}  // namespace fpng
