#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// A burst of GetImage requests leaves tens of megabytes free in each allocator arena that a
// request thread used, and glibc keeps them: the resident memory stays at the burst's peak.
// The trimmer hands such free memory back once the requests have paused, not while they
// come (trimming locks each arena, and the next request would fault the pages in again).
class HeapTrimmer {
 public:
  // `trim` gives free memory back to the system.
  explicit HeapTrimmer(std::function<void()> trim) : trim_(std::move(trim)) {}

  // Called by every request; cheap and thread-safe.
  void noteActivity() { activity_.fetch_add(1, std::memory_order_relaxed); }

  // Called periodically from one thread: trims once after a period with requests is followed
  // by a whole period without any. Returns true when it trimmed.
  bool tick();

 private:
  std::function<void()> trim_;
  std::atomic<std::uint64_t> activity_{0};
  std::uint64_t seen_ = 0;
  bool dirty_ = false;
};

// The server's trimmer (malloc_trim); its thread starts with startHeapTrimmer.
HeapTrimmer& heapTrimmer();

// Starts a thread that ticks the server's trimmer every 500 ms for the rest of the process.
// Call once.
void startHeapTrimmer();
