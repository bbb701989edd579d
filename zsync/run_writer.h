#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "zsync/chunks/chunk_info.h"

namespace zsync {

// Copies reusable chunks from the seed into the output, joining chunks that follow each other in
// both into one run that is read and written in large pieces. Chunks of one search worker arrive
// in ascending seed order but interleaved with those of the others, so several runs are open at
// once. A run is written once it is long enough, when a chunk that fits no open run needs its
// place, and at Flush.
class RunWriter {
 public:
  static constexpr int64_t kMaxRunBytes = 1 << 20;
  static constexpr size_t kMaxOpenRuns = 32;

  // `written` is called for each chunk once its bytes are in the output.
  RunWriter(base::ReadSeeker& seed, base::WriteSeeker& output, int64_t blockSize,
            std::function<void(const chunks::ChunkInfo&)> written);

  // Takes a chunk of at most one block; fails with the error of a run written meanwhile.
  base::Status Add(const chunks::ChunkInfo& chunk);
  // Writes every open run.
  base::Status Flush();

 private:
  struct Run {
    chunks::ChunkInfo span;  // the chunks joined: first offsets, total size
    uint64_t lastUsed = 0;
  };
  base::Status writeRun(const Run& run);

  base::ReadSeeker& seed_;
  base::WriteSeeker& output_;
  int64_t blockSize_;
  std::function<void(const chunks::ChunkInfo&)> written_;
  std::vector<Run> open_;
  std::vector<uint8_t> buffer_;
  uint64_t clock_ = 0;
};

}  // namespace zsync
