#include "zsync/run_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "testsupport/random_bytes.h"
#include "zsync/tests/memory_io.h"
#include "zsync/write_chunk.h"

namespace zsync {
namespace {

using chunks::ChunkInfo;
using tests::MemoryReader;
using tests::MemoryWriter;

constexpr int64_t kBlock = 1000;

std::vector<uint8_t> randomSeed(size_t n) { return testsupport::RandomBytes(n, 7); }

// Several interleaved streams of adjacent blocks, as search workers hand them over, with
// scattered single blocks, a block whose window runs past the seed's end and a short last block
// of the new file. Each target block appears once.
std::vector<ChunkInfo> randomChunks(uint32_t seed, int64_t seedSize, int64_t newSize) {
  std::mt19937 rng(seed);
  int64_t blocks = (newSize + kBlock - 1) / kBlock;
  std::vector<int64_t> targets(static_cast<size_t>(blocks));
  std::iota(targets.begin(), targets.end(), 0);
  std::vector<ChunkInfo> streams[4];
  for (int64_t t : targets) {
    if (rng() % 5 == 0) continue;  // a block missing from the seed
    ChunkInfo c;
    c.TargetOffset = t * kBlock;
    c.Size = std::min(kBlock, newSize - c.TargetOffset);
    int64_t shift = static_cast<int64_t>(rng() % 3 == 0 ? rng() % 500 : 0);
    c.SourceOffset = std::min(c.TargetOffset + shift, seedSize - 10);
    std::vector<ChunkInfo>& stream = streams[(t / 7) % 4];
    // Seed bytes that go on where the previous block ended, placed elsewhere in the new file.
    if (!stream.empty() && rng() % 4 == 0) {
      c.SourceOffset = std::min(stream.back().SourceOffset + stream.back().Size, seedSize - 10);
    }
    stream.push_back(c);
  }
  std::vector<ChunkInfo> out;
  size_t pos[4] = {};
  while (true) {
    std::vector<int> open;
    for (int s = 0; s < 4; ++s)
      if (pos[s] < streams[s].size()) open.push_back(s);
    if (open.empty()) break;
    int s = open[rng() % open.size()];
    out.push_back(streams[s][pos[s]++]);
  }
  return out;
}

// Runs the chunks through a RunWriter and, chunk by chunk, through WriteChunk; both must give the
// same output, the same error text and the same chunks reported as written.
TEST(RunWriterTest, SameOutputAndErrorsAsChunkByChunk) {
  const int64_t seedSize = 300 * kBlock + 123;
  const int64_t newSize = 320 * kBlock + 456;
  std::vector<uint8_t> seed = randomSeed(static_cast<size_t>(seedSize));
  for (uint32_t round = 0; round < 20; ++round) {
    std::vector<ChunkInfo> chunks = randomChunks(round, seedSize, newSize);
    std::optional<int64_t> failAfter;
    if (round % 2 == 1) failAfter = static_cast<int64_t>(round) * 12345 % (200 * kBlock);

    MemoryReader expectedSource(seed);
    MemoryWriter expected;
    expected.failAfter = failAfter;
    base::Status expectedErr;
    for (const ChunkInfo& c : chunks) {
      expectedErr = WriteChunk(expectedSource, expected, c);
      if (!expectedErr) break;
    }

    MemoryReader source(seed, /*chunk=*/333);
    MemoryWriter output;
    output.failAfter = failAfter;
    std::vector<ChunkInfo> written;
    RunWriter writer(source, output, kBlock, [&](const ChunkInfo& c) { written.push_back(c); });
    base::Status err;
    for (const ChunkInfo& c : chunks) {
      err = writer.Add(c);
      if (!err) break;
    }
    if (err) err = writer.Flush();

    ASSERT_EQ(err.has_value(), expectedErr.has_value()) << "round " << round;
    if (!err) {
      EXPECT_EQ(err.error().text(), expectedErr.error().text()) << "round " << round;
      EXPECT_EQ(output.written, expected.written) << "round " << round;
      continue;
    }
    EXPECT_EQ(output.data, expected.data) << "round " << round;
    auto byTarget = [](const ChunkInfo& a, const ChunkInfo& b) {
      return a.TargetOffset < b.TargetOffset;
    };
    std::sort(written.begin(), written.end(), byTarget);
    std::sort(chunks.begin(), chunks.end(), byTarget);
    EXPECT_EQ(written, chunks) << "round " << round;
  }
}

TEST(RunWriterTest, AdjacentChunksAreWrittenInLargePieces) {
  std::vector<uint8_t> seed = randomSeed(64 * kBlock);
  MemoryReader source(seed);
  MemoryWriter output;
  RunWriter writer(source, output, kBlock, [](const ChunkInfo&) {});
  for (int64_t b = 0; b < 64; ++b) {
    ChunkInfo c;
    c.Size = kBlock;
    c.SourceOffset = c.TargetOffset = b * kBlock;
    ASSERT_TRUE(writer.Add(c));
  }
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(output.data, seed);
  EXPECT_LE(output.writes.size(), 2u);
}

}  // namespace
}  // namespace zsync
