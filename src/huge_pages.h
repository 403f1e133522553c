// A hint to back a large output buffer with huge pages where the system
// offers them on request (Linux with transparent huge pages in "madvise"
// mode). The outputs are written once, from scratch; with 4 KB pages the
// first touch of every page costs a fault, which is a large part of a whole
// call. Changes no value; does nothing elsewhere or for small buffers.
// And the parts of a fresh buffer that stay on 4 KB pages mapped in ahead of
// its writes, by one system call per part instead of a fault per page.
#ifndef QUORVALE_HUGE_PAGES_H
#define QUORVALE_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;  // 2 MB

// The addresses [begin, end) of the whole pages of `page` bytes (a power of
// two) within [data, data + bytes); end <= begin when none fits.
inline std::pair<std::uintptr_t, std::uintptr_t> whole_pages(const void* data, std::size_t bytes,
                                                             std::uintptr_t page) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
  return {(at + page - 1) & ~(page - 1), (at + bytes) & ~(page - 1)};
}

inline void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto [begin, end] = whole_pages(data, bytes, huge_page);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// The pages of [data, data + bytes) mapped in, writable, as its first
// writes would map them, without touching its contents: one system call
// instead of a fault per page (Linux 5.14 on, MADV_POPULATE_WRITE; nothing
// elsewhere, or where the system declines, and the writes then fault the
// pages in as before). Only the whole 4 KB pages of the range are asked for.
inline void prefault_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto [begin, end] = whole_pages(data, bytes, 4096);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

// A range of memory.
struct MemoryPiece {
  char* data;
  std::size_t bytes;
};

// The parts of [data, data + bytes) that advise_huge_pages leaves on 4 KB
// pages, appended to `pieces`: the head before the first 2 MB boundary and
// the tail after the last, or the whole range when no 2 MB page fits in it.
inline void append_small_page_pieces(void* data, std::size_t bytes,
                                     std::vector<MemoryPiece>& pieces) {
  char* const first = static_cast<char*>(data);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
  const auto [begin, end] = whole_pages(data, bytes, huge_page);
  if (end <= begin) {
    if (bytes > 0) pieces.push_back({first, bytes});
    return;
  }
  if (begin > at) pieces.push_back({first, static_cast<std::size_t>(begin - at)});
  if (at + bytes > end) pieces.push_back({first + (end - at), static_cast<std::size_t>(at + bytes - end)});
}

#endif
