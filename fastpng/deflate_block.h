#pragma once

#include <cstddef>
#include <cstdint>

#include "fastpng/bit_writer.h"

namespace fpng::detail {

// Bytes that must be readable past the end of a block handed to WriteDeflateBlock.
inline constexpr std::size_t kBlockSlack = 8;

// Writes `data[0, size)` as deflate blocks: literals plus runs of one repeated
// byte (matches at distance 1), coded with a Huffman table made for this block,
// or stored when that would be smaller. When `hasPrevious` is true, data[-1] is
// the stream's previous byte and runs may continue it. `final` marks the last
// block of the stream. Precondition: size > 0.
void WriteDeflateBlock(BitWriter& out, const std::uint8_t* data, std::size_t size, bool hasPrevious,
                       bool final);

// Upper bound of the bytes WriteDeflateBlock produces for `size` input bytes
// (it never writes more than a stored block would need).
std::size_t DeflateBlockBound(std::size_t size);

}  // namespace fpng::detail
