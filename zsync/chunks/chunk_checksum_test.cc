/*
 * Tests the weak-byte transform, record parsing from memory readers with different read sizes, the
 * partial and failing cases, and StrongBytes' capacity, equality and resize.
 */
#include "zsync/chunks/chunk_checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zsync/tests/memory_io.h"

namespace zsync::chunks {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TransformToInternalRepresentation, StoredBytesBecomeMostSignificant) {
  struct Case {
    Bytes stored;
    std::array<uint8_t, 4> internal;
  };
  // Each width from 1 to 4 bytes, showing the stored bytes landing reversed at the high end of the
  // array.
  const Case cases[] = {
      {{0x12}, {0, 0, 0, 0x12}},
      {{0x12, 0x34}, {0, 0, 0x34, 0x12}},
      {{0x12, 0x34, 0x56}, {0, 0x56, 0x34, 0x12}},
      {{0x12, 0x34, 0x56, 0x78}, {0x78, 0x56, 0x34, 0x12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransformToInternalRepresentation(c.stored), c.internal) << c.stored.size();
  }
}

// W = 2, S = 4: record n is weak {n, n+100}, strong {n, 1, 2, 3}.
std::string recordSection(int records) {
  // Each record is 6 bytes, so 10 records are 60 bytes and record n starts at byte 6n.
  std::string s;
  for (int n = 0; n < records; ++n) {
    s += static_cast<char>(n);
    s += static_cast<char>(n + 100);
    s += std::string{static_cast<char>(n), 1, 2, 3};
  }
  return s;
}

TEST(LoadChecksumsFromReaderLegacy, ReadsWholeRecordsInOrder) {
  // Reads of 1 and 5 bytes split the 2- and 4-byte fields across reads, so ReadUntilFull must join
  // the pieces.
  for (int64_t step : {int64_t{1}, int64_t{5}, int64_t{0}}) {  // 0: all at once
    zsync::tests::MemoryReader reader(recordSection(10), step);
    auto records = LoadChecksumsFromReaderLegacy(reader, 2, 4);
    ASSERT_TRUE(records.has_value()) << records.error().text();
    ASSERT_EQ(records->size(), 10u);
    for (uint64_t n = 0; n < 10; ++n) {
      const ChunkChecksum& r = (*records)[n];
      EXPECT_EQ(r.ChunkOffset, n);
      // Stored weak {n, n+100} becomes internal {0, 0, n+100, n}.
      EXPECT_EQ(r.WeakChecksum, (std::array<uint8_t, 4>{0, 0, uint8_t(n + 100), uint8_t(n)}));
      EXPECT_EQ(r.StrongChecksum, (Bytes{uint8_t(n), 1, 2, 3}));
    }
  }
}

TEST(LoadChecksumsFromReaderLegacy, EmptySectionGivesNoRecords) {
  zsync::tests::MemoryReader reader("");
  auto records = LoadChecksumsFromReaderLegacy(reader, 2, 4);
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
}

TEST(LoadChecksumsFromReaderLegacy, PartialRecordFails) {
  // 61 bytes leave a stray weak byte after ten records. 2 bytes give a weak field with no strong
  // bytes. 1 byte gives half a weak field. 17 bytes are two records plus a weak field and 3 of 4
  // strong bytes.
  const std::string cases[] = {recordSection(10) + "x", recordSection(10).substr(0, 2),
                               recordSection(3).substr(0, 1), recordSection(3).substr(0, 17)};
  for (const auto& section : cases) {
    zsync::tests::MemoryReader reader(section, 3);
    auto records = LoadChecksumsFromReaderLegacy(reader, 2, 4);
    ASSERT_FALSE(records.has_value()) << section.size();
    EXPECT_EQ(records.error().text(), "Reader length was not a multiple of the checksums");
  }
}

TEST(LoadChecksumsFromReaderLegacy, ReadFailureIsPartialChecksum) {
  // 12 bytes are exactly two records, so the third record's read fails with no bytes; this must
  // not be taken for the end of the section.
  zsync::tests::MemoryReader reader(recordSection(4), 0, 12);  // fails on a record boundary
  auto records = LoadChecksumsFromReaderLegacy(reader, 2, 4);
  ASSERT_FALSE(records.has_value());
  EXPECT_EQ(records.error().text(), ErrPartialChecksum().text());
}

TEST(StrongBytes, HoldsTheBytesGivenUpToSixteen) {
  struct Case {
    const char* name;
    Bytes given;
    Bytes held;
  };
  // Bytes 1 to 17, one more than the capacity.
  Bytes seventeen(17);
  for (size_t i = 0; i < seventeen.size(); ++i) seventeen[i] = static_cast<uint8_t>(i + 1);
  const Case cases[] = {
      {"empty", {}, {}},
      {"four", {9, 8, 7, 6}, {9, 8, 7, 6}},
      {"sixteen", Bytes(seventeen.begin(), seventeen.end() - 1),
       Bytes(seventeen.begin(), seventeen.end() - 1)},
      {"seventeen cut", seventeen, Bytes(seventeen.begin(), seventeen.end() - 1)},
  };
  for (const auto& c : cases) {
    StrongBytes b;
    b.assign(c.given.begin(), c.given.end());
    EXPECT_EQ(b, c.held) << c.name;
    EXPECT_EQ(Bytes(b.begin(), b.end()), c.held) << c.name;
  }
}

TEST(StrongBytes, EqualityTakesLengthAndResizeZeroFills) {
  StrongBytes b{1, 2, 3, 4};
  // Equality needs equal lengths as well as bytes, against both vectors and StrongBytes.
  EXPECT_FALSE(b == (Bytes{1, 2, 3}));
  EXPECT_FALSE(b == (StrongBytes{1, 2, 3}));
  EXPECT_FALSE(b == (StrongBytes{1, 2, 3, 5}));
  b.resize(2);
  EXPECT_EQ(b, (Bytes{1, 2}));
  b.resize(5);  // bytes dropped by the shrink come back as zeros
  EXPECT_EQ(b, (Bytes{1, 2, 0, 0, 0}));
  // A resize past the capacity stops at 16.
  b.resize(40);
  EXPECT_EQ(b.size(), StrongBytes::kCapacity);
}

TEST(LoadChecksumsFromReaderLegacy, SizesThatTakeNoBytesAreRefused) {
  // Each pair has at least one size outside 1..4 or 1..16.
  for (auto [w, s] : {std::pair{0, 0}, {0, 4}, {2, 0}, {5, 4}, {2, 17}}) {
    zsync::tests::MemoryReader reader(recordSection(2));
    auto records = LoadChecksumsFromReaderLegacy(reader, w, s);
    EXPECT_FALSE(records.has_value()) << w << "," << s;
  }
}

}  // namespace
}  // namespace zsync::chunks
