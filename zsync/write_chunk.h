#pragma once

#include <span>

#include "base/error.h"
#include "base/io.h"
#include "zsync/chunks/chunk_info.h"

namespace zsync {

// Copies `chunk.Size` bytes from `source` at `chunk.SourceOffset` to `target` at
// `chunk.TargetOffset`. Bytes past the end of `source` are written as zeros, so that a chunk
// always lands with its full size. A size of 0 or below copies nothing.
base::Status WriteChunk(base::ReadSeeker& source, base::WriteSeeker& target,
                        const chunks::ChunkInfo& chunk);

// As WriteChunk, through the caller's `buffer` (any size above 0). `chunk` may stand for a run of
// chunks of `unit` bytes each (the last one may be shorter) that follow each other in both
// `source` and `target`; a failed copy then counts the bytes copied of the chunk in which it
// stopped, as copying chunk by chunk would.
base::Status WriteChunkRun(base::ReadSeeker& source, base::WriteSeeker& target,
                           const chunks::ChunkInfo& chunk, int64_t unit, std::span<uint8_t> buffer);

}  // namespace zsync
