#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "zsync/chunks/chunk_info.h"
#include "zsync/http/client.h"
#include "zsync/index/checksum_index.h"

namespace zsync {

class ReusableChunks;

// What a transfer needs from a control file. Never changed after NewZSync returns it, so search
// workers and the syncing thread read it at the same time without a lock.
struct ZSync {
  int64_t BlockSize = 0;
  std::shared_ptr<const index::ChecksumIndex> ChecksumsIndex;
  std::string RemoteFileUrl;
  int64_t RemoteFileSize = 0;
  std::string RemoteFileSHA1;

  // Rebuilds the new file into `output` from the seed file at `filePath` and the missing ranges
  // fetched from RemoteFileUrl. Only seeks and writes `output`; never closes it. Every thread it
  // starts has ended when it returns, on success or failure.
  base::Status Sync(const std::string& filePath, base::WriteSeeker& output) const;

  // Starts the search of the seed for blocks of the new file on one worker per processor (at
  // most one per seed block) and returns the receiving end of the found chunks.
  base::Result<std::unique_ptr<ReusableChunks>> SearchReusableChunks(const std::string& path) const;

  // Copies one chunk from `source` into `target`; see zsync/write_chunk.h.
  static base::Status WriteChunk(base::ReadSeeker& source, base::WriteSeeker& target,
                                 const chunks::ChunkInfo& chunk);
};

// Fetches the control file at `zsyncFileUrl` with the default HTTP client and reads it. A
// relative file URL is joined onto the directory of `zsyncFileUrl`. The response status is not
// looked at: any body is read as the control file.
base::Result<ZSync> NewZSync(const std::string& zsyncFileUrl);
base::Result<ZSync> NewZSync(const std::string& zsyncFileUrl, http::Client& client);

}  // namespace zsync
