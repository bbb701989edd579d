/*
 * Keeps a block-sized RingBuffer and its RollingHash in step. ReadFull loads a window and computes
 * both sums from scratch. ReadByte slides the window by one byte and rolls the hash with the byte
 * that left and the byte that entered. CheckSum takes the MD4 of the held bytes in order.
 */
#include "zsync/hasedbuffer/hashed_ring_buffer.h"

#include <nettle/md4.h>

namespace zsync::hasedbuffer {

HashedRingBuffer::HashedRingBuffer(int64_t size)
    : hash_(rollinghash::NewRollingHashForWindow(size)), rBuf_(size) {}

base::IoCount HashedRingBuffer::ReadFull(base::Reader& input) {
  rBuf_.Reset();
  hash_.Reset();
  base::IoCount taken = rBuf_.Fill(input);
  rBuf_.FillZeros(rBuf_.Free());
  // Weights count down from the window size; only their value modulo 65536 matters, so the
  // sums are kept in 32 bits and cut to 16 at the end.
  uint32_t weight = static_cast<uint32_t>(static_cast<uint64_t>(rBuf_.Cap()));
  uint32_t a = 0, b = 0;
  rBuf_.ForEach([&](uint8_t c) {
    a += c;
    // For the window 1, 2, 3, 4, the weights 4, 3, 2, 1 give b = 4 + 6 + 6 + 4 = 20 and a = 10.
    b += c * weight--;
  });
  hash_.a = static_cast<uint16_t>(a);
  hash_.b = static_cast<uint16_t>(b);
  return taken;
}

HashedRingBuffer::ByteRead HashedRingBuffer::ReadByte(base::Reader& input) {
  uint8_t evicted = 0;
  if (rBuf_.Len() > 0) {
    evicted = rBuf_.Oldest();
    rBuf_.DropOldest();
  }
  base::IoCount r = rBuf_.Fill(input);
  if (r.count > 0) {
    uint8_t newChar = rBuf_.Newest();
    hash_.Update(newChar, evicted);
    return {newChar, std::move(r.status)};
  }
  // Past the end of input the ring shrinks, but the hash rolls a zero in, so the weak sum still
  // covers a full window.
  hash_.Update(0, evicted);
  return {0, std::move(r.status)};
}

std::array<uint8_t, 16> HashedRingBuffer::CheckSum() const {
  md4_ctx ctx;
  md4_init(&ctx);
  auto [first, second] = rBuf_.Spans();
  md4_update(&ctx, first.size(), first.data());
  md4_update(&ctx, second.size(), second.data());
  std::array<uint8_t, 16> digest;
  md4_digest(&ctx, digest.size(), digest.data());
  return digest;
}

std::unique_ptr<HashedRingBuffer> NewHashedBuffer(int64_t size) {
  return std::make_unique<HashedRingBuffer>(size);
}

}  // namespace zsync::hasedbuffer
