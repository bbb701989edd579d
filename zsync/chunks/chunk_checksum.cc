#include "zsync/chunks/chunk_checksum.h"

namespace zsync::chunks {

const base::Error& ErrPartialChecksum() {
  static const base::Error kError =
      base::Error::Corrupt("Reader length was not a multiple of the checksums");
  return kError;
}

std::array<uint8_t, 4> TransformToInternalRepresentation(std::span<const uint8_t> inWeakBuffer) {
  std::array<uint8_t, 4> out{};
  for (size_t i = 0; i < inWeakBuffer.size() && i < out.size(); ++i) out[3 - i] = inWeakBuffer[i];
  return out;
}

namespace {

// Fills `buf` completely unless the stream ends or fails first; returns the bytes read and
// whether the stream failed (the end of data is no failure).
struct FillResult {
  size_t count = 0;
  bool failed = false;
};

FillResult readFull(base::Reader& r, std::span<uint8_t> buf) {
  FillResult result;
  while (result.count < buf.size()) {
    base::IoCount got = r.Read(buf.subspan(result.count));
    result.count += static_cast<size_t>(got.count);
    if (!got.status) {
      result.failed = !got.status.error().IsEndOfData();
      break;
    }
    if (got.count == 0) break;  // a reader that makes no progress is taken as ended
  }
  return result;
}

}  // namespace

base::Result<std::vector<ChunkChecksum>> LoadChecksumsFromReaderLegacy(base::Reader& r,
                                                                       int64_t weakHashSize,
                                                                       int64_t strongHashSize) {
  if (weakHashSize < 1 || weakHashSize > 4 || strongHashSize < 1 || strongHashSize > 16) {
    return std::unexpected(base::Error::InvalidArgument("Invalid checksum sizes: weak " +
                                                        std::to_string(weakHashSize) + ", strong " +
                                                        std::to_string(strongHashSize)));
  }
  std::vector<ChunkChecksum> records;
  records.reserve(20);
  std::array<uint8_t, 4> weak{};
  for (uint64_t index = 0;; ++index) {
    auto weakSpan = std::span(weak).first(static_cast<size_t>(weakHashSize));
    FillResult w = readFull(r, weakSpan);
    if (w.count == 0 && !w.failed) return records;
    if (w.count < weakSpan.size() || w.failed) return std::unexpected(ErrPartialChecksum());

    ChunkChecksum record;
    record.ChunkOffset = index;
    record.WeakChecksum = TransformToInternalRepresentation(weakSpan);
    record.StrongChecksum.resize(static_cast<size_t>(strongHashSize));
    FillResult s = readFull(r, record.StrongChecksum);
    if (s.count < record.StrongChecksum.size() || s.failed) {
      return std::unexpected(ErrPartialChecksum());
    }
    records.push_back(std::move(record));
  }
}

}  // namespace zsync::chunks
