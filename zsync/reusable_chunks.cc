#include "zsync/reusable_chunks.h"

#include <sched.h>

#include <algorithm>
#include <array>

#include "base/guarded.h"
#include "base/scope_guard.h"
#include "zsync/file_reader.h"
#include "zsync/hasedbuffer/hashed_ring_buffer.h"

namespace zsync {
namespace {

// Moves the window on by `nBytes`: a whole new block, or single bytes rolled in.
base::Status consumeBytes(hasedbuffer::HashedRingBuffer& window, FileReader& handle, int64_t nBytes,
                          int64_t blockSize) {
  if (nBytes == blockSize) return window.ReadFull(handle).status;
  for (int64_t i = 0; i < nBytes; ++i) {
    // Bytes already in the reader's buffer skip the virtual read and the ring refill.
    uint8_t c;
    if (window.Full() && handle.TakeBufferedByte(c)) {
      window.RollByte(c);
      continue;
    }
    auto r = window.ReadByte(handle);
    if (!r.status) return r.status;
  }
  return {};
}

constexpr std::string_view kSearchFailed = "block search failed: ";

int64_t countProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace

int64_t ProcessorCount() {
  static const int64_t kCount = countProcessors();
  return kCount;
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

ReusableChunks::ReusableChunks(SearchTarget target, std::string path, SearchEnv env)
    : target_(std::move(target)),
      path_(std::move(path)),
      env_(std::move(env)),
      claimed_(target_.ChecksumsIndex ? target_.ChecksumsIndex->BlockCount : 0) {}

base::Result<std::unique_ptr<ReusableChunks>> searchReusableChunks(const SearchTarget& target,
                                                                   const std::string& path,
                                                                   int64_t nProcessors,
                                                                   SearchEnv env) {
  auto inputSize = getFileSize(path);
  if (!inputSize) return std::unexpected(inputSize.error());

  // A window is one block; a block longer than the seed matches only through the zeros that pad
  // the window. The block size comes unchecked from the control file, so past a modest size such
  // a search is not started rather than have every worker allocate a window for it.
  constexpr int64_t kAlwaysSearchable = 16 << 20;
  bool searchable =
      target.ChecksumsIndex && target.BlockSize <= std::max<int64_t>(*inputSize, kAlwaysSearchable);
  std::vector<WorkerRange> ranges;
  if (searchable) ranges = WorkerRanges(*inputSize, target.BlockSize, nProcessors);

  auto search =
      base::Guarded(kSearchFailed, [&]() -> base::Result<std::unique_ptr<ReusableChunks>> {
        std::unique_ptr<ReusableChunks> made(new ReusableChunks(target, path, std::move(env)));
        made->workers_.reserve(ranges.size());
        return made;
      });
  if (!search) return search;
  ReusableChunks* s = search->get();
  s->waitGroup_.Add(static_cast<int64_t>(ranges.size()));
  // On failure, destroying the search stops and joins the workers already started.
  base::Status started = base::Guarded("unable to start a search thread: ", [&]() -> base::Status {
    for (WorkerRange range : ranges) {
      s->workers_.push_back(
          s->env_.startThread([s, range] { s->searchReusableChunksAsync(range); }));
    }
    s->closer_ = s->env_.startThread([s] {
      s->waitGroup_.Wait();
      s->queue_.Close();
    });
    return {};
  });
  if (!started) return std::unexpected(started.error());
  return search;
}

void ReusableChunks::searchReusableChunksAsync(WorkerRange range) {
  base::ScopeGuard done([this] { waitGroup_.Done(); });
  base::Status scanned = base::Guarded(kSearchFailed, [&] { return scan(range); });
  if (!scanned) fail(scanned.error());
}

base::Status ReusableChunks::scan(WorkerRange range) {
  auto handle = FileReader::Open(path_);
  if (!handle) return {};
  if (!(*handle)->Seek(range.begin, base::kSeekStart)) return {};

  // What a window can throw is a failure to allocate it.
  auto allocated =
      base::Guarded([&]() -> base::Result<std::unique_ptr<hasedbuffer::HashedRingBuffer>> {
        return env_.newWindow(target_.BlockSize);
      });
  if (!allocated) {
    return std::unexpected(base::Error::IOError("unable to allocate a search window of " +
                                                std::to_string(target_.BlockSize) + " bytes"));
  }
  hasedbuffer::HashedRingBuffer& window = **allocated;

  const index::ChecksumIndex& index = *target_.ChecksumsIndex;
  // The run of records whose blocks were all claimed when this worker last matched it; claims
  // are never undone, so a window matching it again has nothing to hand over.
  const chunks::ChunkChecksum* exhausted = nullptr;
  int64_t nextStep = target_.BlockSize;
  for (int64_t off = range.begin; off < range.end; off += nextStep) {
    if (stop_.load(std::memory_order_relaxed)) return {};
    if (!consumeBytes(window, **handle, nextStep, target_.BlockSize)) return {};
    std::array<uint8_t, 4> weakSum = window.RollingSum();
    nextStep = 1;
    const index::StrongChecksumList* weak = index.FindWeakChecksum2(weakSum);
    if (weak == nullptr) continue;
    std::array<uint8_t, 16> strongSum = window.CheckSum();
    auto strongMatches = index.FindStrongChecksum2(strongSum, weak);
    if (strongMatches.empty()) continue;
    if (strongMatches.data() != exhausted) {
      std::optional<int64_t> handed = createChunks(strongMatches, off);
      if (!handed) return {};
      if (*handed == 0) exhausted = strongMatches.data();
    }
    nextStep = target_.BlockSize;
  }
  return {};
}

std::optional<int64_t> ReusableChunks::createChunks(
    std::span<const chunks::ChunkChecksum> strongMatches, int64_t offset) {
  int64_t handed = 0;
  for (const chunks::ChunkChecksum& record : strongMatches) {
    chunks::ChunkInfo chunk;
    chunk.Size = target_.BlockSize;
    chunk.SourceOffset = offset;
    chunk.TargetOffset = static_cast<int64_t>(record.ChunkOffset) * target_.BlockSize;
    if (chunk.TargetOffset + chunk.Size > target_.RemoteFileSize) {
      chunk.Size = target_.RemoteFileSize - chunk.TargetOffset;
    }
    // A record past the end of the new file has nothing to place.
    if (chunk.Size <= 0) continue;
    if (!claimed_.Claim(record.ChunkOffset)) continue;
    if (!queue_.Send(chunk)) return {};
    ++handed;
  }
  return handed;
}

void ReusableChunks::fail(base::Error error) {
  {
    std::lock_guard lock(failureMutex_);
    if (failure_) failure_ = std::unexpected(std::move(error));
  }
  stop_.store(true, std::memory_order_relaxed);
  queue_.Cancel();
}

base::Status ReusableChunks::Failure() const {
  std::lock_guard lock(failureMutex_);
  return failure_;
}

std::optional<chunks::ChunkInfo> ReusableChunks::Receive() { return queue_.Receive(); }

ReusableChunks::~ReusableChunks() {
  stop_.store(true, std::memory_order_relaxed);
  queue_.Cancel();
  for (std::thread& worker : workers_) worker.join();
  if (closer_.joinable()) closer_.join();
}

}  // namespace zsync
