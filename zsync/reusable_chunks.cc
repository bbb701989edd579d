#include "zsync/reusable_chunks.h"

#include <sched.h>

#include <algorithm>
#include <array>

#include "zsync/file_reader.h"
#include "zsync/hasedbuffer/hashed_ring_buffer.h"

namespace zsync {
namespace {

struct SearchState {
  HandOffQueue<chunks::ChunkInfo>& queue;
  WaitGroup& waitGroup;
  const std::atomic<bool>& stop;
};

// Moves the window on by `nBytes`: a whole new block, or single bytes rolled in.
MaybeError consumeBytes(hasedbuffer::HashedRingBuffer& window, Reader& handle, int64_t nBytes,
                        int64_t blockSize) {
  if (nBytes == blockSize) return window.ReadFull(handle).error;
  for (int64_t i = 0; i < nBytes; ++i) {
    auto r = window.ReadByte(handle);
    if (r.error) return r.error;
  }
  return std::nullopt;
}

// Hands over one chunk per matching record; false when the receiver has gone.
bool createChunks(const SearchTarget& target, std::span<const chunks::ChunkChecksum> strongMatches, int64_t offset,
                  HandOffQueue<chunks::ChunkInfo>& queue) {
  for (const chunks::ChunkChecksum& record : strongMatches) {
    chunks::ChunkInfo chunk;
    chunk.Size = target.BlockSize;
    chunk.SourceOffset = offset;
    chunk.TargetOffset = static_cast<int64_t>(record.ChunkOffset) * target.BlockSize;
    if (chunk.TargetOffset + chunk.Size > target.RemoteFileSize) {
      chunk.Size = target.RemoteFileSize - chunk.TargetOffset;
    }
    // A record past the end of the new file has nothing to place.
    if (chunk.Size <= 0) continue;
    if (!queue.Send(chunk)) return false;
  }
  return true;
}

void searchReusableChunksAsync(const SearchTarget& target, const std::string& path, WorkerRange range,
                               SearchState state) {
  struct Done {
    WaitGroup& wg;
    ~Done() { wg.Done(); }
  } done{state.waitGroup};

  auto handle = FileReader::Open(path);
  if (!handle) return;
  if (!(*handle)->Seek(range.begin, kSeekStart)) return;

  const index::ChecksumIndex& index = *target.ChecksumsIndex;
  int64_t nextStep = target.BlockSize;
  auto window = hasedbuffer::NewHashedBuffer(target.BlockSize);
  for (int64_t off = range.begin; off < range.end; off += nextStep) {
    if (state.stop.load(std::memory_order_relaxed)) return;
    if (consumeBytes(*window, **handle, nextStep, target.BlockSize)) return;
    std::array<uint8_t, 4> weakSum = window->RollingSum();
    nextStep = 1;
    const index::StrongChecksumList* weak = index.FindWeakChecksum2(weakSum);
    if (weak == nullptr) continue;
    std::array<uint8_t, 16> strongSum = window->CheckSum();
    auto strongMatches = index.FindStrongChecksum2(strongSum, weak);
    if (strongMatches.empty()) continue;
    if (!createChunks(target, strongMatches, off, state.queue)) return;
    nextStep = target.BlockSize;
  }
}

int64_t CountProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace

int64_t ProcessorCount() {
  static const int64_t count = CountProcessors();
  return count;
}

std::vector<WorkerRange> WorkerRanges(int64_t inputSize, int64_t blockSize, int64_t nProcessors) {
  std::vector<WorkerRange> ranges;
  if (inputSize <= 0 || blockSize <= 0) return ranges;
  int64_t nChunks = inputSize / blockSize;
  if (nChunks * blockSize < inputSize) ++nChunks;
  int64_t nWorkers = std::min(nChunks, std::max<int64_t>(nProcessors, 1));
  int64_t nChunksPerWorker = nChunks / nWorkers;
  for (int64_t i = 0; i < nWorkers; ++i) {
    int64_t begin = i * nChunksPerWorker * blockSize;
    int64_t end = i == nWorkers - 1 ? inputSize : begin + nChunksPerWorker * blockSize;
    ranges.push_back({begin, end});
  }
  return ranges;
}

Result<std::unique_ptr<ReusableChunks>> searchReusableChunks(const SearchTarget& target, const std::string& path,
                                                             int64_t nProcessors) {
  auto inputSize = getFileSize(path);
  if (!inputSize) return std::unexpected(inputSize.error());

  // A window is one block. A block far larger than both files (a control file's value, unchecked)
  // could only match by padding with zeros, and its window might not even fit in memory.
  constexpr int64_t kAlwaysSearchable = 16 << 20;
  bool searchable = target.ChecksumsIndex &&
                    target.BlockSize <= std::max<int64_t>({*inputSize, target.RemoteFileSize, kAlwaysSearchable});
  std::vector<WorkerRange> ranges =
      searchable ? WorkerRanges(*inputSize, target.BlockSize, nProcessors) : std::vector<WorkerRange>{};
  std::unique_ptr<ReusableChunks> search(new ReusableChunks());
  search->waitGroup_.Add(static_cast<int64_t>(ranges.size()));
  SearchState state{search->queue_, search->waitGroup_, search->stop_};
  for (WorkerRange range : ranges) {
    search->workers_.emplace_back(searchReusableChunksAsync, target, path, range, state);
  }
  search->closer_ = std::thread([s = search.get()] {
    s->waitGroup_.Wait();
    s->queue_.Close();
  });
  return search;
}

std::optional<chunks::ChunkInfo> ReusableChunks::Receive() { return queue_.Receive(); }

ReusableChunks::~ReusableChunks() {
  stop_.store(true, std::memory_order_relaxed);
  queue_.Cancel();
  for (std::thread& worker : workers_) worker.join();
  if (closer_.joinable()) closer_.join();
}

}  // namespace zsync
