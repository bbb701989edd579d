#pragma once

#include <cstdint>
#include <vector>

#include "zsync/chunks/chunk_info.h"

namespace zsync::chunksmapper {

// The ranges of the new file already written, keyed by target offset, and the ranges still
// missing. Used by one thread only.
//
// A transfer records one range per block of the new file, so the ranges are kept in a flat list
// in the order added (32 bytes each instead of a hash-table node); the rule that a later range at
// the same target offset replaces the earlier one is applied when the list is read.
class ChunksMapper {
 public:
  explicit ChunksMapper(int64_t fileSize) : fileSize_(fileSize) {}

  // Records `chunk`; a later chunk at the same target offset replaces the earlier one.
  void Add(const chunks::ChunkInfo& chunk) { chunksMap_.push_back(chunk); }

  // The recorded chunks in ascending order of target offset.
  std::vector<chunks::ChunkInfo> GetMappedChunks() const;

  // The parts of the new file (from 0 to the size given at construction) that no recorded chunk
  // covers, ascending, each read from the same offset of the remote file. Never of size 0 or
  // below and never past the end of the file, whatever was recorded.
  std::vector<chunks::ChunkInfo> GetMissingChunks() const;

  // Merges each range into the one before it (as grown so far) when it starts less than `minGap`
  // bytes after that one's end; a merged range keeps the offsets of the first and covers the gaps.
  std::vector<chunks::ChunkInfo> OptimizeChunks(const std::vector<chunks::ChunkInfo>& chunkList,
                                                int64_t minGap) const;

 private:
  // Calls `visit` with each recorded range that no later one replaced, ascending by target offset.
  template <typename Visit>
  void forEachMapped(Visit visit) const;

  int64_t fileSize_;
  std::vector<chunks::ChunkInfo> chunksMap_;
};

inline ChunksMapper NewFileChunksMapper(int64_t fileSize) { return ChunksMapper(fileSize); }

}  // namespace zsync::chunksmapper
