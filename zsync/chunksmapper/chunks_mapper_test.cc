/*
 * Tests ChunksMapper: which parts of a file stay missing after blocks are recorded, the ascending
 * order and last-add-wins rule of the mapped list, and the merging of ranges whose source gap is
 * below minGap. PrintTo lets gtest show chunks as size@source->target. Cases give the expected
 * ranges in numbers, with the guards against empty, negative, overlapping and out-of-range
 * records.
 */
#include "zsync/chunksmapper/chunks_mapper.h"

#include <gtest/gtest.h>

#include <vector>

namespace zsync::chunks {
// Prints a chunk as "size@source->target" in test failures.
void PrintTo(const ChunkInfo& c, std::ostream* os) {
  *os << c.Size << "@" << c.SourceOffset << "->" << c.TargetOffset;
}
}  // namespace zsync::chunks

namespace zsync::chunksmapper {
namespace {

using chunks::ChunkInfo;
using Chunks = std::vector<ChunkInfo>;

// A range whose source and target offsets are equal, as missing ranges are.
ChunkInfo at(int64_t offset, int64_t size) {
  // Missing ranges are read from the same offset they fill, so source and target match.
  return {.Size = size, .SourceOffset = offset, .TargetOffset = offset};
}

// A found block: read from `source` in the seed, written at `target`.
ChunkInfo found(int64_t source, int64_t target, int64_t size) {
  return {.Size = size, .SourceOffset = source, .TargetOffset = target};
}

TEST(ChunksMapper, MissingChunks) {
  struct Case {
    const char* name;
    int64_t fileSize;
    Chunks added;
    Chunks missing;
  };
  // In "two blocks", 0..2048 and 4096..6144 are found in an 8192-byte file, which leaves
  // 2048..4096 and 6144..8192.
  const Case cases[] = {
      {"empty", 10000, {}, {at(0, 10000)}},
      {"empty file", 0, {}, {}},
      {"two blocks",
       8192,
       {found(9, 0, 2048), found(100, 4096, 2048)},
       {at(2048, 2048), at(6144, 2048)}},
      {"added out of order",
       8192,
       {found(100, 4096, 2048), found(9, 0, 2048)},
       {at(2048, 2048), at(6144, 2048)}},
      {"whole file", 5000, {found(0, 0, 2048), found(0, 2048, 2048), found(0, 4096, 904)}, {}},
      {"last block only", 5000, {found(0, 4096, 904)}, {at(0, 4096)}},
      // Guards: nothing of size 0 or below, nothing past the end, overlaps not counted twice.
      {"record past the end", 4096, {found(0, 0, 2048), found(0, 6144, -2048)}, {at(2048, 2048)}},
      {"record at the end", 4096, {found(0, 4096, 0)}, {at(0, 4096)}},
      {"overlapping", 8192, {found(0, 0, 3000), found(0, 2048, 2048)}, {at(4096, 4096)}},
      {"reaching past the end", 3000, {found(0, 2048, 2048)}, {at(0, 2048)}},
  };
  for (const auto& c : cases) {
    ChunksMapper mapper = NewFileChunksMapper(c.fileSize);
    for (const auto& chunk : c.added) mapper.Add(chunk);
    EXPECT_EQ(mapper.GetMissingChunks(), c.missing) << c.name;
  }
}

TEST(ChunksMapper, MappedChunksAscendingLastAddWins) {
  ChunksMapper mapper(100000);
  mapper.Add(found(1, 8192, 2048));
  mapper.Add(found(2, 0, 2048));
  mapper.Add(found(3, 4096, 2048));
  // Both records sit at target 0, and only the later one, of 1000 bytes, remains.
  mapper.Add(found(4, 0, 1000));  // same target offset: replaces the first record there
  EXPECT_EQ(mapper.GetMappedChunks(),
            (Chunks{found(4, 0, 1000), found(3, 4096, 2048), found(1, 8192, 2048)}));
}

TEST(ChunksMapper, OptimizeChunks) {
  struct Case {
    const char* name;
    Chunks input;
    int64_t minGap;
    Chunks want;
  };
  // The ranges end at 4096 and the next starts at 6144; they merge only when 6144 < 4096 + minGap,
  // that is for minGap above 2048, giving size 6144.
  const Chunks two = {at(2048, 2048), at(6144, 2048)};
  const Case cases[] = {
      {"64 blocks apart merge", two, 131072, {at(2048, 6144)}},
      {"gap equal to minGap stays apart", two, 2048, two},
      {"gap one below minGap merges", two, 2049, {at(2048, 6144)}},
      {"touching with minGap 0 stay apart", {at(0, 10), at(10, 10)}, 0, {at(0, 10), at(10, 10)}},
      {"touching with minGap 1 merge", {at(0, 10), at(10, 10)}, 1, {at(0, 20)}},
      {"empty", {}, 100, {}},
      {"chain grows", {at(0, 10), at(15, 10), at(30, 10), at(100, 1)}, 6, {at(0, 40), at(100, 1)}},
      {"overlapping always merge", {at(0, 10), at(5, 10), at(40, 1)}, 0, {at(0, 15), at(40, 1)}},
      // Gaps are measured on the source side; the first range's offsets are kept.
      {"keeps the first offsets",
       {found(7, 2048, 100), found(150, 2200, 100)},
       50,
       {found(7, 2048, 243)}},
  };
  // OptimizeChunks reads only its arguments, so one mapper of size 0 serves every case.
  ChunksMapper mapper(0);
  for (const auto& c : cases) {
    EXPECT_EQ(mapper.OptimizeChunks(c.input, c.minGap), c.want) << c.name;
  }
}

TEST(ChunksMapper, BlocksTwoAndFortyMergeTwoAndSixtySevenDoNot) {
  const int64_t b = 1024;
  for (auto [second, requests] : {std::pair<int64_t, size_t>{40, 1}, {67, 2}}) {
    ChunksMapper mapper(100 * b);
    for (int64_t block = 0; block < 100; ++block) {
      // Every block but 2 and `second` is found, so the missing ranges are block 2 and block
      // `second`, 1024 bytes each.
      if (block != 2 && block != second) mapper.Add(found(block * b, block * b, b));
    }
    // With minGap 64 blocks, block `second` merges when second*b < 3b + 64b, so 40 merges and 67
    // does not.
    auto merged = mapper.OptimizeChunks(mapper.GetMissingChunks(), 64 * b);
    ASSERT_EQ(merged.size(), requests) << second;
    // A merge of block 2 through block 40 covers 40b + b - 2b = 39 blocks.
    EXPECT_EQ(merged[0], requests == 1 ? at(2 * b, 39 * b) : at(2 * b, b));
  }
}

}  // namespace
}  // namespace zsync::chunksmapper
