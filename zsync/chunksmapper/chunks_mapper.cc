#include "zsync/chunksmapper/chunks_mapper.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zsync::chunksmapper {

using chunks::ChunkInfo;

namespace {

// The positions of `chunks` ascending by target offset and, for equal offsets, by position;
// `Index` is the narrowest type that counts them (4 bytes each for any real file).
template <typename Index>
std::vector<Index> sortedPositions(const std::vector<ChunkInfo>& chunks) {
  std::vector<Index> order(chunks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<Index>(i);
  std::sort(order.begin(), order.end(), [&](Index a, Index b) {
    const int64_t ta = chunks[a].TargetOffset, tb = chunks[b].TargetOffset;
    return ta < tb || (ta == tb && a < b);
  });
  return order;
}

template <typename Index, typename Visit>
void visitLastPerOffset(const std::vector<ChunkInfo>& chunks, Visit& visit) {
  std::vector<Index> order = sortedPositions<Index>(chunks);
  for (size_t i = 0; i < order.size(); ++i) {
    // Of the ranges at one target offset the one added last counts.
    if (i + 1 < order.size() && chunks[order[i + 1]].TargetOffset == chunks[order[i]].TargetOffset)
      continue;
    visit(chunks[order[i]]);
  }
}

}  // namespace

template <typename Visit>
void ChunksMapper::forEachMapped(Visit visit) const {
  // Sorting positions rather than copies of the ranges keeps the extra memory to 4 bytes a range.
  if (chunksMap_.size() <= std::numeric_limits<uint32_t>::max()) {
    visitLastPerOffset<uint32_t>(chunksMap_, visit);
  } else {
    visitLastPerOffset<size_t>(chunksMap_, visit);
  }
}

std::vector<ChunkInfo> ChunksMapper::GetMappedChunks() const {
  std::vector<ChunkInfo> out;
  forEachMapped([&](const ChunkInfo& c) { out.push_back(c); });
  return out;
}

std::vector<ChunkInfo> ChunksMapper::GetMissingChunks() const {
  std::vector<ChunkInfo> missing;
  auto addMissing = [&](int64_t begin, int64_t end) {
    missing.push_back({.Size = end - begin, .SourceOffset = begin, .TargetOffset = begin});
  };
  int64_t pastChunkEnd = 0;
  forEachMapped([&](const ChunkInfo& c) {
    if (c.Size <= 0 || c.TargetOffset >= fileSize_) return;  // covers nothing of the file
    if (c.TargetOffset > pastChunkEnd) addMissing(pastChunkEnd, c.TargetOffset);
    pastChunkEnd = std::max(pastChunkEnd, c.TargetOffset + c.Size);
  });
  if (pastChunkEnd < fileSize_) addMissing(pastChunkEnd, fileSize_);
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
