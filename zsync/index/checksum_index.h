#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zsync/chunks/chunk_checksum.h"

namespace zsync::index {

// All block records of one weak key, in ascending order of strong checksum once indexed.
struct StrongChecksumList {
  std::vector<chunks::ChunkChecksum> records;

  size_t Len() const { return records.size(); }

  // -1, 0 or +1 over the common prefix of `a` and `b`, as unsigned bytes.
  static int CompareStrongChecksums(std::span<const uint8_t> a, std::span<const uint8_t> b);

  // The run of records whose strong bytes equal the first S bytes of `strong`; possibly empty.
  // A view into this list.
  std::span<const chunks::ChunkChecksum> FindStrongChecksum(std::span<const uint8_t> strong) const;
};

// The block records indexed by weak key. Built once by MakeChecksumIndex and read-only after
// that, so any number of threads may look up at the same time without a lock.
class ChecksumIndex {
 public:
  ChecksumIndex(int64_t blockCount, uint64_t weakChecksumSize)
      : BlockCount(blockCount), WeakChecksumSize(weakChecksumSize) {}

  // `chk` is a window's rolling checksum as 4 little-endian bytes; its bytes below the stored
  // weak width are cleared in place. Returns the list of that key, or nullptr.
  // Inline up to the filter: the block search asks once per byte of the seed, and most answers
  // are no.
  const StrongChecksumList* FindWeakChecksum2(std::span<uint8_t, 4> chk) const {
    // Clear the bytes below the stored width.
    if (WeakChecksumSize < chk.size()) {
      for (size_t i = 0; i < chk.size() - WeakChecksumSize; ++i) chk[i] = 0;
    }
    uint32_t key = static_cast<uint32_t>(chk[0]) | static_cast<uint32_t>(chk[1]) << 8 |
                   static_cast<uint32_t>(chk[2]) << 16 | static_cast<uint32_t>(chk[3]) << 24;
    if (!weakKeyFilter_.empty() && !filterMayHave(key)) return nullptr;
    return findWeakKey(key);
  }

  // The records of `weak` whose strong checksum matches the digest `chk`; empty when none.
  std::span<const chunks::ChunkChecksum> FindStrongChecksum2(std::span<const uint8_t> chk,
                                                             const StrongChecksumList* weak) const;

  const int64_t BlockCount;
  const uint64_t WeakChecksumSize;

 private:
  friend std::shared_ptr<const ChecksumIndex> MakeChecksumIndex(
      std::vector<chunks::ChunkChecksum> checksums, uint64_t weakChecksumSize);

  using Table = std::unordered_map<uint32_t, StrongChecksumList>;
  // Table t holds the keys whose least significant byte is t; absent until its first key.
  std::array<std::unique_ptr<Table>, 256> weakChecksumLookup_;

  const StrongChecksumList* findWeakKey(uint32_t key) const;

  // Two bits per weak key, at hashed places within one hashed word: most windows of a seed match
  // no key, and this answers them from a small array that stays in cache instead of probing the
  // hash tables, with one memory access.
  std::vector<uint64_t> weakKeyFilter_;
  int filterBits_ = 16;
  struct FilterPlace {
    size_t word;
    uint64_t bits;
  };
  FilterPlace filterPlaceOf(uint32_t key) const {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    size_t word = static_cast<size_t>(h >> (64 - (filterBits_ - 6)));
    uint64_t bits = uint64_t{1} << (h >> 8 & 63) | uint64_t{1} << (h >> 14 & 63);
    return {word, bits};
  }
  bool filterMayHave(uint32_t key) const {
    FilterPlace p = filterPlaceOf(key);
    return (weakKeyFilter_[p.word] & p.bits) == p.bits;
  }
};

// Indexes `checksums` (given in file order) for a stored weak width of `weakChecksumSize` bytes.
std::shared_ptr<const ChecksumIndex> MakeChecksumIndex(std::vector<chunks::ChunkChecksum> checksums,
                                                       uint64_t weakChecksumSize);

}  // namespace zsync::index
