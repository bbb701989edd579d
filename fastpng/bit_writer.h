#pragma once

#include <cstdint>
#include <cstring>

namespace fpng::detail {

// Writes deflate's least-significant-bit-first bit stream. Every Put stores a
// whole 64-bit word, so the destination needs 8 bytes of slack past the data.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  // At most 56 bits per call.
  void Put(std::uint64_t value, int count) {
    Append(value, count);
    Flush();
  }

  // Adds bits without writing them out; at most 56 bits between flushes.
  void Append(std::uint64_t value, int count) {
    bits_ |= value << used_;
    used_ += count;
  }

  // Writes out the whole bytes gathered so far.
  void Flush() {
    std::memcpy(out_, &bits_, sizeof bits_);
    const int whole = used_ & ~7;
    out_ += whole >> 3;
    bits_ >>= whole;
    used_ &= 7;
  }

  // Pads with zero bits to the next byte boundary.
  void AlignToByte() {
    if (used_ != 0) Put(0, 8 - used_);
  }

  // Appends bytes; the stream must be byte-aligned.
  void PutBytes(const std::uint8_t* data, std::size_t size) {
    std::memcpy(out_, data, size);
    out_ += size;
  }

  // Position of the next whole byte; valid after AlignToByte().
  std::uint8_t* Position() const { return out_; }

 private:
  std::uint8_t* out_;
  std::uint64_t bits_ = 0;
  int used_ = 0;
};

}  // namespace fpng::detail
