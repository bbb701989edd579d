/*
 * Reads the block-record section of a control file into one ChunkChecksum per record. Each record
 * is weakHashSize weak bytes followed by strongHashSize strong bytes. Reading goes on until the
 * stream ends cleanly on a record boundary. The weak bytes are reversed into a 4-byte internal
 * form, and the strong bytes are kept as read. A record cut short, or a read that fails anywhere,
 * including on a boundary, returns ErrPartialChecksum rather than the records read so far.
 */
#include "zsync/chunks/chunk_checksum.h"

#include "base/read_at_least.h"

namespace zsync::chunks {

// Built once on first call and returned by reference, so callers and tests can compare against its
// text.
const base::Error& ErrPartialChecksum() {
  static const base::Error kError =
      base::Error::Corrupt("Reader length was not a multiple of the checksums");
  return kError;
}

std::array<uint8_t, 4> TransformToInternalRepresentation(std::span<const uint8_t> inWeakBuffer) {
  std::array<uint8_t, 4> out{};
  // Stored byte i goes to 3 - i: stored {0x12, 0x34} becomes {0, 0, 0x34, 0x12}. Bytes past the
  // fourth are ignored.
  for (size_t i = 0; i < inWeakBuffer.size() && i < out.size(); ++i) out[3 - i] = inWeakBuffer[i];
  return out;
}

namespace {

// Whether a read stopped by a failure of the stream rather than by its end.
bool failed(const base::IoCount& got) { return !got.status && !got.status.error().IsEndOfData(); }

}  // namespace

base::Result<std::vector<ChunkChecksum>> LoadChecksumsFromReaderLegacy(base::Reader& r,
                                                                       int64_t weakHashSize,
                                                                       int64_t strongHashSize) {
  // A zero size would read no bytes per record and never reach the end of the stream.
  if (weakHashSize < 1 || weakHashSize > 4 || strongHashSize < 1 || strongHashSize > 16) {
    return std::unexpected(base::Error::InvalidArgument("Invalid checksum sizes: weak " +
                                                        std::to_string(weakHashSize) + ", strong " +
                                                        std::to_string(strongHashSize)));
  }
  std::vector<ChunkChecksum> records;
  records.reserve(20);
  std::array<uint8_t, 4> weak{};
  for (uint64_t index = 0;; ++index) {
    // The same 4-byte buffer serves each record; only its first weakHashSize bytes are read and
    // transformed.
    auto weakSpan = std::span(weak).first(static_cast<size_t>(weakHashSize));
    base::IoCount w = base::ReadUntilFull(r, weakSpan);
    // No bytes and no failure: the section ended on a record boundary, so an empty stream gives an
    // empty list.
    if (w.count == 0 && !failed(w)) return records;
    // A failure with zero bytes read also lands here, so a broken stream is never taken for a
    // clean end.
    if (w.count < static_cast<int64_t>(weakSpan.size()) || failed(w)) {
      return std::unexpected(ErrPartialChecksum());
    }

    ChunkChecksum record;
    record.ChunkOffset = index;
    record.WeakChecksum = TransformToInternalRepresentation(weakSpan);
    // The strong bytes are zero-filled to the stored width, then overwritten by the read.
    record.StrongChecksum.resize(static_cast<size_t>(strongHashSize));
    base::IoCount s = base::ReadUntilFull(r, record.StrongChecksum);
    if (s.count < static_cast<int64_t>(record.StrongChecksum.size()) || failed(s)) {
      return std::unexpected(ErrPartialChecksum());
    }
    records.push_back(std::move(record));
  }
}

}  // namespace zsync::chunks
