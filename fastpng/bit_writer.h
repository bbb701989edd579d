#pragma once

#include <cstdint>
#include <cstring>

namespace fpng::detail {

// Writes deflate's least-significant-bit-first bit stream. Every put stores a
// whole 64-bit word, so the destination needs 8 bytes of slack past the data.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  // At most 56 bits per call.
  void put(std::uint64_t value, int count) {
    append(value, count);
    flush();
  }

  // Adds bits without writing them out; at most 56 bits between flushes.
  void append(std::uint64_t value, int count) {
    bits_ |= value << used_;
    used_ += count;
  }

  // Writes out the whole bytes gathered so far.
  void flush() {
    std::memcpy(out_, &bits_, sizeof bits_);
    const int whole = used_ & ~7;
    out_ += whole >> 3;
    bits_ >>= whole;
    used_ &= 7;
  }

  // Pads with zero bits to the next byte boundary.
  void alignToByte() {
    if (used_ != 0) put(0, 8 - used_);
  }

  // Appends bytes; the stream must be byte-aligned.
  void putBytes(const std::uint8_t* data, std::size_t size) {
    std::memcpy(out_, data, size);
    out_ += size;
  }

  // Position of the next whole byte; valid after alignToByte().
  std::uint8_t* position() const { return out_; }

 private:
  std::uint8_t* out_;
  std::uint64_t bits_ = 0;
  int used_ = 0;
};

}  // namespace fpng::detail
