#include "depthwell/heap_trimmer.h"

#include <malloc.h>

#include <chrono>
#include <thread>

bool HeapTrimmer::tick() {
  const std::uint64_t now = activity_.load(std::memory_order_relaxed);
  if (now != seen_) {
    seen_ = now;
    dirty_ = true;
    return false;
  }
  if (!dirty_) return false;
  dirty_ = false;
  trim_();
  return true;
}

HeapTrimmer& heapTrimmer() {
  static HeapTrimmer trimmer([] { malloc_trim(0); });
  return trimmer;
}

void startHeapTrimmer() {
  // Detached: like every start-up thread, it lives as long as the process.
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      heapTrimmer().tick();
    }
  }).detach();
}
