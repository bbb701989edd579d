#include "depthwell/allocator_tuning.h"

#include <malloc.h>

void keepImageBuffersInHeap() {
  // Covers raw colour at 1920x1080 (8.3 MB); larger blocks are still mapped on their own.
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  // Free space at the top of a heap is returned to the system only beyond this.
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
  // One arena: each further arena would keep up to the trim threshold free at its top, which
  // malloc_trim never gives back (it trims the top of the main arena only), so a burst on
  // many request threads would stay resident. The heap trimmer frees the rest after a burst.
  mallopt(M_ARENA_MAX, 1);
}
