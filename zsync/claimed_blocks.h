#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace zsync {

// One bit per block record of the new file, set by the first search worker that hands that
// block over. Repeated content (zero padding) matches every copy of itself; without the bits each
// of Z equal blocks in the seed would hand over all Z places again. Any number of threads.
class ClaimedBlocks {
 public:
  explicit ClaimedBlocks(int64_t blocks)
      : words_(static_cast<size_t>(blocks > 0 ? (blocks + 63) / 64 : 0)) {}

  // True for the first caller with `block`. A block beyond the count is never recorded, so
  // always true.
  bool Claim(uint64_t block) {
    if (block / 64 >= words_.size()) return true;
    std::atomic<uint64_t>& word = words_[block / 64];
    uint64_t bit = uint64_t{1} << (block % 64);
    // A plain load first: once claimed, a block is only read, and the line is not contended.
    if (word.load(std::memory_order_relaxed) & bit) return false;
    return (word.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
  }

 private:
  std::vector<std::atomic<uint64_t>> words_;
};

}  // namespace zsync
