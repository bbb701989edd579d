#include "zsync/chunksmapper/chunks_mapper.h"

#include <algorithm>

namespace zsync::chunksmapper {

using chunks::ChunkInfo;

std::vector<ChunkInfo> ChunksMapper::GetMappedChunks() const {
  std::vector<ChunkInfo> out;
  out.reserve(chunksMap.size());
  for (const auto& [offset, chunk] : chunksMap) out.push_back(chunk);
  std::sort(out.begin(), out.end(),
            [](const ChunkInfo& a, const ChunkInfo& b) { return a.TargetOffset < b.TargetOffset; });
  return out;
}

std::vector<ChunkInfo> ChunksMapper::GetMissingChunks() const {
  std::vector<ChunkInfo> missing;
  auto addMissing = [&](int64_t begin, int64_t end) {
    missing.push_back({.Size = end - begin, .SourceOffset = begin, .TargetOffset = begin});
  };
  int64_t pastChunkEnd = 0;
  for (const ChunkInfo& c : GetMappedChunks()) {
    if (c.Size <= 0 || c.TargetOffset >= fileSize) continue;  // covers nothing of the file
    if (c.TargetOffset > pastChunkEnd) addMissing(pastChunkEnd, c.TargetOffset);
    pastChunkEnd = std::max(pastChunkEnd, c.TargetOffset + c.Size);
  }
  if (pastChunkEnd < fileSize) addMissing(pastChunkEnd, fileSize);
  return missing;
}

std::vector<ChunkInfo> ChunksMapper::OptimizeChunks(const std::vector<ChunkInfo>& chunkList,
                                                    int64_t minGap) const {
  std::vector<ChunkInfo> result;
  bool ascending = std::adjacent_find(chunkList.begin(), chunkList.end(),
                                      [](const ChunkInfo& a, const ChunkInfo& b) {
                                        return b.SourceOffset < a.SourceOffset + a.Size;
                                      }) == chunkList.end();
  if (ascending) {
    // For ordered ranges without overlap one pass gives the same as the general merge below.
    for (const ChunkInfo& next : chunkList) {
      if (!result.empty()) {
        ChunkInfo& chunk = result.back();
        if (next.SourceOffset < chunk.SourceOffset + chunk.Size + minGap) {
          chunk.Size = next.SourceOffset + next.Size - chunk.SourceOffset;
          continue;
        }
      }
      result.push_back(next);
    }
    return result;
  }
  std::vector<bool> skipList(chunkList.size(), false);
  for (size_t i = 0; i < chunkList.size(); ++i) {
    if (skipList[i]) continue;
    ChunkInfo chunk = chunkList[i];
    int64_t end = chunk.SourceOffset + chunk.Size;
    for (size_t n = i + 1; n < chunkList.size(); ++n) {
      if (skipList[n]) continue;
      const ChunkInfo& nextChunk = chunkList[n];
      int64_t nextEnd = nextChunk.SourceOffset + nextChunk.Size;
      if (nextChunk.SourceOffset < end + minGap) {
        chunk.Size = nextEnd - chunk.SourceOffset;
        end = nextEnd;
        skipList[n] = true;
      }
    }
    result.push_back(chunk);
  }
  return result;
}

}  // namespace zsync::chunksmapper
