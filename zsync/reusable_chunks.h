#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zsync/chunks/chunk_info.h"
#include "zsync/error.h"
#include "zsync/hand_off_queue.h"
#include "zsync/index/checksum_index.h"
#include "zsync/wait_group.h"

namespace zsync {

// What the block search needs from a ZSync record; copied so that the workers hold their own.
struct SearchTarget {
  int64_t BlockSize = 0;
  std::shared_ptr<const index::ChecksumIndex> ChecksumsIndex;
  int64_t RemoteFileSize = 0;
};

// A worker's share of the seed: window start offsets from `begin` up to `end` (exclusive).
struct WorkerRange {
  int64_t begin = 0;
  int64_t end = 0;
  friend bool operator==(const WorkerRange&, const WorkerRange&) = default;
};

// Splits a seed of `inputSize` bytes among at most `nProcessors` workers, whole blocks each, the
// last worker taking what is left over. No workers for an empty seed or a block size below 1.
std::vector<WorkerRange> WorkerRanges(int64_t inputSize, int64_t blockSize, int64_t nProcessors);

// Processors this process may run on, counted once; 1 when the count fails.
int64_t ProcessorCount();

// The receiving end of a running search: the chunks that the workers find, handed over one at a
// time. Destroying it stops the workers and the closer and joins them, whether or not every
// chunk was taken, so an early return leaves no thread behind.
class ReusableChunks {
 public:
  ~ReusableChunks();
  ReusableChunks(const ReusableChunks&) = delete;
  ReusableChunks& operator=(const ReusableChunks&) = delete;

  // The next chunk found; nothing once every worker has ended and the queue is closed.
  std::optional<chunks::ChunkInfo> Receive();

 private:
  friend Result<std::unique_ptr<ReusableChunks>> searchReusableChunks(const SearchTarget&, const std::string&,
                                                                      int64_t);
  ReusableChunks() = default;

  HandOffQueue<chunks::ChunkInfo> queue_;
  WaitGroup waitGroup_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  std::thread closer_;
};

// Starts the search of the seed at `path` on up to `nProcessors` workers and a closer. Fails only
// when the seed's size cannot be read; then nothing is started.
Result<std::unique_ptr<ReusableChunks>> searchReusableChunks(const SearchTarget& target, const std::string& path,
                                                             int64_t nProcessors);

}  // namespace zsync
