#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "zsync/chunks/chunk_info.h"
#include "zsync/claimed_blocks.h"
#include "zsync/hand_off_queue.h"
#include "zsync/hasedbuffer/hashed_ring_buffer.h"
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

// Where a search gets its threads and windows. Either may throw; tests replace them to see that
// a failure becomes an error and no thread is left behind.
struct SearchEnv {
  std::function<std::thread(std::function<void()>)> startThread = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
  std::function<std::unique_ptr<hasedbuffer::HashedRingBuffer>(int64_t)> newWindow =
      hasedbuffer::NewHashedBuffer;
};

// Splits a seed of `inputSize` bytes among at most `nProcessors` workers, whole blocks each, the
// last worker taking what is left over. No workers for an empty seed or a block size below 1.
std::vector<WorkerRange> WorkerRanges(int64_t inputSize, int64_t blockSize, int64_t nProcessors);

// Processors this process may run on, counted once; 1 when the count fails.
int64_t ProcessorCount();

// The receiving end of a running search: the chunks that the workers find, handed over one at a
// time, at most one for each block of the new file (the first window found for it; any other has
// the same content by the strong checksum). Destroying it stops the workers and the closer and
// joins them, whether or not every chunk was taken, so an early return leaves no thread behind.
class ReusableChunks {
 public:
  ~ReusableChunks();
  ReusableChunks(const ReusableChunks&) = delete;
  ReusableChunks& operator=(const ReusableChunks&) = delete;

  // The next chunk found; nothing once every worker has ended and the queue is closed, or once
  // the search has failed.
  std::optional<chunks::ChunkInfo> Receive();

  // Why the search ended early (a worker could not get its window, ...); nothing when it ran
  // through. A read failure of the seed is no failure of the search: its blocks are fetched.
  base::Status Failure() const;

 private:
  friend base::Result<std::unique_ptr<ReusableChunks>> searchReusableChunks(const SearchTarget&,
                                                                            const std::string&,
                                                                            int64_t, SearchEnv);
  ReusableChunks(SearchTarget target, std::string path, SearchEnv env);

  void searchReusableChunksAsync(WorkerRange range);
  // The scan of one worker's range. A seed that cannot be opened, positioned or read ends it
  // quietly, as its blocks are then fetched; a window that cannot be allocated fails the search.
  base::Status scan(WorkerRange range);
  // Hands over one chunk per matching record whose block is not yet claimed. Returns how many
  // were handed over; nothing when the receiver has gone.
  std::optional<int64_t> createChunks(std::span<const chunks::ChunkChecksum> strongMatches,
                                      int64_t offset);
  // Records the first failure and releases the receiver.
  void fail(base::Error error);

  const SearchTarget target_;
  const std::string path_;
  const SearchEnv env_;
  ClaimedBlocks claimed_;
  HandOffQueue<chunks::ChunkInfo> queue_;
  WaitGroup waitGroup_;
  std::atomic<bool> stop_{false};
  mutable std::mutex failureMutex_;
  base::Status failure_;  // guarded by failureMutex_
  std::vector<std::thread> workers_;
  std::thread closer_;
};

// Starts the search of the seed at `path` on up to `nProcessors` workers and a closer. Fails when
// the seed's size cannot be read, or when a thread cannot be started; then no thread is left.
base::Result<std::unique_ptr<ReusableChunks>> searchReusableChunks(const SearchTarget& target,
                                                                   const std::string& path,
                                                                   int64_t nProcessors,
                                                                   SearchEnv env = {});

}  // namespace zsync
