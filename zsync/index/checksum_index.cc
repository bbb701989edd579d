/*
 * Builds and queries an index of block records keyed by weak checksum. MakeChecksumIndex reads
 * each record's weak bytes as a little-endian 32-bit key and sets that key's two filter bits. It
 * appends the record to its key's list, in the table picked by the key's low byte, and finally
 * sorts every list by strong checksum. Lookups run from the filter through findWeakKey to
 * StrongChecksumList::FindStrongChecksum, whose binary searches depend on that sort having
 * finished.
 */
#include "zsync/index/checksum_index.h"

#include <algorithm>
#include <cstring>

namespace zsync::index {

namespace {

// Reads four bytes, so every stored weak checksum must hold at least four; {0x34, 0x12, 0, 0}
// gives 0x1234.
uint32_t littleEndian32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

int StrongChecksumList::CompareStrongChecksums(std::span<const uint8_t> a,
                                               std::span<const uint8_t> b) {
  size_t m = std::min(a.size(), b.size());
  // The size check keeps memcmp off the possibly null pointer of an empty span; only the common
  // prefix counts, so {1, 2} equals {1, 2, 9, 9}.
  int c = m == 0 ? 0 : std::memcmp(a.data(), b.data(), m);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::span<const chunks::ChunkChecksum> StrongChecksumList::FindStrongChecksum(
    std::span<const uint8_t> strong) const {
  if (records.size() == 1) {
    if (CompareStrongChecksums(records[0].StrongChecksum, strong) == 0) return records;
    return {};
  }
  // First record not below `strong`; correct only because the list is sorted ascending.
  auto first = std::partition_point(records.begin(), records.end(), [&](const auto& r) {
    return CompareStrongChecksums(r.StrongChecksum, strong) < 0;
  });
  if (first == records.end() || CompareStrongChecksums(first->StrongChecksum, strong) != 0) {
    return {};
  }
  // Binary search for the end too: repeated content (zero padding) makes runs of thousands.
  auto last = std::partition_point(first + 1, records.end(), [&](const auto& r) {
    // Records after `first` are not below `strong`, so the equal ones form a prefix of the rest
    // and this predicate partitions them.
    return CompareStrongChecksums(r.StrongChecksum, strong) == 0;
  });
  return {first, last};
}

const StrongChecksumList* ChecksumIndex::findWeakKey(uint32_t key) const {
  const auto& table = weakChecksumLookup_[key & 0xFF];
  if (!table) return nullptr;
  auto it = table->find(key);
  if (it == table->end() || it->second.records.empty()) return nullptr;
  return &it->second;
}

std::span<const chunks::ChunkChecksum> ChecksumIndex::FindStrongChecksum2(
    std::span<const uint8_t> chk, const StrongChecksumList* weak) const {
  if (weak == nullptr) return {};
  return weak->FindStrongChecksum(chk);
}

std::shared_ptr<const ChecksumIndex> MakeChecksumIndex(std::vector<chunks::ChunkChecksum> checksums,
                                                       uint64_t weakChecksumSize) {
  auto index =
      std::make_shared<ChecksumIndex>(static_cast<int64_t>(checksums.size()), weakChecksumSize);
  // About 32 bits per key (few misses pass), at least 2^16 bits and at most 2^23 (1 MiB, so that
  // the filter stays in a core's cache).
  int bits = 16;
  while (bits < 23 && (size_t{1} << bits) < checksums.size() * 32) ++bits;
  // E.g. 10000 records want 320000 bits; 2^18 is too few, so bits ends at 19.
  index->filterBits_ = bits;
  index->weakKeyFilter_.assign((size_t{1} << bits) / 64, 0);
  for (auto& record : checksums) {
    uint32_t key = littleEndian32(record.WeakChecksum.data());
    auto place = index->filterPlaceOf(key);
    index->weakKeyFilter_[place.word] |= place.bits;
    auto& table = index->weakChecksumLookup_[key & 0xFF];
    if (!table) table = std::make_unique<ChecksumIndex::Table>();
    (*table)[key].records.push_back(std::move(record));
  }
  for (auto& table : index->weakChecksumLookup_) {
    if (!table) continue;
    for (auto& [key, list] : *table) {
      std::sort(list.records.begin(), list.records.end(), [](const auto& a, const auto& b) {
        return StrongChecksumList::CompareStrongChecksums(a.StrongChecksum, b.StrongChecksum) < 0;
      });
    }
  }
  return index;
}

}  // namespace zsync::index
