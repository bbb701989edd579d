/*
 * Checks the checksum index through its public lookups. The helpers build records, turn a window's
 * (a, b) sums into the 4 bytes FindWeakChecksum2 takes, pad strong prefixes to a 16-byte digest,
 * and chain the weak lookup into FindStrongChecksum2 to collect offsets. The tests cover clearing
 * for 1, 2 and 4 weak bytes, runs of equal strong checksums, sort order, misses, the empty index
 * and the byte comparison.
 */
#include "zsync/index/checksum_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zsync::index {
namespace {

using Bytes = std::vector<uint8_t>;
using Offsets = std::vector<uint64_t>;
using chunks::ChunkChecksum;

// The tests expect stored weak bytes {0x12, 0x34} to match a window whose b is 0x1234.
ChunkChecksum record(uint64_t offset, Bytes storedWeak, Bytes strong) {
  return {offset, chunks::TransformToInternalRepresentation(storedWeak), std::move(strong)};
}

// The 4 bytes a window hands over: a's low, a's high, b's low, b's high.
std::array<uint8_t, 4> window(uint16_t a, uint16_t b) {
  // For a = 0x5678, b = 0x1234 this is {0x78, 0x56, 0x34, 0x12}, which the index reads as key
  // 0x12345678.
  return {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8)};
}

// A 16-byte digest that begins with `prefix`.
Bytes digest(Bytes prefix) {
  // Strong checksums in these records are four bytes and only the common prefix is compared, so
  // the 0xEE padding never decides a match.
  prefix.resize(16, 0xEE);
  return prefix;
}

// The offsets found for a window (a, b) with the digest `strong`.
Offsets lookup(const ChecksumIndex& index, uint16_t a, uint16_t b, const Bytes& strong) {
  // A local copy, since FindWeakChecksum2 clears its low bytes in place.
  auto chk = window(a, b);
  Offsets out;
  // A weak miss passes nullptr, which FindStrongChecksum2 turns into an empty span.
  for (const auto& r : index.FindStrongChecksum2(strong, index.FindWeakChecksum2(chk))) {
    out.push_back(r.ChunkOffset);
  }
  return out;
}

TEST(ChecksumIndex, TwoWeakBytesMatchOnBWhateverA) {
  auto index = MakeChecksumIndex({record(7, {0x12, 0x34}, {1, 2, 3, 4})}, 2);
  // With two weak bytes both bytes of a are cleared, so every a yields key 0x12340000.
  for (uint16_t a : {0, 1, 0x00FF, 0xABCD, 0xFFFF}) {
    auto chk = window(a, 0x1234);
    EXPECT_NE(index->FindWeakChecksum2(chk), nullptr) << a;
    EXPECT_EQ(chk, (std::array<uint8_t, 4>{0, 0, 0x34, 0x12}));
    EXPECT_EQ(lookup(*index, a, 0x1234, digest({1, 2, 3, 4})), Offsets{7});
  }
  // Near misses of b: one bit off, bytes swapped, high byte gone.
  for (uint16_t b : {0x1235, 0x3412, 0x0012}) {
    auto chk = window(0, b);
    EXPECT_EQ(index->FindWeakChecksum2(chk), nullptr) << b;
  }
}

TEST(ChecksumIndex, FourWeakBytesUseTheWholeValue) {
  // Stored most significant first: b = 0x1234, a = 0x5678; two keys in different tables.
  auto index = MakeChecksumIndex({record(0, {0x12, 0x34, 0x56, 0x78}, {9, 9, 9, 9}),
                                  record(1, {0x12, 0x34, 0x56, 0x79}, {8, 8, 8, 8})},
                                 4);
  auto chk = window(0x5678, 0x1234);
  EXPECT_NE(index->FindWeakChecksum2(chk), nullptr);
  EXPECT_EQ(chk, window(0x5678, 0x1234)) << "nothing is cleared with four weak bytes";
  EXPECT_EQ(lookup(*index, 0x5678, 0x1234, digest({9, 9, 9, 9})), Offsets{0});
  EXPECT_EQ(lookup(*index, 0x5679, 0x1234, digest({8, 8, 8, 8})), Offsets{1});
  // The weak key hits here, but the strong checksum belongs to the other key's record.
  EXPECT_EQ(lookup(*index, 0x5679, 0x1234, digest({9, 9, 9, 9})), Offsets{});
  auto other = window(0x5677, 0x1234);
  EXPECT_EQ(index->FindWeakChecksum2(other), nullptr);
}

TEST(ChecksumIndex, OneWeakByteOnlyBsHighByteDecides) {
  // Three low bytes are cleared, leaving key 0xAB000000 whatever a and the low byte of b are.
  auto index = MakeChecksumIndex({record(3, {0xAB}, {5, 5, 5, 5})}, 1);
  for (auto [a, b] :
       {std::pair<uint16_t, uint16_t>{0, 0xAB00}, {0xFFFF, 0xABFF}, {0x1234, 0xAB12}}) {
    auto chk = window(a, b);
    EXPECT_NE(index->FindWeakChecksum2(chk), nullptr);
    EXPECT_EQ(chk, (std::array<uint8_t, 4>{0, 0, 0, 0xAB}));
  }
  auto miss = window(0, 0xAC00);
  EXPECT_EQ(index->FindWeakChecksum2(miss), nullptr);
}

TEST(ChecksumIndex, RepeatedBlockGivesEveryOffset) {
  auto index = MakeChecksumIndex({record(0, {1, 2}, {7, 7, 7, 7}), record(1, {1, 2}, {3, 3, 3, 3}),
                                  record(5, {1, 2}, {7, 7, 7, 7}), record(9, {1, 2}, {9, 0, 0, 0})},
                                 2);
  // Sorted before comparing, since std::sort leaves equal strong checksums in no set order.
  Offsets found = lookup(*index, 0, 0x0102, digest({7, 7, 7, 7}));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Offsets{0, 5}));
  EXPECT_EQ(lookup(*index, 0, 0x0102, digest({3, 3, 3, 3})), Offsets{1});
  EXPECT_EQ(lookup(*index, 0, 0x0102, digest({9, 0, 0, 0})), Offsets{9});
}

// Runs of equal strong checksums of any length, at any place in the list, against a plain scan.
TEST(ChecksumIndex, RunsOfEqualRecordsMatchAPlainScan) {
  std::mt19937 rng(42);
  for (int round = 0; round < 50; ++round) {
    std::vector<ChunkChecksum> records;
    size_t n = 1 + rng() % 300;
    // Few distinct values give long runs; v then reaches values itself, one above every stored
    // first byte, which must find nothing.
    uint8_t values = static_cast<uint8_t>(1 + rng() % 6);
    for (uint64_t i = 0; i < n; ++i) {
      records.push_back(record(i, {1, 2}, {static_cast<uint8_t>(rng() % values), 0, 0, 0}));
    }
    auto index = MakeChecksumIndex(records, 2);
    for (uint8_t v = 0; v <= values; ++v) {
      Offsets expected;
      for (const auto& r : records) {
        if (r.StrongChecksum[0] == v) expected.push_back(r.ChunkOffset);
      }
      Offsets found = lookup(*index, 0, 0x0102, digest({v, 0, 0, 0}));
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, expected) << "round " << round << " value " << int(v);
    }
  }
}

TEST(ChecksumIndex, ListsAreSortedByStrongChecksum) {
  auto index = MakeChecksumIndex({record(0, {1}, {0x50, 0, 0, 0}), record(1, {1}, {0x10, 0, 0, 0}),
                                  record(2, {1}, {0x30, 0, 0, 0}), record(3, {1}, {0x10, 0, 0, 0})},
                                 1);
  auto chk = window(0, 0x0100);
  const StrongChecksumList* list = index->FindWeakChecksum2(chk);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Len(), 4u);
  std::vector<uint8_t> order;
  for (const auto& r : list->records) order.push_back(r.StrongChecksum[0]);
  EXPECT_EQ(order, (std::vector<uint8_t>{0x10, 0x10, 0x30, 0x50}));
  // BlockCount is the number of records passed in.
  EXPECT_EQ(index->BlockCount, 4);
}

TEST(ChecksumIndex, StrongMissesBelowAboveAndBetween) {
  auto single = MakeChecksumIndex({record(0, {1, 1}, {0x30, 0, 0, 0})}, 2);
  auto several =
      MakeChecksumIndex({record(0, {1, 1}, {0x10, 0, 0, 0}), record(1, {1, 1}, {0x30, 0, 0, 0}),
                         record(2, {1, 1}, {0x50, 0, 0, 0})},
                        2);
  // Below the smallest, between neighbours and above the largest, on both the single-record path
  // and the binary-search path.
  for (uint8_t first : {0x05, 0x20, 0x40, 0x60, 0xFF}) {
    EXPECT_EQ(lookup(*single, 0, 0x0101, digest({first, 0, 0, 0})), Offsets{}) << int(first);
    EXPECT_EQ(lookup(*several, 0, 0x0101, digest({first, 0, 0, 0})), Offsets{}) << int(first);
  }
  // Hits at the last and first positions of the list.
  EXPECT_EQ(lookup(*several, 0, 0x0101, digest({0x50, 0, 0, 0})), Offsets{2});
  EXPECT_EQ(lookup(*several, 0, 0x0101, digest({0x10, 0, 0, 0})), Offsets{0});
}

TEST(ChecksumIndex, FourStrongBytesMatchAnyDigestWithThatPrefix) {
  auto index = MakeChecksumIndex({record(4, {2, 2}, {0xDE, 0xAD, 0xBE, 0xEF})}, 2);
  Bytes a = digest({0xDE, 0xAD, 0xBE, 0xEF});
  // The same four leading bytes with a different tail still match.
  Bytes b = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(lookup(*index, 0, 0x0202, a), Offsets{4});
  EXPECT_EQ(lookup(*index, 0, 0x0202, b), Offsets{4});
  // Differs only in the fourth byte, inside the compared prefix.
  EXPECT_EQ(lookup(*index, 0, 0x0202, digest({0xDE, 0xAD, 0xBE, 0xEE})), Offsets{});
}

TEST(ChecksumIndex, EmptyIndexFindsNothing) {
  auto index = MakeChecksumIndex({}, 4);
  EXPECT_EQ(index->BlockCount, 0);
  for (uint16_t v : {0, 1, 0xFFFF}) {
    auto chk = window(v, v);
    // The filter is 1024 zero words here, so every key is rejected before any table is probed.
    EXPECT_EQ(index->FindWeakChecksum2(chk), nullptr);
  }
  EXPECT_TRUE(index->FindStrongChecksum2(digest({}), nullptr).empty());
}

TEST(CompareStrongChecksums, ComparesTheCommonPrefixAsUnsignedBytes) {
  struct Case {
    Bytes a, b;
    int want;
  };
  // {0x80} above {0x7F} shows the bytes are unsigned; {} against {5} has no common prefix and
  // gives 0.
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 0},    {{1, 2, 3}, {1, 2, 4}, -1}, {{1, 2, 4}, {1, 2, 3}, 1},
      {{0x80}, {0x7F}, 1},          {{1, 2}, {1, 2, 9, 9}, 0},  {{}, {5}, 0},
      {{0xFF, 0}, {0x00, 0xFF}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrongChecksumList::CompareStrongChecksums(c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace zsync::index
