#include <limits>

#include "zsync/chunksmapper/chunks_mapper.h"
#include "zsync/file_reader.h"
#include "zsync/reusable_chunks.h"
#include "zsync/run_writer.h"
#include "zsync/sources/http_file_source.h"
#include "zsync/write_chunk.h"
#include "zsync/zsync.h"

namespace zsync {

base::Result<std::unique_ptr<ReusableChunks>> ZSync::SearchReusableChunks(
    const std::string& path) const {
  return searchReusableChunks({BlockSize, ChecksumsIndex, RemoteFileSize}, path, ProcessorCount());
}

base::Status ZSync::WriteChunk(base::ReadSeeker& source, base::WriteSeeker& target,
                               const chunks::ChunkInfo& chunk) {
  return zsync::WriteChunk(source, target, chunk);
}

base::Status ZSync::Sync(const std::string& filePath, base::WriteSeeker& output) const {
  // Destroying the search (on any return below) stops its workers and joins them.
  auto reusableChunks = SearchReusableChunks(filePath);
  if (!reusableChunks) return std::unexpected(reusableChunks.error());

  // Chunks arrive in no particular order and are read whole: a read buffer would only add copying.
  auto seed = FileReader::Open(filePath, 0);
  if (!seed) return std::unexpected(seed.error());

  chunksmapper::ChunksMapper chunkMapper = chunksmapper::NewFileChunksMapper(RemoteFileSize);
  // Taking a chunk costs little; the copying, in runs of adjacent chunks, is what keeps the
  // workers waiting.
  RunWriter writer(**seed, output, BlockSize,
                   [&chunkMapper](const chunks::ChunkInfo& chunk) { chunkMapper.Add(chunk); });
  while (std::optional<chunks::ChunkInfo> chunk = (*reusableChunks)->Receive()) {
    if (auto err = writer.Add(*chunk); !err) return err;
  }
  if (auto err = writer.Flush(); !err) return err;
  if (auto err = (*reusableChunks)->Failure(); !err) return err;
  reusableChunks->reset();

  sources::HttpFileSource missingChunksSource(RemoteFileUrl, RemoteFileSize);
  constexpr int64_t kMergeBlocks = 64;
  int64_t minGap = BlockSize > std::numeric_limits<int64_t>::max() / kMergeBlocks
                       ? std::numeric_limits<int64_t>::max()
                       : BlockSize * kMergeBlocks;
  std::vector<chunks::ChunkInfo> missingChunks =
      chunkMapper.OptimizeChunks(chunkMapper.GetMissingChunks(), minGap);
  std::vector<uint8_t> buffer(static_cast<size_t>(RunWriter::kMaxRunBytes));
  for (const chunks::ChunkInfo& range : missingChunks) {
    if (auto pos = missingChunksSource.Seek(range.SourceOffset, base::kSeekStart); !pos)
      return std::unexpected(pos.error());
    if (auto err = missingChunksSource.Request(range.Size); !err) return err;
    if (auto err = WriteChunkRun(missingChunksSource, output, range, range.Size, buffer); !err)
      return err;
  }
  return {};
}

}  // namespace zsync
