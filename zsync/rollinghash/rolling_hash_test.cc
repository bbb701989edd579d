/*
 * Checks BlockShift's rounding and RollingHash's arithmetic against freshSums, which computes each
 * window from scratch in 64-bit integers and truncates it to 16 bits at the end. Rolling and the
 * slow computation must agree at every offset.
 */
#include "zsync/rollinghash/rolling_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zsync::rollinghash {
namespace {

// Fresh checksum of a window, computed the slow way in wide integers.
std::pair<uint16_t, uint16_t> freshSums(const std::vector<uint8_t>& data, size_t start, size_t n) {
  uint64_t a = 0, b = 0;
  for (size_t i = 0; i < n; ++i) {
    // Byte i gets weight n - i, so the oldest byte weighs n and the newest weighs 1, as
    // RollingHash defines b.
    a += data[start + i];
    b += static_cast<uint64_t>(n - i) * data[start + i];
  }
  return {static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
}

TEST(BlockShiftTest, RoundsUpToPowerOfTwo) {
  struct Case {
    int64_t size;
    uint16_t shift;
  };
  // No i below 32 has 2^i at or above 2^31 + 1, so that case gives 0.
  for (auto [size, shift] : std::vector<Case>{{-3, 0},
                                              {0, 0},
                                              {1, 0},
                                              {2, 1},
                                              {3, 2},
                                              {2048, 11},
                                              {2049, 12},
                                              {3000, 12},
                                              {int64_t{1} << 31, 31},
                                              {(int64_t{1} << 31) + 1, 0}}) {
    EXPECT_EQ(BlockShift(size), shift) << size;
  }
}

TEST(RollingHashTest, AppendWrapsAndPutSumIsLittleEndian) {
  RollingHash h = NewRollingHash(2);
  h.Append(0xFF, 300);  // 76500 mod 65536 = 10964
  h.Append(0xFF, 1);
  // The sum is 255 + 255 = 510, which is 0x1FE.
  EXPECT_EQ(h.a, 0x1FE);
  EXPECT_EQ(h.b, (10964 + 255) % 65536);
  std::array<uint8_t, 4> sum;
  h.PutSum(sum);
  EXPECT_EQ(sum, (std::array<uint8_t, 4>{0xFE, 0x01, static_cast<uint8_t>(h.b),
                                         static_cast<uint8_t>(h.b >> 8)}));
  h.Reset();
  EXPECT_EQ(h.a, 0);
  EXPECT_EQ(h.b, 0);
  // Reset clears only the sums; shift and weight survive.
  EXPECT_EQ(h.shift, 2);
}

// Rolling must agree with a fresh computation for every window size, not only powers of two.
TEST(RollingHashTest, UpdateIsExactForAnyWindowSize) {
  std::mt19937 rng(7);
  // 65536 and 65537 make the weight wrap to 0 and 1, which tests the modulo-65536 roll.
  for (int64_t n : {1, 3, 4, 5, 1000, 2048, 3000, 65536, 65537, 100000}) {
    std::vector<uint8_t> data(static_cast<size_t>(n) + 500);
    for (auto& c : data) c = static_cast<uint8_t>(rng());
    RollingHash h = NewRollingHashForWindow(n);
    auto [a0, b0] = freshSums(data, 0, static_cast<size_t>(n));
    // The sums are seeded from the first window, then rolled one byte at a time.
    h.a = a0;
    h.b = b0;
    for (size_t start = 1; start + n <= data.size(); ++start) {
      h.Update(data[start + n - 1], data[start - 1]);
      auto [a, b] = freshSums(data, start, static_cast<size_t>(n));
      ASSERT_EQ(h.a, a) << "n=" << n << " start=" << start;
      ASSERT_EQ(h.b, b) << "n=" << n << " start=" << start;
    }
  }
}

TEST(RollingHashTest, PowerOfTwoShiftRollsExactly) {
  std::vector<uint8_t> data = {9, 200, 3, 77, 18, 255, 0, 4, 91};
  // Shift 3 gives weight 8, the size of the window.
  RollingHash h = NewRollingHash(3);  // 8-byte window
  auto [a0, b0] = freshSums(data, 0, 8);
  h.a = a0;
  h.b = b0;
  h.Update(data[8], data[0]);
  auto [a, b] = freshSums(data, 1, 8);
  EXPECT_EQ(h.a, a);
  EXPECT_EQ(h.b, b);
}

}  // namespace
}  // namespace zsync::rollinghash
