#pragma once

#include "zsync/chunks/chunk_info.h"
#include "zsync/error.h"
#include "zsync/io.h"

namespace zsync {

// Copies `chunk.Size` bytes from `source` at `chunk.SourceOffset` to `target` at
// `chunk.TargetOffset`. Bytes past the end of `source` are written as zeros, so that a chunk
// always lands with its full size. A size of 0 or below copies nothing.
MaybeError WriteChunk(ReadSeeker& source, WriteSeeker& target, const chunks::ChunkInfo& chunk);

}  // namespace zsync
