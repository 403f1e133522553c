// The clean march of one cell and direction: where no height within reach is
// missing, NaN or infinite, no step can end the march or give a NaN slope, so
// it is one pass without branches that keeps the largest and smallest slope
// and, when the decision depends on the distance of an extreme, the first
// step of each and the runner-up slopes.
#ifndef QUORVALE_CLEAN_MARCH_H
#define QUORVALE_CLEAN_MARCH_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "slope_decision.h"
#include "step_tables.h"

// The value of direction `dir` from the cell at `centre` (height z0), up to
// step `last` (at least dir.first), or `undecided` when the slopes cannot
// decide it. An extreme is used only when its runner-up lies outside the
// guard band: it is then the reference's, as no other step can reach its
// angle. Without `FindSteps` only the extreme angles matter, which the
// extreme slopes bound. With `GiveStep`, *step_k gets the step that a value of
// +1 or -1 rests on (0 for a value of 0), and a value whose extreme's
// runner-up lies within the guard band is `undecided`.
template <int Mode, bool FindSteps, bool GiveStep = false>
int clean_march(const StepTables& tables, const double* centre, double z0, const Direction& dir,
                int last, bool by_height, int* step_k = nullptr) {
  constexpr bool track = FindSteps || GiveStep;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double* inverse = dir.inverse_distance.data();
  const std::int64_t stride = dir.stride;
  const double* p = centre + dir.first * stride;
  double hi1 = -inf, hi2 = -inf, lo1 = inf, lo2 = inf;
  int hi_k = 0, lo_k = 0;
  for (int k = dir.first; k <= last; ++k, p += stride) {
    const double q = (*p - z0) * inverse[k];
    if (track) {
      hi2 = std::max(hi2, std::min(hi1, q));
      lo2 = std::min(lo2, std::max(lo1, q));
      hi_k = q > hi1 ? k : hi_k;
      lo_k = q < lo1 ? k : lo_k;
    }
    hi1 = std::max(hi1, q);
    lo1 = std::min(lo1, q);
  }
  if (!(std::fabs(hi1) <= steepest_slope && std::fabs(lo1) <= steepest_slope)) return undecided;
  if (FindSteps && !(hi2 < hi1 - band(hi1) && lo2 > lo1 + band(lo1))) return undecided;

  // without the steps the thresholds are those of any step (they do not
  // depend on the distance)
  const int k_hi = FindSteps ? hi_k : dir.first;
  const int k_lo = FindSteps ? lo_k : dir.first;
  const int value = value_from_slopes<Mode, FindSteps>(
      hi1, lo1, dir.rules[k_hi], dir.rules[k_lo], centre[k_hi * stride] - z0,
      centre[k_lo * stride] - z0, tables.tan_tolerance, by_height);
  if (GiveStep) {
    // the extreme that the value rests on must be the reference's
    if (value == 1 && !FindSteps && !(hi2 < hi1 - band(hi1))) return undecided;
    if (value == -1 && !FindSteps && !(lo2 > lo1 + band(lo1))) return undecided;
    *step_k = value == 1 ? hi_k : value == -1 ? lo_k : 0;
  }
  return value;
}

// clean_march at `n` radii in one pass: radius i ends at step last[i]
// (ascending, each at least dir.first - 1) and gets value[i], 0 where it
// holds no step, `undecided` where the slopes cannot decide it.
template <int Mode, bool FindSteps>
void clean_march_radii(const StepTables& tables, const double* centre, double z0,
                       const Direction& dir, const int* last, int n, bool by_height, int* value) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double* inverse = dir.inverse_distance.data();
  const std::int64_t stride = dir.stride;
  const double* p = centre + dir.first * stride;
  double hi1 = -inf, hi2 = -inf, lo1 = inf, lo2 = inf;
  int hi_k = 0, lo_k = 0;
  int k = dir.first;
  for (int i = 0; i < n; ++i) {
    for (; k <= last[i]; ++k, p += stride) {
      const double q = (*p - z0) * inverse[k];
      if (FindSteps) {
        hi2 = std::max(hi2, std::min(hi1, q));
        lo2 = std::min(lo2, std::max(lo1, q));
        hi_k = q > hi1 ? k : hi_k;
        lo_k = q < lo1 ? k : lo_k;
      }
      hi1 = std::max(hi1, q);
      lo1 = std::min(lo1, q);
    }
    if (last[i] < dir.first) {
      value[i] = 0;  // nothing to take
      continue;
    }
    if (!(std::fabs(hi1) <= steepest_slope && std::fabs(lo1) <= steepest_slope) ||
        (FindSteps && !(hi2 < hi1 - band(hi1) && lo2 > lo1 + band(lo1)))) {
      value[i] = undecided;
      continue;
    }
    const int k_hi = FindSteps ? hi_k : dir.first;
    const int k_lo = FindSteps ? lo_k : dir.first;
    value[i] = value_from_slopes<Mode, FindSteps>(hi1, lo1, dir.rules[k_hi], dir.rules[k_lo],
                                                  centre[k_hi * stride] - z0,
                                                  centre[k_lo * stride] - z0,
                                                  tables.tan_tolerance, by_height);
  }
}

#endif
