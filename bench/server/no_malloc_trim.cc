// Preloaded into depthwell by the server benchmark to run the same binary without ever giving
// heap memory back on request: the reference that the heap trimmer is measured against (the
// allocator settings stay). Nothing in the product reads a switch for it.
#include <cstddef>

extern "C" int malloc_trim(std::size_t) { return 0; }
