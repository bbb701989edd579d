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

  void Reset();
  // Adds byte `c` with weight `len` (taken modulo 65536).
  void Append(uint16_t c, uint16_t len);
  // Moves the window by one byte: `newC` enters as the newest byte, `oldC` leaves as the oldest.
  void Update(uint16_t newC, uint16_t oldC);
  // Writes a + b * 65536 least significant byte first.
  void PutSum(std::array<uint8_t, 4>& out) const;
};

// A checksum for a window of 2^shift bytes.
RollingHash NewRollingHash(uint16_t shift);

// A checksum for a window of `windowSize` bytes, of any size.
RollingHash NewRollingHashForWindow(int64_t windowSize);

// Smallest i in 0..31 with 2^i >= size; 0 when there is none.
uint16_t BlockShift(int64_t size);

}  // namespace zsync::rollinghash
