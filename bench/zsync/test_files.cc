/*
 * Writes benchmark files whose bytes depend only on a seed per block, so the same inputs always
 * give the same files. GenerateFilePair picks the changed blocks and the insertion points up
 * front, then writes the old and new versions block by block side by side. GenerateUnrelatedFile
 * uses seeds that no pair uses.
 */
#include "bench/zsync/test_files.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

namespace zsync::bench {
namespace {

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Pseudo-random bytes that depend only on `seed`.
void FillBlock(std::vector<char>& block, uint64_t seed) {
  uint64_t state = seed * 0x2545F4914F6CDD1Dull + 1;
  // Each 64-bit value fills 8 bytes, low byte first. A block of 4100 bytes ends with 4 bytes taken
  // from its last value.
  for (size_t i = 0; i < block.size(); i += 8) {
    uint64_t v = SplitMix(state);
    for (size_t k = 0; k < 8 && i + k < block.size(); ++k)
      block[i + k] = static_cast<char>(v >> (8 * k));
  }
}

std::ofstream OpenOut(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  return out;
}

}  // namespace

FilePair GenerateFilePair(const std::string& dir, const FilePairOptions& options) {
  FilePair pair{dir + "/old.bin", dir + "/new.bin", 0};
  // Rounds up: a size of 10000 with 4096-byte blocks gives 3 blocks, the last holding 1808 bytes.
  int64_t blocks = (options.size + options.blockSize - 1) / options.blockSize;
  int64_t changedBlocks =
      static_cast<int64_t>(static_cast<double>(blocks) * options.changedPercent / 100.0);
  // 65536 blocks at 1% gives 655 changed blocks, then 655 / 8 = 81 runs. There is always at least
  // 1 run.
  int64_t runs = std::max<int64_t>(1, changedBlocks / options.changedRun);

  // Runs and insertions at evenly spread places, jittered so that they do not line up.
  uint64_t rng = 12345;
  std::set<int64_t> changed;
  for (int64_t r = 0; r < runs; ++r) {
    // Each run starts at its even share plus a jitter of 0 to 15, so runs can overlap and merge in
    // the set. Blocks past the end are dropped.
    int64_t start = (r * blocks) / runs + static_cast<int64_t>(SplitMix(rng) % 16);
    for (int64_t k = 0; k < options.changedRun && start + k < blocks; ++k)
      changed.insert(start + k);
  }
  std::set<int64_t> insertAfter;
  for (int i = 0; i < options.insertions; ++i) {
    // Each insertion sits in the middle of its share, plus 3. With 4 insertions over 65536 blocks,
    // they follow blocks 8195, 24579, 40963 and 57347.
    insertAfter.insert(((2 * i + 1) * blocks) / (2 * options.insertions) + 3);
  }

  std::ofstream oldOut = OpenOut(pair.oldPath);
  std::ofstream newOut = OpenOut(pair.newPath);
  std::vector<char> block(static_cast<size_t>(options.blockSize));
  std::vector<char> inserted(static_cast<size_t>(options.insertionSize));
  const int64_t padFirst = blocks / 2;
  // With 256 MiB and 64 MiB of padding in 4096-byte blocks, blocks 32768 to 49151 are zeros.
  const int64_t padEnd = padFirst + options.zeroPadding / options.blockSize;
  for (int64_t b = 0; b < blocks; ++b) {
    int64_t n = std::min(options.blockSize, options.size - b * options.blockSize);
    if (b >= padFirst && b < padEnd) {
      std::fill(block.begin(), block.end(), 0);
    } else {
      FillBlock(block, static_cast<uint64_t>(b));
    }
    oldOut.write(block.data(), n);
    // The old bytes are written first because the buffer is reused. The new seed differs from the
    // old one, and it replaces padding zeros too.
    if (changed.count(b)) FillBlock(block, static_cast<uint64_t>(b) + (uint64_t{1} << 40));
    newOut.write(block.data(), n);
    pair.newSize += n;
    // Inserted bytes appear only in the new file and shift every later block off its old
    // alignment.
    if (insertAfter.count(b)) {
      FillBlock(inserted, static_cast<uint64_t>(b) + (uint64_t{1} << 41));
      newOut.write(inserted.data(), options.insertionSize);
      pair.newSize += options.insertionSize;
    }
  }
  // Checking the flush turns a failed write into an exception instead of a short file.
  if (!oldOut.flush() || !newOut.flush())
    throw std::runtime_error("cannot write the generated files");
  return pair;
}

void GenerateUnrelatedFile(const std::string& path, int64_t size) {
  std::ofstream out = OpenOut(path);
  std::vector<char> block(1 << 20);
  for (int64_t at = 0, i = 0; at < size; at += static_cast<int64_t>(block.size()), ++i) {
    // Seeds from 1 << 42 up stay apart from the seeds of the pairs, as long as block indices stay
    // below 1 << 40.
    FillBlock(block, static_cast<uint64_t>(i) + (uint64_t{1} << 42));
    out.write(block.data(), std::min<int64_t>(static_cast<int64_t>(block.size()), size - at));
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace zsync::bench
