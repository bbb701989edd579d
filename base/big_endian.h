#pragma once

#include <cstddef>
#include <cstdint>

// Big-endian stores of the raw image formats and of PNG files.

namespace base {

inline void StoreBigEndian32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Copies `count` native-endian 16-bit samples to `out` as big-endian ones. `in` and `out`
// need no alignment and must not overlap.
void CopySamplesBigEndian(const std::uint8_t* in, std::size_t count, std::uint8_t* out);

// The variant for machines without a byte-shuffle instruction; CopySamplesBigEndian
// picks the fastest one the machine has.
void CopySamplesBigEndianPortable(const std::uint8_t* in, std::size_t count, std::uint8_t* out);

}  // namespace base
