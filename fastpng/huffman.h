#pragma once

#include <cstdint>

namespace fpng::detail {

// Code lengths of an optimal prefix code for `freq`, limited to `maxBits`.
// Symbols with frequency 0 get length 0. With two or more used symbols the code
// is complete (its Kraft sum is exactly 1), which every inflater accepts.
// Precondition: n <= 2^maxBits.
void BuildCodeLengths(const std::uint32_t* freq, int n, int maxBits, std::uint8_t* lengths);

// Canonical deflate codes for `lengths`, bit-reversed so that they can be written
// least-significant bit first.
void BuildCanonicalCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes);

}  // namespace fpng::detail
