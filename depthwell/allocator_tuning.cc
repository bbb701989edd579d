#include "depthwell/allocator_tuning.h"

#include <malloc.h>

void keepImageBuffersInHeap() {
  // Covers raw colour at 1920x1080 (8.3 MB); larger blocks are still mapped on their own.
  // Setting it also stops glibc from moving the threshold by itself.
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  // free() never shrinks the heap under load, where the next requests would fault the pages
  // in again; the heap trimmer gives memory back after a burst. The admission limit of image
  // requests keeps the heap well below this.
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  // One arena: each further arena would keep the free space at its top, which neither free()
  // below the threshold nor malloc_trim gives back, so a burst on many request threads would
  // stay resident.
  mallopt(M_ARENA_MAX, 1);
}
