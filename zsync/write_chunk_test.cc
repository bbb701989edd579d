/*
 * Tests WriteChunk against in-memory readers and writers. The cases cover copying in
 * reader-limited pieces to an offset, zero-filling past the end of the source, sizes of zero or
 * below, and the error text of each failing read, write, padding and seek.
 */
#include "zsync/write_chunk.h"

#include <gtest/gtest.h>

#include <numeric>

#include "zsync/tests/memory_io.h"

namespace zsync {
namespace {

using chunks::ChunkInfo;
using tests::MemoryReader;
using tests::MemoryWriter;

std::vector<uint8_t> iotaBytes(size_t n) {
  std::vector<uint8_t> v(n);
  // Values run 1, 2, 3 and wrap to 0 after 255, so in short vectors a zero can only come from
  // padding.
  std::iota(v.begin(), v.end(), uint8_t{1});
  return v;
}

ChunkInfo makeChunk(int64_t size, int64_t source, int64_t target) {
  ChunkInfo c;
  c.Size = size;
  c.SourceOffset = source;
  c.TargetOffset = target;
  return c;
}

TEST(WriteChunkTest, CopiesInPiecesToTheTargetOffset) {
  auto src = iotaBytes(200000);
  // Reads of 777 bytes force many reads per 64 KiB buffer fill, and 150000 bytes span several
  // buffers.
  MemoryReader source(src, /*chunk=*/777);
  MemoryWriter target;
  ASSERT_TRUE(WriteChunk(source, target, makeChunk(150000, 1000, 5)));
  ASSERT_EQ(target.data.size(), 150005u);
  EXPECT_TRUE(std::equal(target.data.begin() + 5, target.data.end(), src.begin() + 1000));
}

TEST(WriteChunkTest, PastTheSourceEndWritesZerosUpToTheFullSize) {
  MemoryReader source(iotaBytes(10));
  MemoryWriter target;
  ASSERT_TRUE(WriteChunk(source, target, makeChunk(8, 6, 0)));
  // The source has 4 bytes left from offset 6, so the other 4 of the 8 are zeros.
  EXPECT_EQ(target.data, (std::vector<uint8_t>{7, 8, 9, 10, 0, 0, 0, 0}));
}

TEST(WriteChunkTest, EmptyOrNegativeSizeWritesNothing) {
  for (int64_t size : {0, -30}) {
    MemoryReader source(iotaBytes(10));
    MemoryWriter target;
    EXPECT_TRUE(WriteChunk(source, target, makeChunk(size, 2, 4)));
    EXPECT_TRUE(target.data.empty());
  }
}

TEST(WriteChunkTest, FailuresCarryTheirTexts) {
  struct Case {
    const char* name;
    size_t sourceSize;
    std::optional<int64_t> sourceFailAt;
    std::optional<int64_t> targetFailAfter;
    bool targetNoSeek;
    ChunkInfo chunk;
    std::string text;
  };
  // In "zero padding fails", 10 seed bytes are copied and the target takes 2 zeros before failing.
  // The reported count stays 10 because padding does not advance copied.
  std::vector<Case> cases = {
      {"write fails",
       500,
       {},
       100,
       false,
       makeChunk(300, 0, 0),
       "unable to copy bytes: 100 disk full"},
      {"zero padding fails",
       10,
       {},
       12,
       false,
       makeChunk(20, 0, 0),
       "unable to copy bytes: 10 disk full"},
      {"read fails",
       500,
       50,
       {},
       false,
       makeChunk(100, 0, 0),
       "unable to copy bytes: 50 read failed"},
      {"target cannot seek",
       10,
       {},
       {},
       true,
       makeChunk(5, 0, 4096),
       "unable to seek target offset: 4096"},
      {"source cannot seek",
       10,
       {},
       {},
       false,
       makeChunk(5, -3, 0),
       "unable to seek source offset: -3"},
  };
  for (const Case& c : cases) {
    // A chunk of 0 leaves the size of each read unlimited.
    MemoryReader source(iotaBytes(c.sourceSize), 0, c.sourceFailAt);
    MemoryWriter target;
    target.failAfter = c.targetFailAfter;
    target.failSeek = c.targetNoSeek;
    base::Status err = WriteChunk(source, target, c.chunk);
    ASSERT_FALSE(err) << c.name;
    EXPECT_EQ(err.error().text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace zsync
