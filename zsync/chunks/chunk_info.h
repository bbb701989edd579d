#pragma once

#include <cstdint>

#include "base/io.h"

namespace zsync::chunks {

// One byte range to place in the output.
struct ChunkInfo {
  int64_t Size = 0;
  base::ReadSeeker* Source = nullptr;  // never set by the library; sources are passed separately
  int64_t SourceOffset = 0;
  int64_t TargetOffset = 0;

  friend bool operator==(const ChunkInfo&, const ChunkInfo&) = default;
};

}  // namespace zsync::chunks
