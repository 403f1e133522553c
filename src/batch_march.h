// The batched march: `batch` consecutive rows of one column, all classified
// and with clean reaches, march side by side (the same steps at neighbouring
// addresses) as pairs of lanes held in vector registers, and their decisions
// are taken as lane masks, without branches. A lane left undecided goes the
// long way afterwards (the row driver sees to it).
#ifndef QUORVALE_BATCH_MARCH_H
#define QUORVALE_BATCH_MARCH_H

#include <algorithm>
#include <cstdint>
#include <limits>

#include "output_writer.h"
#include "slope_decision.h"
#include "step_tables.h"
#include "vector_lanes.h"

// Two lanes of a clean march: the largest and smallest slope so far and, with
// `RunnerUp`, the second largest and second smallest (a step that does not
// beat the largest slope may still beat the runner-up) and the first step of
// each extreme, as clean_march finds them. Of two equal slopes either may be
// kept (they differ at most in the sign of zero, which no decision reads, and
// an extreme is used only when its runner-up lies clearly below it); keeping
// the running value lets the compiler update it in place.
template <bool RunnerUp>
struct SlopeExtremes {
  static constexpr double inf = std::numeric_limits<double>::infinity();
  f64x2 z0;
  f64x2 hi = {-inf, -inf};
  f64x2 hi2 = {-inf, -inf};
  f64x2 lo = {inf, inf};
  f64x2 lo2 = {inf, inf};
  f64x2 hi_k = {0.0, 0.0};
  f64x2 lo_k = {0.0, 0.0};
  explicit SlopeExtremes(const double* centre_heights) : z0(load2(centre_heights)) {}
  void step(const double* heights, f64x2 inverse_distance, f64x2 k = f64x2{0.0, 0.0}) {
    const f64x2 q = (load2(heights) - z0) * inverse_distance;
    if (RunnerUp) {
      hi_k = select(greater(q, hi), k, hi_k);
      lo_k = select(less(q, lo), k, lo_k);
      keep_extremes(q, hi, hi2, lo, lo2);
    } else {
      keep_extremes(q, hi, lo);
    }
  }
  void store(double* highest, double* lowest) const {
    store2(highest, hi);
    store2(lowest, lo);
  }
  void store_runner_up(double* second_highest, double* second_lowest) const {
    store2(second_highest, hi2);
    store2(second_lowest, lo2);
  }
};

// The steps of the lanes of a batch in one direction, for a batch that may
// lie near the top or bottom row. There the lanes of a direction that leaves
// the grid end at different steps: all of them march side by side up to the
// step where the first one ends (`common`), and each goes on alone from there
// with the same expressions (lanes_alone). (Every lane lies inside the
// border, so each one's march reaches `first` whenever `last` does.) The same
// for the pairs and the wide lanes.
struct BatchSteps {
  int last;    // the last step within the columns
  int common;  // the last step of every lane
  int lane_last[batch];  // each lane's own last step, set where common < last

  // Whether a batch from row r may lie near the top or bottom row.
  static bool near_edge(const StepTables& tables, std::int64_t r) {
    return r < tables.reach || r + batch - 1 > tables.nrows - 1 - tables.reach;
  }

  BatchSteps(const StepTables& tables, const Direction& dir, std::int64_t r, std::int64_t c,
             bool near_edge)
      : last(tables.last_in_columns(dir, c)), common(last) {
    if (near_edge && dir.dr != 0) {
      for (int i = 0; i < batch; ++i) {
        lane_last[i] = tables.last_in_rows(dir, r + i, last);
        common = std::min(common, lane_last[i]);
      }
    }
  }

  // Each lane's march past `common` to its own last step, alone, on its
  // largest and smallest slope so far (hi[i], lo[i]).
  void lanes_alone(const Direction& dir, const double* centre, const double* z0, double* hi,
                   double* lo) const {
    if (common == last) return;
    const double* inverse = dir.inverse_distance.data();
    for (int i = 0; i < batch; ++i) {
      double h = hi[i];
      double l = lo[i];
      for (int k = std::max(common + 1, dir.first); k <= lane_last[i]; ++k) {
        const double q = (centre[i + k * dir.stride] - z0[i]) * inverse[k];
        keep_extremes(q, h, l);
      }
      hi[i] = h;
      lo[i] = l;
    }
  }
};

// The decisions of `count` lanes (an even number) where no threshold depends
// on the distance of an extreme: one rule for every step and lane, and no
// uniqueness needed; `undecided` where the slopes cannot tell.
template <int Mode>
void plain_batch_values(const StepTables& tables, const double* hi, const double* lo, int* value,
                  int count) {
  const StepRule& r = tables.plain_rule;
  const PairRules rule{splat(r.above_high), splat(r.above_low), splat(r.below_low),
                       splat(r.below_high)};
  for (int i = 0; i + 1 < count; i += 2) {
    f64x2 ok;
    const f64x2 v = values_from_slopes<Mode, false>(load2(hi + i), load2(lo + i), rule, splat(0.0),
                                             tables.tan_tolerance, ok);
    const f64x2 result = select(ok, v, splat(undecided));
    value[i] = static_cast<int>(result[0]);
    value[i + 1] = static_cast<int>(result[1]);
  }
}

// The batch where no decision depends on the distance of an extreme: each
// lane needs only its largest and smallest slope per direction. Each march
// keeps the eight lanes as four pairs in registers; the 64 decisions of the
// batch are then taken in one pass. Batches may lie near the top or bottom
// row here.
template <int Mode>
void plain_batch(const StepTables& tables, const double* centre, std::int64_t r, std::int64_t c,
                 int (&value)[8][batch]) {
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  double hi[8][batch], lo[8][batch];
  bool empty[8];
  const bool near_edge = BatchSteps::near_edge(tables, r);
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = tables.dirs[j];
    const BatchSteps steps(tables, dir, r, c, near_edge);
    empty[j] = steps.last < dir.first;
    const double* inverse = dir.inverse_distance.data();
    const double* p = centre + dir.first * dir.stride;
    SlopeExtremes<false> m0(z0 + 0), m1(z0 + 2), m2(z0 + 4), m3(z0 + 6);
    for (int k = dir.first; k <= steps.common; ++k, p += dir.stride) {
      const f64x2 inv = splat(inverse[k]);
      m0.step(p + 0, inv);
      m1.step(p + 2, inv);
      m2.step(p + 4, inv);
      m3.step(p + 6, inv);
    }
    m0.store(hi[j] + 0, lo[j] + 0);
    m1.store(hi[j] + 2, lo[j] + 2);
    m2.store(hi[j] + 4, lo[j] + 4);
    m3.store(hi[j] + 6, lo[j] + 6);
    steps.lanes_alone(dir, centre, z0, hi[j], lo[j]);
  }
  plain_batch_values<Mode>(tables, hi[0], lo[0], value[0], 8 * batch);
  for (int j = 0; j < 8; ++j) {
    if (empty[j]) {
      for (int i = 0; i < batch; ++i) value[j][i] = 0;  // nothing to take
    }
  }
}

// The decisions of the `batch` lanes of one direction from their extremes,
// runner-ups and the steps of the extremes, two lanes at a time; `undecided` where the slopes
// cannot tell or where an extreme is not known to be unique. The rules are
// those of the steps of the extremes.
template <int Mode>
void extreme_step_values(const StepTables& tables, const double* centre, const Direction& dir,
                             int last, const double* z0, const double* hi1, const double* hi2,
                             const double* lo1, const double* lo2, const double* hi_k,
                             const double* lo_k, bool by_height, int* value) {
  const f64x2 first = splat(dir.first), final_step = splat(last);
  for (int i = 0; i < batch; i += 2) {
    const f64x2 h = load2(hi1 + i), l = load2(lo1 + i);
    const f64x2 kh = load2(hi_k + i), kl = load2(lo_k + i);
    // the step of an extreme is that of the reference only for a unique
    // extreme; otherwise the lane is undecided (the rules are read while
    // uniqueness is still being found; the steps, held within the march,
    // keep every read in the grid)
    const f64x2 unique = all(less(load2(hi2 + i), h - band(h)), greater(load2(lo2 + i), l + band(l)));
    const f64x2 step_hi = clamp(kh, first, final_step);
    const f64x2 step_lo = clamp(kl, first, final_step);
    const int kh0 = static_cast<int>(step_hi[0]), kh1 = static_cast<int>(step_hi[1]);
    const int kl0 = static_cast<int>(step_lo[0]), kl1 = static_cast<int>(step_lo[1]);
    f64x2 dz_hi = splat(0.0), dz_lo = splat(0.0);  // read only with an elevation threshold
    if (by_height) {
      dz_hi = f64x2{centre[i + kh0 * dir.stride], centre[i + 1 + kh1 * dir.stride]} - load2(z0 + i);
      dz_lo = f64x2{centre[i + kl0 * dir.stride], centre[i + 1 + kl1 * dir.stride]} - load2(z0 + i);
    }
    f64x2 ok;
    const f64x2 v = values_at_steps<Mode, true>(h, l, dir.rules[kh0], dir.rules[kh1],
                                                dir.rules[kl0], dir.rules[kl1], dz_hi, dz_lo,
                                                tables.tan_tolerance, by_height, ok);
    const f64x2 result = select(all(ok, unique), v, splat(undecided));
    value[i] = static_cast<int>(result[0]);
    value[i + 1] = static_cast<int>(result[1]);
  }
}

// The batch where a decision depends on the distance of an extreme, far
// enough from the top and bottom rows that no direction is cut short by
// them: each lane as clean_march with its steps.
// With `steps`, steps[j][i] gets the step that a value of +1 or -1 of lane i
// in direction j rests on (the unique extreme's), 0 for a value of 0.
template <int Mode>
void batch_with_extreme_steps(const StepTables& tables, const double* centre, std::int64_t c,
                              bool by_height, int (&value)[8][batch],
                              int (*steps)[batch] = nullptr) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = tables.dirs[j];
    const int last = tables.last_in_columns(dir, c);
    const std::int64_t stride = dir.stride;
    const double* inverse = dir.inverse_distance.data();

    double hi1[batch], hi2[batch], lo1[batch], lo2[batch], hi_k[batch], lo_k[batch];
    for (int i = 0; i < batch; ++i) {
      hi1[i] = hi2[i] = -inf;
      lo1[i] = lo2[i] = inf;
      hi_k[i] = lo_k[i] = 0.0;
    }
    // The extremes, their runner-ups and their steps, four lanes (two pairs
    // in registers) at a time.
    for (int half = 0; half < batch; half += 4) {
      SlopeExtremes<true> m0(z0 + half), m1(z0 + half + 2);
      const double* p = centre + dir.first * stride + half;
      for (int k = dir.first; k <= last; ++k, p += stride) {
        const f64x2 inv = splat(inverse[k]);
        const f64x2 step = splat(k);
        m0.step(p, inv, step);
        m1.step(p + 2, inv, step);
      }
      m0.store(hi1 + half, lo1 + half);
      m1.store(hi1 + half + 2, lo1 + half + 2);
      m0.store_runner_up(hi2 + half, lo2 + half);
      m1.store_runner_up(hi2 + half + 2, lo2 + half + 2);
      store2(hi_k + half, m0.hi_k);
      store2(lo_k + half, m0.lo_k);
      store2(hi_k + half + 2, m1.hi_k);
      store2(lo_k + half + 2, m1.lo_k);
    }

    if (last < dir.first) {
      for (int i = 0; i < batch; ++i) value[j][i] = 0;  // nothing to take
    } else if (steps != nullptr && !tables.needs_extreme_steps) {
      // the decisions of plain_batch; only the extreme that a value rests on
      // must be unique
      plain_batch_values<Mode>(tables, hi1, lo1, value[j], batch);
      for (int i = 0; i < batch; ++i) {
        const bool unsure = (value[j][i] == 1 && !(hi2[i] < hi1[i] - band(hi1[i]))) ||
                            (value[j][i] == -1 && !(lo2[i] > lo1[i] + band(lo1[i])));
        value[j][i] = unsure ? undecided : value[j][i];
      }
    } else {
      extreme_step_values<Mode>(tables, centre, dir, last, z0, hi1, hi2, lo1, lo2, hi_k, lo_k,
                                    by_height, value[j]);
    }
    if (steps != nullptr) {
      for (int i = 0; i < batch; ++i) {
        const int v = value[j][i];
        steps[j][i] = v == 1 ? static_cast<int>(hi_k[i]) : v == -1 ? static_cast<int>(lo_k[i]) : 0;
      }
    }
  }
}

#endif
