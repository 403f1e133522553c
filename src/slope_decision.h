// The guarded slope comparison: a direction's value decided from the slopes
// of its extremes instead of their angles, wherever the slopes decide it
// beyond doubt, and the one magnitude test that the lanes and the scalar
// march share. Where slopes do not decide, the caller computes angles.
#ifndef QUORVALE_SLOPE_DECISION_H
#define QUORVALE_SLOPE_DECISION_H

#include "run_setup.h"
#include "step_tables.h"
#include "vector_lanes.h"

// atan2(dz, d) grows with the slope dz / d, but the library's atan2 is only
// nearly monotone and saturates near +-90 degrees, so a slope decides only
// outside a guard band around the slope it is compared with: a relative band
// of 1e-9 (against errors of a few units in the last place of atan2, tan and
// the slope estimate) plus an absolute 1e-200 (against underflow), and only
// for slopes up to 14 (86 degrees), where a band that wide in slope is far
// wider than the angle error.
inline constexpr double band_relative = 1e-9;
inline constexpr double band_absolute = 1e-200;
inline constexpr double steepest_slope = 14.0;  // atan(14) ~ 1.4995 rad
inline constexpr double steepest_angle = 1.47;  // tan(1.47) ~ 9.9

inline constexpr int undecided = 2;  // not a direction value

// The guard band around a slope, of a double or of both lanes.
template <typename T>
T band(T slope) {
  return band_relative * magnitude(slope) + band_absolute;
}

// The magnitude test |highest| > |lowest| + 1e-9 (high) or the reverse (low),
// else a tie, for slopes a = |h| and b = |l| up to 14, as lane masks; none of
// the three is set where the slopes cannot tell. As atan(a) - atan(b) =
// atan((a - b) / (1 + ab)), |highest| > |lowest| + t reads a - b > tan(t) (1 + ab).
// The margin covers the error of the slope estimates in a - b (1e-10 (a + b),
// far more than needed) and a few units in the last place of the angles
// (1e-14 (1 + ab) in these units).
// (On two lanes, or on the four or eight of the wide paths.)
template <typename V>
struct Magnitude {
  V high, low, tie;
};
template <typename V>
__attribute__((always_inline)) inline Magnitude<V> magnitude_test(const V& a, const V& b, double tan_tolerance) {
  const V difference = a - b;
  const V scale = splat_as<V>(1.0) + a * b;
  const V margin = splat_as<V>(1e-10) * (a + b);
  const V upper = splat_as<V>(tan_tolerance + 1e-14) * scale + margin;
  const V lower = splat_as<V>(tan_tolerance - 1e-14) * scale - margin;
  return {greater(difference, upper), greater(-difference, upper),
          less(magnitude(difference), lower)};
}

// The thresholds that the extremes of two lanes (or of the lanes of V) are
// held against (those of the steps of the extremes).
template <typename V>
struct LaneRules {
  V above_high, above_low;  // of the highest
  V below_low, below_high;  // of the lowest
};
using PairRules = LaneRules<f64x2>;

// The decision of two lanes from their extreme slopes h and l, as lane masks:
// the value (-1, 0 or +1) where `ok` is set. With `ExtremeStepsKnown` a tie of
// angles under anglev2_distance goes to the farther step (`farther_low`: the
// lowest lies farther); without, such a tie is left undecided. (Always
// inlined: called in a loop, it keeps its constants in registers.)
// (The same on the lanes of the wide paths' V.)
template <int Mode, bool ExtremeStepsKnown, typename V>
__attribute__((always_inline)) inline V values_from_slopes(const V& h, const V& l,
                                                           const LaneRules<V>& rule,
                                                           const V& farther_low,
                                                           double tan_tolerance, V& ok) {
  const V a = magnitude(h), b = magnitude(l);
  const V above = greater(h, rule.above_high);
  const V not_above = less(h, rule.above_low);
  const V below = less(l, rule.below_low);
  const V not_below = greater(l, rule.below_high);
  const V steeper = select(less(a, b), b, a);
  // (on known lanes exactly one of above and not_above holds, and of below
  // and not_below)
  const V known = all(at_most(steeper, splat_as<V>(steepest_slope)), any(above, not_above),
                      any(below, not_below));
  const Magnitude<V> m = magnitude_test(a, b, tan_tolerance);
  const V magnitude_value = ones(m.high) - ones(m.low);
  const V one_sided = ones(above) - ones(below);
  const V both = all(above, below);
  if (Mode == CMP_ANGLEV1) {
    ok = all(known, any(all(not_above, not_below), m.high, m.low, m.tie));
    return all(magnitude_value, any(above, below));
  }
  if (Mode == CMP_ANGLEV2) {  // a tie counts as +1
    ok = all(known, any(any(not_above, not_below), m.high, m.low, m.tie));
    return select(both, magnitude_value + ones(m.tie), one_sided);
  }
  if (!ExtremeStepsKnown) {
    ok = all(known, any(not_above, not_below, m.high, m.low));
    return select(both, magnitude_value, one_sided);
  }
  ok = all(known, any(any(not_above, not_below), m.high, m.low, m.tie));
  const V tie_value = all(m.tie, select(farther_low, splat_as<V>(-1.0), splat_as<V>(1.0)));
  return select(both, magnitude_value + tie_value, one_sided);
}

// The values of the lanes of V from their extreme slopes h and l, the rules
// of the steps of their extremes (`rule`; the distances of those steps,
// `distance_hi` and `distance_lo`; their height thresholds, `rise_hi`,
// `fall_hi` of the highest and `rise_lo`, `fall_lo` of the lowest) and the
// height differences dz_hi and dz_lo (read only with an elevation threshold,
// `by_height`), where `ok` is set, as values_from_slopes().
template <int Mode, bool ExtremeStepsKnown, typename V>
__attribute__((always_inline)) inline V values_at_rules(
    const V& h, const V& l, const LaneRules<V>& rule, const V& distance_hi, const V& distance_lo,
    const V& rise_hi, const V& fall_hi, const V& rise_lo, const V& fall_lo, const V& dz_hi,
    const V& dz_lo, double tan_tolerance, bool by_height, V& ok) {
  const V farther_low = greater(distance_lo, distance_hi + splat_as<V>(tolerance));
  V v = values_from_slopes<Mode, ExtremeStepsKnown>(h, l, rule, farther_low, tan_tolerance, ok);
  if (by_height) {
    // both extremes judged by height; the sign of v picks one (see StepRule
    // for a threshold that does not apply)
    const V height_hi = ones(greater(dz_hi, rise_hi)) - ones(less(dz_hi, fall_hi));
    const V height_lo = ones(greater(dz_lo, rise_lo)) - ones(less(dz_lo, fall_lo));
    const V zero = splat_as<V>(0.0);
    v = select(greater(v, zero), height_hi, select(less(v, zero), height_lo, v));
  }
  return v;
}

// The values of two lanes from their extreme slopes h and l, with the
// highest of each lane at the step of h0 or h1 and the lowest at that of l0
// or l1 (their height differences dz_hi and dz_lo are read only with an
// elevation threshold, `by_height`), where `ok` is set, as values_from_slopes().
template <int Mode, bool ExtremeStepsKnown>
__attribute__((always_inline)) inline f64x2 values_at_steps(
    f64x2 h, f64x2 l, const StepRule& h0, const StepRule& h1, const StepRule& l0,
    const StepRule& l1, f64x2 dz_hi, f64x2 dz_lo, double tan_tolerance, bool by_height,
    f64x2& ok) {
  const PairRules rule{f64x2{h0.above_high, h1.above_high}, f64x2{h0.above_low, h1.above_low},
                       f64x2{l0.below_low, l1.below_low}, f64x2{l0.below_high, l1.below_high}};
  return values_at_rules<Mode, ExtremeStepsKnown>(
      h, l, rule, f64x2{h0.distance, h1.distance}, f64x2{l0.distance, l1.distance},
      f64x2{h0.rise_of_highest, h1.rise_of_highest}, f64x2{h0.fall_of_highest, h1.fall_of_highest},
      f64x2{l0.rise_of_lowest, l1.rise_of_lowest}, f64x2{l0.fall_of_lowest, l1.fall_of_lowest},
      dz_hi, dz_lo, tan_tolerance, by_height, ok);
}

// One lane of values_at_steps(): the value of a direction whose extremes are
// known by their slopes (up to 14), their rules and height differences, or
// `undecided` where a slope falls in a guard band or, without the steps, where
// the distance tie-break is needed.
template <int Mode, bool ExtremeStepsKnown>
int value_from_slopes(double slope_hi, double slope_lo, const StepRule& rule_hi,
               const StepRule& rule_lo, double dz_hi, double dz_lo, double tan_tolerance,
               bool by_height) {
  f64x2 ok;
  const f64x2 v = values_at_steps<Mode, ExtremeStepsKnown>(splat(slope_hi), splat(slope_lo), rule_hi,
                                                    rule_hi, rule_lo, rule_lo, splat(dz_hi),
                                                    splat(dz_lo), tan_tolerance, by_height, ok);
  return static_cast<int>(select(ok, v, splat(undecided))[0]);
}

#endif
