#include "zsync/rollinghash/rolling_hash.h"

namespace zsync::rollinghash {

void RollingHash::Reset() {
  a = 0;
  b = 0;
}

void RollingHash::Append(uint16_t c, uint16_t len) {
  a = static_cast<uint16_t>(a + c);
  b = static_cast<uint16_t>(b + c * len);
}

void RollingHash::Update(uint16_t newC, uint16_t oldC) {
  a = static_cast<uint16_t>(a + newC - oldC);
  b = static_cast<uint16_t>(b + a - static_cast<uint32_t>(oldC) * weight);
}

void RollingHash::PutSum(std::array<uint8_t, 4>& out) const {
  out[0] = static_cast<uint8_t>(a);
  out[1] = static_cast<uint8_t>(a >> 8);
  out[2] = static_cast<uint8_t>(b);
  out[3] = static_cast<uint8_t>(b >> 8);
}

RollingHash NewRollingHash(uint16_t shift) {
  RollingHash h;
  h.shift = shift;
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
