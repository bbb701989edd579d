#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/io.h"
#include "zsync/hasedbuffer/ring_buffer.h"
#include "zsync/rollinghash/rolling_hash.h"

namespace zsync::hasedbuffer {

// A window of one block over an input, with the weak checksum of its bytes kept up to date as it
// moves one byte at a time. Owned and used by one search worker only.
class HashedRingBuffer {
 public:
  explicit HashedRingBuffer(int64_t size);

  // Loads a whole new window from `input`; missing bytes at the end of input become zeros, which
  // count in both checksums. Returns the bytes taken and the input's failure, if any.
  base::IoCount ReadFull(base::Reader& input);

  struct ByteRead {
    uint8_t byte = 0;  // the byte that entered; 0 when none did
    base::Status status;
  };
  // Moves the window forward by one byte. Past the end of input the window shrinks while the weak
  // checksum rolls as if a zero byte had entered.
  ByteRead ReadByte(base::Reader& input);
  // As ReadByte for a byte `c` that the caller took from the input itself. Precondition: the
  // window is full.
  void RollByte(uint8_t c) { hash_.Update(c, rBuf_.Rotate(c)); }
  bool Full() const { return rBuf_.Free() == 0; }

  std::array<uint8_t, 4> RollingSum() const {
    std::array<uint8_t, 4> sum;
    hash_.PutSum(sum);
    return sum;
  }
  // MD4 of the bytes held, oldest first.
  std::array<uint8_t, 16> CheckSum() const;

  const rollinghash::RollingHash& hash() const { return hash_; }
  const RingBuffer& ring() const { return rBuf_; }

 private:
  rollinghash::RollingHash hash_;
  RingBuffer rBuf_;
};

std::unique_ptr<HashedRingBuffer> NewHashedBuffer(int64_t size);

}  // namespace zsync::hasedbuffer
