// The general march of the fast kernel, step by step, for every cell and
// direction that the clean march cannot take: missing, NaN or infinite heights
// in reach, steps too close or too far for a safe 1/d, slopes in a guard band.
// Slopes decide where they can; elsewhere angles are computed with atan2
// exactly as the reference kernel does and compared in its way.
#ifndef QUORVALE_EXACT_MARCH_H
#define QUORVALE_EXACT_MARCH_H

#include <cmath>
#include <cstdint>
#include <limits>

#include "geometry_outputs.h"
#include "kernel_input.h"
#include "slope_decision.h"
#include "step_tables.h"

namespace exact_march_detail {
inline constexpr double half_pi = 1.5707963267948966;
inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
}  // namespace exact_march_detail

// The running highest or lowest angle of a march: the step (0 = none yet, with
// the reference's starting angle), its height difference, its slope estimate,
// and the slopes beyond which a new step is certainly below or above it. The
// angle is computed only when a decision needs it.
struct Extreme {
  int k;
  double dz;
  double slope;
  double angle;  // valid when exact
  bool exact;
  double low;   // slope < low: angle certainly smaller
  double high;  // slope > high: angle certainly larger

  void take(int step, double step_dz, double step_slope) {
    k = step;
    dz = step_dz;
    slope = step_slope;
    exact = false;
    if (std::fabs(step_slope) <= steepest_slope) {
      low = step_slope - band(step_slope);
      high = step_slope + band(step_slope);
    } else {
      low = -exact_march_detail::inf;
      high = exact_march_detail::inf;
    }
  }
  void take_exact(int step, double step_dz, double step_slope, double step_angle) {
    take(step, step_dz, step_slope);
    angle = step_angle;
    exact = true;
  }
  double exact_angle(const Direction& dir) {
    if (!exact) {
      angle = std::atan2(dz, dir.rules[k].distance);
      exact = true;
    }
    return angle;
  }
};

// No step yet: -pi/2 for the highest angle, which any slope above -14 beats,
// and +pi/2 for the lowest.
inline constexpr Extreme no_highest{0, 0.0, exact_march_detail::not_a_number,
                                    -exact_march_detail::half_pi, true,
                                    -exact_march_detail::inf, -steepest_slope};
inline constexpr Extreme no_lowest{0, 0.0, exact_march_detail::not_a_number,
                                   exact_march_detail::half_pi, true, steepest_slope,
                                   exact_march_detail::inf};

// One step's angle, computed at most once and only when needed.
struct StepAngle {
  double dz;
  double distance;
  bool known = false;
  double value = 0.0;
  double get() {
    if (!known) {
      value = std::atan2(dz, distance);
      known = true;
    }
    return value;
  }
};

// Among equal angles the strict comparisons keep the nearest step, as the
// reference does; outside the guard band angles cannot be equal.
inline void consider_highest(Extreme& e, int k, double dz, double slope, StepAngle& a,
                             const Direction& dir) {
  if (slope < e.low) return;
  if (slope > e.high) {
    e.take(k, dz, slope);
    return;
  }
  // atan2(+-0, d > 0) is +-0: two level steps have equal angles.
  if (dz == 0.0 && e.k != 0 && e.dz == 0.0) return;
  if (a.get() > e.exact_angle(dir)) e.take_exact(k, dz, slope, a.get());
}

inline void consider_lowest(Extreme& e, int k, double dz, double slope, StepAngle& a,
                            const Direction& dir) {
  if (slope > e.high) return;
  if (slope < e.low) {
    e.take(k, dz, slope);
    return;
  }
  if (dz == 0.0 && e.k != 0 && e.dz == 0.0) return;
  if (a.get() < e.exact_angle(dir)) e.take_exact(k, dz, slope, a.get());
}

// The reference's magnitude test, |highest| > |lowest| + 1e-9 (+1) or the
// reverse (-1), else 0: the slopes' test where it tells, else the angles'.
inline int magnitude_of(Extreme& hi, Extreme& lo, const Direction& dir, double tan_tolerance) {
  const double a = std::fabs(hi.slope);
  const double b = std::fabs(lo.slope);
  if (a <= steepest_slope && b <= steepest_slope) {
    const Magnitude<f64x2> m = magnitude_test(splat(a), splat(b), tan_tolerance);
    if (either(m.high)) return 1;
    if (either(m.low)) return -1;
    if (either(m.tie)) return 0;
  }
  const double h = std::fabs(hi.exact_angle(dir));
  const double l = std::fabs(lo.exact_angle(dir));
  if (h > l + tolerance) return 1;
  if (l > h + tolerance) return -1;
  return 0;
}

// The value of a direction from its two extremes.
template <int Mode>
int exact_value(Extreme& hi, Extreme& lo, const Direction& dir, double tan_tolerance,
                   bool by_height) {
  const StepRule& rule_hi = dir.rules[hi.k];
  const StepRule& rule_lo = dir.rules[lo.k];
  bool above;
  if (hi.slope > rule_hi.above_high) {
    above = true;
  } else if (hi.slope < rule_hi.above_low) {
    above = false;
  } else {
    above = hi.exact_angle(dir) > rule_hi.above;
  }
  bool below;
  if (lo.slope < rule_lo.below_low) {
    below = true;
  } else if (lo.slope > rule_lo.below_high) {
    below = false;
  } else {
    below = lo.exact_angle(dir) < rule_lo.below;
  }

  int value = 0;
  if (above || below) {
    if (Mode == CMP_ANGLEV1) {
      value = magnitude_of(hi, lo, dir, tan_tolerance);
    } else if (above && !below) {
      value = 1;
    } else if (below && !above) {
      value = -1;
    } else {
      value = magnitude_of(hi, lo, dir, tan_tolerance);
      if (value == 0) {
        // a tie of angles goes to the farther of the two steps
        if (Mode == CMP_ANGLEV2_DISTANCE) {
          value = rule_lo.distance > rule_hi.distance + tolerance ? -1 : 1;
        } else {
          value = 1;
        }
      }
    }
  }

  // The elevation threshold can only turn +1 or -1 into another value: a
  // level direction has dz 0, which never clears a threshold of at least 1e-9.
  if (value != 0 && by_height) {
    const StepRule& rule = value == 1 ? rule_hi : rule_lo;
    const double dz = value == 1 ? hi.dz : lo.dz;
    if (rule.elevation_applies) value = dz > rule.rise ? 1 : dz < rule.fall ? -1 : 0;
  }
  return value;
}

// The march of direction `dir` from the cell at `centre` (height z0), up to
// step `last`, whatever the heights in reach. A non-null `step` gets the step
// that a value of +1 or -1 rests on (a value of 0 leaves it as it is).
template <bool NodataIsNan, int Mode>
int exact_march(const StepTables& tables, const double* centre, double z0, const Direction& dir,
                int last, double nodata, bool by_height, DecidingStep* step = nullptr) {
  // The adjacent cell decides whether the direction is seen at all. Classified
  // cells lie inside the border, so it is always in the grid.
  if (is_missing_height<NodataIsNan>(centre[dir.stride], nodata)) return 0;

  int k = dir.first;
  const double* p = centre + k * dir.stride;
  bool open = true;
  // Steps closer than 1e-9 are taken but not examined.
  for (; k <= last && k < dir.first_examined; ++k, p += dir.stride) {
    if (is_missing_height<NodataIsNan>(*p, nodata)) {
      open = false;
      break;
    }
  }

  Extreme hi = no_highest;
  Extreme lo = no_lowest;
  if (open) {
    const double* inverse = dir.inverse_distance.data();
    for (; k <= last; ++k, p += dir.stride) {
      const double z = *p;
      if (!NodataIsNan && is_missing_height<false>(z, nodata)) break;
      const double dz = z - z0;
      const double slope = dz * inverse[k];
      // Certainly neither higher than the highest nor lower than the lowest.
      // NaN fails both tests and goes the long way.
      if (slope < hi.low && slope > lo.high) continue;
      if (NodataIsNan && std::isnan(z)) break;
      StepAngle angle{dz, dir.rules[k].distance};
      consider_highest(hi, k, dz, slope, angle, dir);
      consider_lowest(lo, k, dz, slope, angle, dir);
    }
  }
  if (k == dir.first) return 0;  // nothing was taken
  const int value = exact_value<Mode>(hi, lo, dir, tables.tan_tolerance, by_height);
  if (step != nullptr && value != 0) {
    const Extreme& e = value == 1 ? hi : lo;
    *step = DecidingStep{e.dz, dir.rules[e.k].distance};
  }
  return value;
}

// exact_march at `n` radii in one march: radius i ends at step last[i]
// (ascending) and gets value[i]. A step that ends the march ends it at every
// radius not yet complete.
template <bool NodataIsNan, int Mode>
void exact_march_radii(const StepTables& tables, const double* centre, double z0,
                       const Direction& dir, const int* last, int n, double nodata,
                       bool by_height, int* value) {
  if (is_missing_height<NodataIsNan>(centre[dir.stride], nodata)) {
    for (int i = 0; i < n; ++i) value[i] = 0;
    return;
  }
  Extreme hi = no_highest;
  Extreme lo = no_lowest;
  // the value of radius i from the extremes before step k
  auto finish = [&](int i, int k) {
    Extreme h = hi, l = lo;
    value[i] = k == dir.first ? 0 : exact_value<Mode>(h, l, dir, tables.tan_tolerance, by_height);
  };
  const double* inverse = dir.inverse_distance.data();
  int i = 0;
  int k = dir.first;
  const double* p = centre + k * dir.stride;
  for (; k <= last[n - 1]; ++k, p += dir.stride) {
    for (; last[i] < k; ++i) finish(i, k);
    const double z = *p;
    // Steps closer than 1e-9 are taken but not examined.
    if (k < dir.first_examined) {
      if (is_missing_height<NodataIsNan>(z, nodata)) break;
      continue;
    }
    if (!NodataIsNan && is_missing_height<false>(z, nodata)) break;
    const double dz = z - z0;
    const double slope = dz * inverse[k];
    if (slope < hi.low && slope > lo.high) continue;
    if (NodataIsNan && std::isnan(z)) break;
    StepAngle angle{dz, dir.rules[k].distance};
    consider_highest(hi, k, dz, slope, angle, dir);
    consider_lowest(lo, k, dz, slope, angle, dir);
  }
  for (; i < n; ++i) finish(i, std::min(k, last[i] + 1));
}

#endif
