// One wide lane path: the batched march of wide_batch_march.h, and that of
// several radii of radius_batch_march.h, on vectors of QUORVALE_LANE_BYTES
// bytes, compiled for the instruction set QUORVALE_LANE_TARGET alone, behind
// the entries QUORVALE_LANE_ENTRY, QUORVALE_LANE_STEPS_ENTRY (with the steps
// of the values, for the geometry outputs), QUORVALE_LANE_RADIUS_ENTRY and
// QUORVALE_LANE_GEOMETRY_ENTRY (the geometry outputs of a batch's cells) of
// lane_paths.h. lanes_avx2.cpp and lanes_avx512.cpp each define the seven
// macros and include this file once; nothing else includes it.
//
// Only the functions of lane_decisions.h, wide_batch_march.h,
// radius_batch_march.h and geometry_lanes.h, included
// inside the target region below and the namespace QUORVALE_LANE_NAMESPACE,
// use the instruction set, and they run only where the CPU has it
// (lane_paths.cpp). Every other function, inline ones of the headers included
// first among them, keeps the baseline instructions. No fused multiply-add is
// enabled, and exact_arithmetic.h forbids contraction anyway.
#ifndef QUORVALE_WIDE_LANE_PATH_H
#define QUORVALE_WIDE_LANE_PATH_H

#include "exact_arithmetic.h"

#include "lane_paths.h"

#if QUORVALE_WIDE_LANES

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "batch_march.h"
#include "geometry_outputs.h"
#include "output_writer.h"
#include "run_setup.h"
#include "slope_decision.h"
#include "step_tables.h"
#include "vector_lanes.h"

#define QUORVALE_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define QUORVALE_TARGET_PUSH(t) \
  QUORVALE_PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#define QUORVALE_TARGET_POP QUORVALE_PRAGMA(clang attribute pop)
#else
#define QUORVALE_TARGET_PUSH(t) QUORVALE_PRAGMA(GCC push_options) QUORVALE_PRAGMA(GCC target(t))
#define QUORVALE_TARGET_POP QUORVALE_PRAGMA(GCC pop_options)
#endif

QUORVALE_TARGET_PUSH(QUORVALE_LANE_TARGET)

namespace QUORVALE_LANE_NAMESPACE {
typedef double lane_vector __attribute__((vector_size(QUORVALE_LANE_BYTES)));
typedef int lane_ints __attribute__((vector_size(QUORVALE_LANE_BYTES / 2)));  // as many ints
#include "lane_decisions.h"
#include "wide_batch_march.h"
#include "radius_batch_march.h"
#include "geometry_lanes.h"

// wide_batch_values with the codes and counts of its values, as
// lanes_batch_counts gives them (those of the row driver's use where none
// of the values is `undecided`).
template <int Mode>
bool counted_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                          std::int64_t c, bool by_height, int (&value)[8][batch],
                          BatchCounts& counts) {
  const bool maybe_undecided =
      wide_batch_values<Mode, lane_vector>(tables, centre, r, c, by_height, value);
  lanes_batch_counts(value, counts);
  return maybe_undecided;
}
}  // namespace QUORVALE_LANE_NAMESPACE

QUORVALE_TARGET_POP

template <int Mode>
bool QUORVALE_LANE_ENTRY(const StepTables& tables, const double* centre, std::int64_t r,
                         std::int64_t c, bool by_height, int (&value)[8][batch],
                         BatchCounts& counts) {
  return QUORVALE_LANE_NAMESPACE::counted_batch_values<Mode>(tables, centre, r, c, by_height, value,
                                                             counts);
}

template bool QUORVALE_LANE_ENTRY<CMP_ANGLEV1>(const StepTables&, const double*, std::int64_t,
                                               std::int64_t, bool, int (&)[8][batch],
                                               BatchCounts&);
template bool QUORVALE_LANE_ENTRY<CMP_ANGLEV2>(const StepTables&, const double*, std::int64_t,
                                               std::int64_t, bool, int (&)[8][batch],
                                               BatchCounts&);
template bool QUORVALE_LANE_ENTRY<CMP_ANGLEV2_DISTANCE>(const StepTables&, const double*,
                                                        std::int64_t, std::int64_t, bool,
                                                        int (&)[8][batch], BatchCounts&);

template <int Mode>
void QUORVALE_LANE_STEPS_ENTRY(const StepTables& tables, const double* centre, std::int64_t r,
                               std::int64_t c, bool by_height, double search_distance,
                               int (&value)[8][batch], double (&dz)[8][batch],
                               double (&d)[8][batch]) {
  using QUORVALE_LANE_NAMESPACE::lane_vector;
  if (!tables.needs_extreme_steps) {
    QUORVALE_LANE_NAMESPACE::wide_batch_points<Mode, lane_vector>(tables, centre, r, c,
                                                                  search_distance, value, dz, d);
    return;
  }
  QUORVALE_LANE_NAMESPACE::wide_batch_with_extreme_steps<Mode, lane_vector>(
      tables, centre, c, by_height, value, dz, d, search_distance);
}

template void QUORVALE_LANE_STEPS_ENTRY<CMP_ANGLEV1>(const StepTables&, const double*,
                                                     std::int64_t, std::int64_t, bool, double,
                                                     int (&)[8][batch], double (&)[8][batch],
                                                     double (&)[8][batch]);
template void QUORVALE_LANE_STEPS_ENTRY<CMP_ANGLEV2>(const StepTables&, const double*,
                                                     std::int64_t, std::int64_t, bool, double,
                                                     int (&)[8][batch], double (&)[8][batch],
                                                     double (&)[8][batch]);
template void QUORVALE_LANE_STEPS_ENTRY<CMP_ANGLEV2_DISTANCE>(const StepTables&, const double*,
                                                              std::int64_t, std::int64_t, bool,
                                                              double,
                                                              int (&)[8][batch],
                                                              double (&)[8][batch],
                                                              double (&)[8][batch]);

template <int Mode>
bool QUORVALE_LANE_RADIUS_ENTRY(const StepTables& tables, const double* centre, std::int64_t r,
                                std::int64_t c, bool by_height, bool codes, int n,
                                int (&value)[max_radii][8][batch],
                                BatchCounts (&counts)[max_radii]) {
  using QUORVALE_LANE_NAMESPACE::lane_vector;
  return QUORVALE_LANE_NAMESPACE::radius_batch_on_lanes<Mode, lane_vector>(
      tables, centre, r, c, by_height, codes, n, value, counts);
}

template bool QUORVALE_LANE_RADIUS_ENTRY<CMP_ANGLEV1>(const StepTables&, const double*,
                                                      std::int64_t, std::int64_t, bool, bool, int,
                                                      int (&)[max_radii][8][batch],
                                                      BatchCounts (&)[max_radii]);
template bool QUORVALE_LANE_RADIUS_ENTRY<CMP_ANGLEV2>(const StepTables&, const double*,
                                                      std::int64_t, std::int64_t, bool, bool, int,
                                                      int (&)[max_radii][8][batch],
                                                      BatchCounts (&)[max_radii]);
template bool QUORVALE_LANE_RADIUS_ENTRY<CMP_ANGLEV2_DISTANCE>(const StepTables&, const double*,
                                                               std::int64_t, std::int64_t, bool,
                                                               bool, int,
                                                               int (&)[max_radii][8][batch],
                                                               BatchCounts (&)[max_radii]);

void QUORVALE_LANE_GEOMETRY_ENTRY(const double (&dz)[8][batch], const double (&d)[8][batch],
                                  const DirectionAxes& axes, unsigned wanted, double undefined,
                                  double (&out)[geometry_count][batch]) {
  using QUORVALE_LANE_NAMESPACE::lane_vector;
  QUORVALE_LANE_NAMESPACE::geometry_of_cells<lane_vector, batch>(dz, d, axes, wanted, undefined,
                                                                 out);
}

#endif

#endif
