#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Big-endian stores of the raw image formats and of PNG files.

namespace base {

inline void StoreBigEndian32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Copies `count` native-endian 16-bit samples to `out` as big-endian ones.
inline void CopySamplesBigEndian(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(out, in, count * 2);
    return;
  }
  std::size_t i = 0;
  // Four samples per step: exchange the bytes inside each 16-bit lane.
  for (; i + 4 <= count; i += 4) {
    std::uint64_t v;
    std::memcpy(&v, in + 2 * i, 8);
    v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v << 8) & 0xFF00FF00FF00FF00ull);
    std::memcpy(out + 2 * i, &v, 8);
  }
  for (; i < count; ++i) {
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = in[2 * i];
  }
}

}  // namespace base
