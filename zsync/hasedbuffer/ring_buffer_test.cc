/*
 * Tests how RingBuffer fills: in pieces across the wrap of its storage, with end of input told
 * apart from a read failure, and with zero padding limited to the free space. contents lists the
 * held bytes, oldest first.
 */
#include "zsync/hasedbuffer/ring_buffer.h"

#include <gtest/gtest.h>

#include "zsync/tests/memory_io.h"

namespace zsync::hasedbuffer {
namespace {

using tests::MemoryReader;

std::vector<uint8_t> contents(const RingBuffer& ring) {
  std::vector<uint8_t> out;
  ring.ForEach([&](uint8_t c) { out.push_back(c); });
  return out;
}

TEST(RingBufferTest, FillsAcrossTheWrapInPieces) {
  RingBuffer ring(5);
  MemoryReader in({1, 2, 3, 4, 5, 6, 7, 8}, /*chunk=*/2);
  base::IoCount r = ring.Fill(in);
  EXPECT_EQ(r.count, 5);
  EXPECT_TRUE(r.status);
  EXPECT_EQ(contents(ring), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  ring.DropOldest();
  ring.DropOldest();
  // After two drops, head is at 2 and the free space is positions 0 and 1. So 6 and 7 land at the
  // start of the storage, and the contents split into the spans 3, 4, 5 and 6, 7.
  r = ring.Fill(in);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(ring.Oldest(), 3);
  EXPECT_EQ(ring.Newest(), 7);
  auto [first, second] = ring.Spans();
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.end()), (std::vector<uint8_t>{3, 4, 5}));
  EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.end()), (std::vector<uint8_t>{6, 7}));
}

TEST(RingBufferTest, EndOfInputIsNoFailureButAReadErrorIs) {
  RingBuffer ring(8);
  MemoryReader shortIn({1, 2, 3});
  base::IoCount r = ring.Fill(shortIn);
  EXPECT_EQ(r.count, 3);
  EXPECT_TRUE(r.status);

  ring.Reset();
  MemoryReader failing({1, 2, 3, 4, 5}, /*chunk=*/1, /*failAt=*/2);
  r = ring.Fill(failing);
  EXPECT_EQ(r.count, 2);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "read failed");
  // The bytes read before the failure stay in the ring, and the failure is returned with them.
  EXPECT_EQ(contents(ring), (std::vector<uint8_t>{1, 2}));
}

TEST(RingBufferTest, ZerosFillOnlyTheFreeSpace) {
  RingBuffer ring(4);
  MemoryReader in({9});
  ring.Fill(in);
  // Asking for 10 zeros adds only the 3 that fit.
  ring.FillZeros(10);
  EXPECT_EQ(contents(ring), (std::vector<uint8_t>{9, 0, 0, 0}));
  EXPECT_EQ(ring.Free(), 0);
}

}  // namespace
}  // namespace zsync::hasedbuffer
