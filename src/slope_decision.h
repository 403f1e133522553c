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

// magnitude_test's upper threshold at a = b = steepest_slope, the largest
// (each rounded operation of it is monotone in a and b), and a margin: where
// ||h| - |l|| is beyond it and both slopes are up to steepest_slope, the
// magnitude test finds the larger magnitude, and no tie.
inline double widest_magnitude_threshold(double tan_tolerance) {
  const double steep = steepest_slope;
  return ((tan_tolerance + 1e-14) * (1.0 + steep * steep) + 1e-10 * (steep + steep)) *
         (1.0 + 1e-6);
}

// The largest ||h| - |l|| that the quick tests take for a tie. magnitude_test
// finds a tie where |a - b| lies below (tan_tolerance - 1e-14) (1 + ab) -
// 1e-10 (a + b); for slopes a and b up to steepest_slope within 1e-10 of each
// other that bound is about 0.99e-9 at least (near a = b = 0.1), almost ten
// times this. Exact and near ties, which integer heights and planes give in most
// directions, are thus decided without the full test.
inline constexpr double quick_tie = 1e-10;

#include "lane_decisions.h"

using PairRules = LaneRules<f64x2>;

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
