#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zsync/error.h"
#include "zsync/io.h"

namespace zsync::chunks {

// One block record of a control file.
struct ChunkChecksum {
  uint64_t ChunkOffset = 0;  // block number in the new file, not a byte offset
  // The stored weak bytes, first stored byte as the most significant byte of a little-endian
  // 32-bit value; the bytes below the stored width are zero.
  std::array<uint8_t, 4> WeakChecksum{};
  std::vector<uint8_t> StrongChecksum;  // the stored strong bytes, as read
};

// The block-record section ended inside a record, or could not be read.
const Error& ErrPartialChecksum();

// Maps the stored weak bytes (1 to 4) to the 4-byte internal form: stored byte i goes to 3 - i.
std::array<uint8_t, 4> TransformToInternalRepresentation(std::span<const uint8_t> inWeakBuffer);

// Reads records of weakHashSize + strongHashSize bytes until the end of `r`. Sizes outside
// 1..4 and 1..16 are refused, since a record must take bytes from the stream.
Result<std::vector<ChunkChecksum>> LoadChecksumsFromReaderLegacy(Reader& r, int64_t weakHashSize,
                                                                 int64_t strongHashSize);

}  // namespace zsync::chunks
