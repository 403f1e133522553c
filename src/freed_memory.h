// Keeping the blocks that R and terra free for their next allocations of the
// same size. Reading a raster band by band allocates a vector of heights per
// band, which R frees several at a time when it collects. glibc maps a block
// larger than its mmap threshold on its own and gives it back to the system
// when freed; a block below it comes from the heap, and freed blocks at the
// heap's top go back once they exceed the trim threshold (twice the mmap
// threshold). Either way the next band's vector lands on pages the system
// must fault in again, one 4 KB page at a time (about 1 ms per MB on a
// virtual machine). glibc raises both thresholds itself when a mapped block
// of at most 32 MB is freed, to that block's size; freeing one block of
// 31 MB up front raises them as the first such band would, so that freed
// bands of up to 31 MB stay on the heap for the next ones. Elsewhere this
// does nothing.
#ifndef QUORVALE_FREED_MEMORY_H
#define QUORVALE_FREED_MEMORY_H

#include <cstddef>
#include <cstdlib>

inline void keep_freed_blocks() {
#if defined(__GLIBC__)
  // not touched, so no page is faulted in; volatile, so that the pair is not
  // optimised away
  void* volatile block = std::malloc(std::size_t{31} << 20);
  std::free(block);
#endif
}

#endif
