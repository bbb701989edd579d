#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zsync/chunks/chunk_checksum.h"

namespace zsync::tests {

struct ControlOptions {
  int64_t blockSize = 2048;
  int weakBytes = 4;     // W, 1 to 4
  int strongBytes = 16;  // S, 4 to 16
  std::string url;
  std::string filename = "new.bin";
  std::string mtime = "Sat, 12 Dec 2026 10:00:00 +0000";  // empty: no MTime header
  std::string sha1 = {};                                  // empty: the SHA-1 of the data
};

// Block records of `data` as a control file stores them: the last block padded with zeros.
std::vector<chunks::ChunkChecksum> BlockChecksums(const std::vector<uint8_t>& data,
                                                  const ControlOptions& options);

// A whole control file for `data`: headers, an empty line, then the block records.
std::string MakeControlFile(const std::vector<uint8_t>& data, const ControlOptions& options);

// The same for a file on disk, read a block at a time so that big files need little memory.
std::string MakeControlFileFromPath(const std::string& path, const ControlOptions& options);

}  // namespace zsync::tests
