#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace zsync::chunks {

// The strong bytes of one block record (at most 16), stored in the record itself: a control
// file has one record per block, and a heap array each would cost more than the bytes.
class StrongBytes {
 public:
  static constexpr size_t kCapacity = 16;
  using value_type = uint8_t;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;

  StrongBytes() = default;
  StrongBytes(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
  StrongBytes(const std::vector<uint8_t>& bytes) {
    assign(bytes.begin(), bytes.end());
  }  // NOLINT: implicit, as the byte list it replaces

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* begin() { return bytes_.data(); }
  uint8_t* end() { return bytes_.data() + size_; }
  const uint8_t* begin() const { return bytes_.data(); }
  const uint8_t* end() const { return bytes_.data() + size_; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }

  // Sizes beyond the capacity are cut to it; new bytes are zero.
  void resize(size_t n) {
    n = std::min(n, kCapacity);
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(size_, n)),
              bytes_.end(), uint8_t{0});
    size_ = static_cast<uint8_t>(n);
  }
  // Keeps at most the first kCapacity bytes of [first, last).
  template <typename It>
  void assign(It first, It last) {
    size_t n = 0;
    bytes_.fill(0);
    for (; first != last && n < kCapacity; ++first) bytes_[n++] = static_cast<uint8_t>(*first);
    size_ = static_cast<uint8_t>(n);
  }

  friend bool operator==(const StrongBytes& a, const StrongBytes& b) {
    return std::ranges::equal(a, b);
  }
  friend bool operator==(const StrongBytes& a, const std::vector<uint8_t>& b) {
    return std::ranges::equal(a, b);
  }

 private:
  std::array<uint8_t, kCapacity> bytes_{};
  uint8_t size_ = 0;
};

// One block record of a control file.
struct ChunkChecksum {
  uint64_t ChunkOffset = 0;  // block number in the new file, not a byte offset
  // The stored weak bytes, first stored byte as the most significant byte of a little-endian
  // 32-bit value; the bytes below the stored width are zero.
  std::array<uint8_t, 4> WeakChecksum{};
  StrongBytes StrongChecksum;  // the stored strong bytes, as read
};

// The block-record section ended inside a record, or could not be read.
const base::Error& ErrPartialChecksum();

// Maps the stored weak bytes (1 to 4) to the 4-byte internal form: stored byte i goes to 3 - i.
std::array<uint8_t, 4> TransformToInternalRepresentation(std::span<const uint8_t> inWeakBuffer);

// Reads records of weakHashSize + strongHashSize bytes until the end of `r`. Sizes outside
// 1..4 and 1..16 are refused, since a record must take bytes from the stream.
base::Result<std::vector<ChunkChecksum>> LoadChecksumsFromReaderLegacy(base::Reader& r,
                                                                       int64_t weakHashSize,
                                                                       int64_t strongHashSize);

}  // namespace zsync::chunks
