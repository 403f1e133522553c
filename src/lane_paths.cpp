// The choice of the lane path: once per process from the CPU, unless the
// environment or a test names another.
#include "lane_paths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// 0: nothing forced; else the LanePath forced by force_lane_path.
std::atomic<int> forced{0};

bool cpu_has(LanePath path) {
#if QUORVALE_WIDE_LANES
  switch (path) {
    case LanePath::avx512: return __builtin_cpu_supports("avx512f");
    case LanePath::avx2: return __builtin_cpu_supports("avx2");
    default: return true;
  }
#else
  return path == LanePath::pairs;
#endif
}

// The widest path at most as wide as `path` that this CPU runs.
LanePath supported_up_to(LanePath path) {
  static const bool has_avx512 = cpu_has(LanePath::avx512);
  static const bool has_avx2 = cpu_has(LanePath::avx2);
  if (path == LanePath::avx512 && has_avx512) return LanePath::avx512;
  if (path != LanePath::pairs && has_avx2) return LanePath::avx2;
  return LanePath::pairs;
}

}  // namespace

const char* lane_path_name(LanePath path) {
  switch (path) {
    case LanePath::avx512: return "avx512";
    case LanePath::avx2: return "avx2";
    default: return "sse2";
  }
}

bool lane_path_supported(LanePath path) { return supported_up_to(path) == path; }

LanePath active_lane_path() {
  const int f = forced.load(std::memory_order_relaxed);
  if (f != 0) return static_cast<LanePath>(f);
  const char* named = std::getenv("QUORVALE_LANES");
  if (named != nullptr) {
    if (std::strcmp(named, "sse2") == 0) return LanePath::pairs;
    if (std::strcmp(named, "avx2") == 0) return supported_up_to(LanePath::avx2);
    if (std::strcmp(named, "avx512") == 0) return supported_up_to(LanePath::avx512);
  }
  // Eight lanes only where asked for: that path has not yet been run against
  // the reference on a CPU that has AVX-512, so by default four lanes at most.
  return supported_up_to(LanePath::avx2);
}

LanePath force_lane_path(LanePath path) {
  const LanePath p = supported_up_to(path);
  forced.store(static_cast<int>(p), std::memory_order_relaxed);
  return p;
}

void release_lane_path() { forced.store(0, std::memory_order_relaxed); }
