/*
 * Builds rolling checksums for windows of 2^shift or of any size, and rounds sizes up to a power
 * of two.
 */
#include "zsync/rollinghash/rolling_hash.h"

namespace zsync::rollinghash {

RollingHash NewRollingHash(uint16_t shift) {
  RollingHash h;
  h.shift = shift;
  // The guard keeps 1u << shift from being undefined at 32 and beyond; from 16 on the weight is 0
  // modulo 65536 anyway.
  h.weight = shift >= 16 ? 0 : static_cast<uint16_t>(1u << shift);
  return h;
}

RollingHash NewRollingHashForWindow(int64_t windowSize) {
  RollingHash h;
  h.shift = BlockShift(windowSize);
  h.weight = static_cast<uint16_t>(static_cast<uint64_t>(windowSize));
  return h;
}

uint16_t BlockShift(int64_t size) {
  for (uint16_t i = 0; i < 32; ++i) {
    if ((int64_t{1} << i) >= size) return i;
  }
  return 0;
}

}  // namespace zsync::rollinghash
