/*
 * Checks HashedRingBuffer's weak and MD4 checksums against values computed from scratch by
 * freshSum and md4Of. The cases are a tiny window traced by hand, 16-bit wrap-around, short, empty
 * and failing input, a one-byte window, many window sizes rolled past the end of input, and
 * RollByte against ReadByte.
 */
#include "zsync/hasedbuffer/hashed_ring_buffer.h"

#include <gtest/gtest.h>
#include <nettle/md4.h>

#include <random>

#include "zsync/tests/memory_io.h"

namespace zsync::hasedbuffer {
namespace {

using tests::MemoryReader;
using Sum = std::array<uint8_t, 4>;

std::array<uint8_t, 16> md4Of(const std::vector<uint8_t>& bytes) {
  md4_ctx ctx;
  md4_init(&ctx);
  md4_update(&ctx, bytes.size(), bytes.data());
  std::array<uint8_t, 16> d;
  md4_digest(&ctx, d.size(), d.data());
  return d;
}

// Weak checksum of `window` computed from scratch, in the byte order of RollingSum.
Sum freshSum(const std::vector<uint8_t>& window) {
  // The sums are kept in 64 bits and cut to their low 16 bits. They are stored low byte first, a
  // before b, so a = 10 and b = 20 give {0x0A, 0x00, 0x14, 0x00}.
  uint64_t a = 0, b = 0;
  for (size_t i = 0; i < window.size(); ++i) {
    a += window[i];
    b += (window.size() - i) * window[i];
  }
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b),
          static_cast<uint8_t>(b >> 8)};
}

TEST(HashedRingBufferTest, FourByteWindowRollsAndShrinksAtEnd) {
  auto w = NewHashedBuffer(4);
  MemoryReader in({1, 2, 3, 4, 5});
  base::IoCount r = w->ReadFull(in);
  EXPECT_EQ(r.count, 4);
  EXPECT_TRUE(r.status);
  EXPECT_EQ(w->hash().a, 10);
  EXPECT_EQ(w->hash().b, 20);
  EXPECT_EQ(w->RollingSum(), (Sum{0x0A, 0x00, 0x14, 0x00}));

  auto moved = w->ReadByte(in);
  EXPECT_EQ(moved.byte, 5);
  EXPECT_TRUE(moved.status);
  // Rolling 5 in gives the window 2, 3, 4, 5: a = 14 (0x0E) and b = 8 + 9 + 8 + 5 = 30 (0x1E).
  EXPECT_EQ(w->RollingSum(), (Sum{0x0E, 0x00, 0x1E, 0x00}));
  EXPECT_EQ(w->CheckSum(), md4Of({2, 3, 4, 5}));

  auto atEnd = w->ReadByte(in);
  EXPECT_EQ(atEnd.byte, 0);
  EXPECT_TRUE(atEnd.status);
  // 3 + 4 + 5 + 0 = 12. b is 4·3 + 3·4 + 2·5 = 34.
  EXPECT_EQ(w->hash().a, 12);
  EXPECT_EQ(w->hash().b, 34);  // checksum of 3, 4, 5, 0
  // The ring now holds only three bytes, so the MD4 covers a shorter window than the weak sum
  // does.
  EXPECT_EQ(w->CheckSum(), md4Of({3, 4, 5}));
}

TEST(HashedRingBufferTest, SumsWrapModulo65536) {
  auto w = NewHashedBuffer(2048);
  MemoryReader in(std::vector<uint8_t>(2048, 0xFF));
  w->ReadFull(in);
  // a = 2048 · 255 = 522240, and 522240 mod 65536 = 63488. b = 255 · 2098176, where 2098176 mod
  // 65536 = 1024, and 255 · 1024 mod 65536 = 64512.
  EXPECT_EQ(w->hash().a, 63488);
  EXPECT_EQ(w->hash().b, 64512);
}

TEST(HashedRingBufferTest, ShortAndEmptyInputArePaddedWithZeros) {
  auto w = NewHashedBuffer(8);
  MemoryReader shortIn({7, 1, 9});
  base::IoCount r = w->ReadFull(shortIn);
  EXPECT_EQ(r.count, 3);
  EXPECT_TRUE(r.status);
  std::vector<uint8_t> padded = {7, 1, 9, 0, 0, 0, 0, 0};
  EXPECT_EQ(w->RollingSum(), freshSum(padded));
  EXPECT_EQ(w->CheckSum(), md4Of(padded));

  MemoryReader empty(std::vector<uint8_t>{});
  r = w->ReadFull(empty);
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.status);
  EXPECT_EQ(w->RollingSum(), (Sum{0, 0, 0, 0}));
  EXPECT_EQ(w->CheckSum(), md4Of(std::vector<uint8_t>(8, 0)));
}

TEST(HashedRingBufferTest, ReaderFailureKeepsBytesBeforeItAndPadsTheRest) {
  auto w = NewHashedBuffer(6);
  MemoryReader in({5, 6, 7, 8, 9, 10}, /*chunk=*/0, /*failAt=*/2);
  base::IoCount r = w->ReadFull(in);
  // Two bytes arrive before the failure, and the other four places of the window are padded with
  // zeros.
  EXPECT_EQ(r.count, 2);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "read failed");
  EXPECT_EQ(w->CheckSum(), md4Of({5, 6, 0, 0, 0, 0}));

  auto moved = w->ReadByte(in);
  EXPECT_EQ(moved.byte, 0);
  ASSERT_FALSE(moved.status);
  // The next read fails too, so the oldest byte leaves and nothing enters; the window shrinks to
  // five bytes.
  EXPECT_EQ(w->CheckSum(), md4Of({6, 0, 0, 0, 0}));
}

TEST(HashedRingBufferTest, WindowOfOneByteHoldsTheNewestByte) {
  auto w = NewHashedBuffer(1);
  MemoryReader in({42, 17});
  w->ReadFull(in);
  EXPECT_EQ(w->hash().a, 42);
  // With a window of one, the only weight is 1, so a and b both equal the byte.
  EXPECT_EQ(w->hash().b, 42);
  w->ReadByte(in);
  EXPECT_EQ(w->hash().a, 17);
  EXPECT_EQ(w->hash().b, 17);
  w->ReadByte(in);
  EXPECT_EQ(w->hash().a, 0);
  EXPECT_EQ(w->hash().b, 0);
}

// Every rolled window, including those past the end of input (zeros rolled in), must carry the
// checksum a fresh load of the same bytes would give, for sizes that are not powers of two and
// sizes of 65536 bytes and more.
TEST(HashedRingBufferTest, RolledSumsMatchFreshSumsForAnySize) {
  std::mt19937 rng(11);
  // The sizes include ones that are not powers of two and ones of 65536 and more, where the
  // weights themselves pass 16 bits.
  for (int64_t n : {3, 1000, 3000, 4096, 65536, 65536 * 2, 70001}) {
    std::vector<uint8_t> data(static_cast<size_t>(n) + 300);
    for (auto& c : data) c = static_cast<uint8_t>(rng());
    auto w = NewHashedBuffer(n);
    MemoryReader in(data, /*chunk=*/997);
    w->ReadFull(in);
    ASSERT_EQ(w->RollingSum(), freshSum({data.begin(), data.begin() + n})) << n;
    for (size_t start = 1; start <= 310; ++start) {
      w->ReadByte(in);
      std::vector<uint8_t> window;
      for (int64_t i = 0; i < n; ++i) {
        size_t at = start + static_cast<size_t>(i);
        // Positions past the data read as zero, matching the zeros the hash rolls in.
        window.push_back(at < data.size() ? data[at] : 0);
      }
      ASSERT_EQ(w->RollingSum(), freshSum(window)) << "n=" << n << " start=" << start;
    }
    // Past the end the ring holds only real bytes.
    EXPECT_EQ(w->ring().Len(), std::max<int64_t>(n - 10, 0));
  }
}

// Rolling in bytes taken by the caller must leave the same window as reading them.
TEST(HashedRingBufferTest, RollByteMatchesReadByte) {
  std::mt19937 rng(23);
  for (int64_t n : {1, 2, 7, 4096, 5000}) {
    std::vector<uint8_t> data(static_cast<size_t>(n) * 3 + 17);
    for (auto& c : data) c = static_cast<uint8_t>(rng());
    auto read = NewHashedBuffer(n);
    auto rolled = NewHashedBuffer(n);
    MemoryReader in1(data, /*chunk=*/13), in2(data, /*chunk=*/13);
    read->ReadFull(in1);
    rolled->ReadFull(in2);
    // in1 never runs out inside this loop, so the reading window stays full and matches the
    // precondition of RollByte.
    for (size_t at = static_cast<size_t>(n); at < data.size(); ++at) {
      ASSERT_TRUE(rolled->Full());
      read->ReadByte(in1);
      rolled->RollByte(data[at]);
      ASSERT_EQ(rolled->RollingSum(), read->RollingSum()) << "n=" << n << " at=" << at;
      ASSERT_EQ(rolled->ring().Oldest(), read->ring().Oldest());
      ASSERT_EQ(rolled->ring().Newest(), data[at]);
    }
    EXPECT_EQ(rolled->CheckSum(), read->CheckSum()) << n;
    // After the last roll, both windows hold the final n bytes of the data.
    EXPECT_EQ(rolled->CheckSum(), md4Of({data.end() - n, data.end()})) << n;
  }
}

}  // namespace
}  // namespace zsync::hasedbuffer
