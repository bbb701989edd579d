#pragma once

#include <array>
#include <cstdint>

namespace zsync::rollinghash {

// Weak checksum of a window of N bytes: `a` is the plain byte sum, `b` the sum weighted N for the
// oldest byte down to 1 for the newest, both modulo 65536.
//
// `weight` is N modulo 65536, the weight that the leaving byte loses on a roll. Keeping it instead
// of rolling with 2^shift keeps the rolled value exact for window sizes that are not a power of
// two; `shift` (N rounded up to a power of two) is kept for reference only.
struct RollingHash {
  uint16_t a = 0;
  uint16_t b = 0;
  uint16_t shift = 0;
  uint16_t weight = 1;

  // Inline: these run once per byte of the seed.
  void Reset() {
    a = 0;
    b = 0;
  }
  // Adds byte `c` with weight `len` (taken modulo 65536).
  void Append(uint16_t c, uint16_t len) {
    a = static_cast<uint16_t>(a + c);
    b = static_cast<uint16_t>(b + c * len);
  }
  // Moves the window by one byte: `newC` enters as the newest byte, `oldC` leaves as the oldest.
  void Update(uint16_t newC, uint16_t oldC) {
    a = static_cast<uint16_t>(a + newC - oldC);
    b = static_cast<uint16_t>(b + a - static_cast<uint32_t>(oldC) * weight);
  }
  // Writes a + b * 65536 least significant byte first.
  void PutSum(std::array<uint8_t, 4>& out) const {
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(a >> 8);
    out[2] = static_cast<uint8_t>(b);
    out[3] = static_cast<uint8_t>(b >> 8);
  }
};

// A checksum for a window of 2^shift bytes.
RollingHash NewRollingHash(uint16_t shift);

// A checksum for a window of `windowSize` bytes, of any size.
RollingHash NewRollingHashForWindow(int64_t windowSize);

// Smallest i in 0..31 with 2^i >= size; 0 when there is none.
uint16_t BlockShift(int64_t size);

}  // namespace zsync::rollinghash
