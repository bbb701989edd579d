#pragma once

// Every GetImage answer allocates and frees buffers of a few megabytes (the encoded image
// and its copy in the response). By default glibc maps each of them afresh, or returns the
// top of the heap after each answer, and the kernel faults every page in again on first
// touch, which costs more than filling them; kept in the heap, they are reused. All threads
// share one arena, so that the heap trimmer (heap_trimmer.h) can give a burst's memory back.
// Call once at start-up, before other threads exist.
void keepImageBuffersInHeap();
