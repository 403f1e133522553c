// The batched march on eight lanes of doubles (AVX-512F), compiled for that
// instruction set alone: only the functions of lane_decisions.h and
// wide_batch_march.h, included inside the target region below and a namespace
// of this file's own, use it, and they run only where the CPU has it
// (lane_paths.cpp). Every other function, inline ones of the headers included
// first among them, keeps the baseline instructions. No fused
// multiply-add is enabled, and exact_arithmetic.h forbids contraction anyway.
#include "exact_arithmetic.h"

#include "lane_paths.h"

#if QUORVALE_WIDE_LANES

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "batch_march.h"
#include "output_writer.h"
#include "run_setup.h"
#include "slope_decision.h"
#include "step_tables.h"
#include "vector_lanes.h"

typedef double f64x8 __attribute__((vector_size(64)));

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace avx512_lanes {
#include "lane_decisions.h"
#include "wide_batch_march.h"
#include "radius_batch_march.h"
}  // namespace avx512_lanes

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

template <int Mode>
void avx512_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                       std::int64_t c, bool by_height, int (&value)[8][batch]) {
  avx512_lanes::wide_batch_values<Mode, f64x8>(tables, centre, r, c, by_height, value);
}

template void avx512_batch_values<CMP_ANGLEV1>(const StepTables&, const double*, std::int64_t,
                                             std::int64_t, bool, int (&)[8][batch]);
template void avx512_batch_values<CMP_ANGLEV2>(const StepTables&, const double*, std::int64_t,
                                             std::int64_t, bool, int (&)[8][batch]);
template void avx512_batch_values<CMP_ANGLEV2_DISTANCE>(const StepTables&, const double*,
                                                      std::int64_t, std::int64_t, bool,
                                                      int (&)[8][batch]);

template <int Mode>
bool avx512_radius_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                           std::int64_t c, bool by_height, int n,
                           int (&value)[max_radii][8][batch]) {
  return avx512_lanes::radius_batch_on_lanes<Mode, f64x8>(tables, centre, r, c, by_height, n, value);
}

template bool avx512_radius_batch_values<CMP_ANGLEV1>(const StepTables&, const double*, std::int64_t,
                                                   std::int64_t, bool, int,
                                                   int (&)[max_radii][8][batch]);
template bool avx512_radius_batch_values<CMP_ANGLEV2>(const StepTables&, const double*, std::int64_t,
                                                   std::int64_t, bool, int,
                                                   int (&)[max_radii][8][batch]);
template bool avx512_radius_batch_values<CMP_ANGLEV2_DISTANCE>(const StepTables&, const double*, std::int64_t,
                                                   std::int64_t, bool, int,
                                                   int (&)[max_radii][8][batch]);

#endif
