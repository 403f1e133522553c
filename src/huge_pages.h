// A hint to back a large output buffer with huge pages where the system
// offers them on request (Linux with transparent huge pages in "madvise"
// mode). The outputs are written once, from scratch; with 4 KB pages the
// first touch of every page costs a fault, which is a large part of a whole
// call. Changes no value; does nothing elsewhere or for small buffers.
#ifndef QUORVALE_HUGE_PAGES_H
#define QUORVALE_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;  // 2 MB
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

#endif
