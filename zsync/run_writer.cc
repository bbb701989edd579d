/*
 * Joins chunks that are adjacent in both the seed and the output into runs, and copies each run
 * with a single WriteChunkRun call. clock_ stamps every Add, so the least recently extended run
 * can be evicted when all 32 slots are full. Each written run is split back into block-sized
 * chunks and reported through written_.
 */
#include "zsync/run_writer.h"

#include <algorithm>

#include "zsync/write_chunk.h"

namespace zsync {

RunWriter::RunWriter(base::ReadSeeker& seed, base::WriteSeeker& output, int64_t blockSize,
                     std::function<void(const chunks::ChunkInfo&)> written)
    : seed_(seed),
      output_(output),
      blockSize_(blockSize),
      written_(std::move(written)),
      buffer_(static_cast<size_t>(kMaxRunBytes)) {
  open_.reserve(kMaxOpenRuns);
}

base::Status RunWriter::Add(const chunks::ChunkInfo& chunk) {
  // Empty or negative chunks are dropped and never reported as written.
  if (chunk.Size <= 0) return {};
  ++clock_;
  // The first open run whose seed and output ends both meet this chunk takes it.
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    chunks::ChunkInfo& span = it->span;
    // Only a run of whole blocks can go on; a shorter chunk ends the new file.
    if (span.Size % blockSize_ != 0 || chunk.SourceOffset != span.SourceOffset + span.Size ||
        chunk.TargetOffset != span.TargetOffset + span.Size) {
      continue;
    }
    span.Size += chunk.Size;
    it->lastUsed = clock_;
    // Reaching kMaxRunBytes (1 MiB) writes the run at once and frees its slot.
    if (span.Size < kMaxRunBytes) return {};
    Run full = *it;
    open_.erase(it);
    return writeRun(full);
  }
  if (open_.size() == kMaxOpenRuns) {
    auto oldest = std::min_element(open_.begin(), open_.end(), [](const Run& a, const Run& b) {
      return a.lastUsed < b.lastUsed;
    });
    Run run = *oldest;
    open_.erase(oldest);
    // A failed eviction returns its error, and the new chunk is not added.
    if (auto err = writeRun(run); !err) return err;
  }
  Run run{chunk, clock_};
  run.span.Source = nullptr;
  // A chunk of 1 MiB or more is written at once and never held open.
  if (chunk.Size >= kMaxRunBytes) return writeRun(run);
  open_.push_back(run);
  return {};
}

base::Status RunWriter::Flush() {
  // Least recently extended first, as they would have been pushed out.
  std::sort(open_.begin(), open_.end(),
            [](const Run& a, const Run& b) { return a.lastUsed < b.lastUsed; });
  std::vector<Run> runs;
  runs.swap(open_);
  for (const Run& run : runs) {
    if (auto err = writeRun(run); !err) return err;
  }
  return {};
}

base::Status RunWriter::writeRun(const Run& run) {
  if (auto err = WriteChunkRun(seed_, output_, run.span, blockSize_, buffer_); !err) return err;
  // Runs only grow while their size is a whole number of blocks, so only the last piece can be
  // short: 2500 bytes in 1000-byte blocks give 1000, 1000 and 500.
  for (int64_t done = 0; done < run.span.Size; done += blockSize_) {
    chunks::ChunkInfo chunk;
    chunk.Size = std::min(blockSize_, run.span.Size - done);
    chunk.SourceOffset = run.span.SourceOffset + done;
    chunk.TargetOffset = run.span.TargetOffset + done;
    written_(chunk);
  }
  return {};
}

}  // namespace zsync
