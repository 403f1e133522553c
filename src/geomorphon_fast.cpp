// Where the fused multiply-add exists (builds for newer CPUs), a contracted
// a * b + c rounds once instead of twice and gives other bits than the
// reference; keep every product and sum rounded on its own. (Baseline x86-64
// has no such instruction, so there this changes nothing.) Floating point
// exceptions are never trapped in R, so GCC may also treat comparisons as
// free of side effects and turn the per-lane selects of this file into
// vector code; that changes no value (clang assumes it by default).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "no-trapping-math")
#endif

// Fast kernel: the same decisions as GeomorphonWorker::operator(), taken with
// less work. The tricks, each exact:
//
// 1. Per run, per direction: the step distances (the reference's expression,
//    so the same bits), the last step inside the search radius (distances grow
//    with k, so the steps examined are a prefix), and the thresholds that
//    depend only on the distance of an extreme: the flatness angle or
//    atan2(flat_height, d), plus 1e-9, and the elevation threshold.
// 2. Grid bounds once per cell and direction, as a step count, instead of a
//    test at every step.
// 3. Slopes instead of angles. atan2(dz, d) grows with the slope dz / d, but
//    the library's atan2 is only nearly monotone and saturates near +-90
//    degrees, so a slope decides only when it lies outside a guard band
//    around the slope it is compared with: a relative band of 1e-9 (against
//    errors of a few units in the last place of atan2, tan and the slope
//    estimate) plus an absolute 1e-200 (against underflow), and only for
//    slopes up to 14 (86 degrees), where a band that wide in slope is far
//    wider than the angle error. Inside the band, and for steeper, non-finite
//    or NaN values, the angles are computed with atan2 exactly as the
//    reference does and compared in the reference's way. Among equal angles
//    the strict comparisons keep the nearest step; the exact path does the
//    same, and outside the band angles cannot be equal.
// 4. The angle of an extreme is computed only when a decision needs it, so a
//    typical march calls atan2 not at all.
// 5. Cells are visited column by column within blocks of rows: consecutive
//    rows of a column are neighbours in memory, and a block with its halo
//    stays in cache. Eight consecutive rows of a column march side by side
//    (the same steps at neighbouring addresses), as pairs of lanes held in
//    vector registers for the whole march, and their decisions are taken
//    as lane masks, without branches.
// 6. Clean surroundings: where no height within reach of a cell is missing,
//    NaN or infinite, no step can end the march or give a NaN slope, so the
//    march is one pass without branches that keeps the largest and smallest
//    slope (and the runner-up of each, see 7). Everything else takes the
//    general march, step by step.
// 7. When the decision depends on the distance of an extreme (flatness
//    distance, elevation threshold), the pass also keeps the runner-up
//    slopes, and a second pass finds the step of each extreme by its slope.
//    An extreme is used only when the runner-up lies outside the guard band,
//    so it is the reference's extreme: no other step can reach its angle.
// 8. Each output cell is written once, in the parallel loop: the result or
//    nodata in requested outputs, zero in the others; batches write with
//    streaming stores where the CPU has them and the cells fill a cache line.
#include "geomorphon_fast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#define QUORVALE_STREAMING_STORES 1
#endif

#include "landform_tables.h"
#include "ternary_codes.h"

namespace {

constexpr double tolerance = 1e-9;
constexpr double half_pi = 1.5707963267948966;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Guard band of the slope comparisons (trick 3).
constexpr double band_relative = 1e-9;
constexpr double band_absolute = 1e-200;
constexpr double steepest_slope = 14.0;   // atan(14) ~ 1.4995 rad
constexpr double steepest_angle = 1.47;   // tan(1.47) ~ 9.9

constexpr std::int64_t row_block = 256;
constexpr int undecided = 2;  // not a direction value

double band(double slope) { return band_relative * std::fabs(slope) + band_absolute; }

// Two doubles side by side, with GCC's and clang's vector extensions (SSE2 on
// x86-64, NEON on arm64, pairs of scalars elsewhere). A comparison gives a
// mask per lane: all bits set (-1) where it holds, 0 where not.
typedef double f64x2 __attribute__((vector_size(16)));
typedef std::int64_t i64x2 __attribute__((vector_size(16)));

f64x2 splat(double v) { return f64x2{v, v}; }
f64x2 load2(const double* p) {
  f64x2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
f64x2 abs2(f64x2 v) {
  const i64x2 magnitude_bits = {std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::max()};
  return reinterpret_cast<f64x2>(reinterpret_cast<i64x2>(v) & magnitude_bits);
}

// Two lanes of a clean march that also keeps the runner-up slopes: a step
// that does not beat the largest slope may still beat the runner-up. Of equal
// slopes either may be kept, as in MarchPair below: an extreme is used only when
// its runner-up lies clearly below it.
struct RunnerUpPair {
  f64x2 z0;
  f64x2 hi = {-inf, -inf};
  f64x2 hi2 = {-inf, -inf};
  f64x2 lo = {inf, inf};
  f64x2 lo2 = {inf, inf};
  explicit RunnerUpPair(const double* centre_heights) : z0(load2(centre_heights)) {}
  void step(const double* heights, f64x2 inverse_distance) {
    const f64x2 q = (load2(heights) - z0) * inverse_distance;
    const f64x2 below_hi = hi < q ? hi : q;
    const f64x2 above_lo = lo > q ? lo : q;
    hi2 = hi2 > below_hi ? hi2 : below_hi;
    lo2 = lo2 < above_lo ? lo2 : above_lo;
    hi = hi > q ? hi : q;
    lo = lo < q ? lo : q;
  }
  void store(double* highest, double* second_highest, double* lowest,
             double* second_lowest) const {
    std::memcpy(highest, &hi, sizeof hi);
    std::memcpy(second_highest, &hi2, sizeof hi2);
    std::memcpy(lowest, &lo, sizeof lo);
    std::memcpy(second_lowest, &lo2, sizeof lo2);
  }
};

// Masks of two lanes kept in doubles (all bits set or clear), combined bit by
// bit. With SSE2 (every x86-64 CPU) the intrinsics: GCC lowers some
// combinations of 64-bit masks in plain vector code to scalar selects there.
#if defined(__SSE2__)
f64x2 greater(f64x2 a, f64x2 b) { return _mm_cmpgt_pd(a, b); }
f64x2 less(f64x2 a, f64x2 b) { return _mm_cmplt_pd(a, b); }
f64x2 at_most(f64x2 a, f64x2 b) { return _mm_cmple_pd(a, b); }
f64x2 equal(f64x2 a, f64x2 b) { return _mm_cmpeq_pd(a, b); }
f64x2 all(f64x2 a, f64x2 b) { return _mm_and_pd(a, b); }
f64x2 any(f64x2 a, f64x2 b) { return _mm_or_pd(a, b); }
f64x2 select(f64x2 mask, f64x2 yes, f64x2 no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}
#else
f64x2 as_mask(i64x2 m) { return reinterpret_cast<f64x2>(m); }
i64x2 bits(f64x2 m) { return reinterpret_cast<i64x2>(m); }
f64x2 greater(f64x2 a, f64x2 b) { return as_mask(a > b); }
f64x2 less(f64x2 a, f64x2 b) { return as_mask(a < b); }
f64x2 at_most(f64x2 a, f64x2 b) { return as_mask(a <= b); }
f64x2 equal(f64x2 a, f64x2 b) { return as_mask(a == b); }
f64x2 all(f64x2 a, f64x2 b) { return as_mask(bits(a) & bits(b)); }
f64x2 any(f64x2 a, f64x2 b) { return as_mask(bits(a) | bits(b)); }
f64x2 select(f64x2 mask, f64x2 yes, f64x2 no) {
  return as_mask((bits(mask) & bits(yes)) | (~bits(mask) & bits(no)));
}
#endif
// v held within [low, high], for a v that is not NaN
f64x2 clamp(f64x2 v, f64x2 low, f64x2 high) {
  return select(less(v, low), low, select(greater(v, high), high, v));
}
f64x2 all(f64x2 a, f64x2 b, f64x2 c) { return all(all(a, b), c); }
f64x2 any(f64x2 a, f64x2 b, f64x2 c, f64x2 d) { return any(any(a, b), any(c, d)); }
// 1.0 where the mask is set, else 0.0
f64x2 ones(f64x2 mask) { return all(mask, splat(1.0)); }
f64x2 band2(f64x2 slope) { return splat(band_relative) * abs2(slope) + splat(band_absolute); }

// The thresholds that the extremes of two lanes are held against (those of
// the steps of the extremes).
struct PairRules {
  f64x2 above_high, above_low;  // of the highest
  f64x2 below_low, below_high;  // of the lowest
};

// The clean decision of two lanes from their extreme slopes h and l, as lane
// masks: the value (-1, 0 or +1) where `ok` is set. The magnitude test: for
// slopes a = |h| and b = |l|, atan(a) - atan(b) = atan((a - b) / (1 + ab)),
// so |highest| > |lowest| + t reads a - b > tan(t) (1 + ab), and the reverse
// b - a > tan(t) (1 + ab). The margin covers the error of the slope estimates
// in a - b (1e-10 (a + b), far more than needed) and a few units in the last
// place of the angles (1e-14 (1 + ab) in these units). With `StepsKnown` a
// tie of angles under anglev2_distance
// goes to the farther step (`farther_low`: the lowest lies farther); without,
// such a tie is left undecided. (Always inlined: called in a loop, it keeps
// its constants in registers.)
template <int Mode, bool StepsKnown>
__attribute__((always_inline)) inline f64x2 decide_pair(f64x2 h, f64x2 l, const PairRules& rule,
                                                        f64x2 farther_low, double tan_tolerance,
                                                        f64x2& ok) {
  const f64x2 a = abs2(h), b = abs2(l);
  const f64x2 above = greater(h, rule.above_high);
  const f64x2 not_above = less(h, rule.above_low);
  const f64x2 below = less(l, rule.below_low);
  const f64x2 not_below = greater(l, rule.below_high);
  const f64x2 steeper = select(less(a, b), b, a);
  // (on known lanes exactly one of above and not_above holds, and of below
  // and not_below)
  const f64x2 known =
      all(at_most(steeper, splat(steepest_slope)), any(above, not_above), any(below, not_below));
  const f64x2 difference = a - b;
  const f64x2 scale = splat(1.0) + a * b;
  const f64x2 margin = splat(1e-10) * (a + b);
  const f64x2 upper = splat(tan_tolerance + 1e-14) * scale + margin;
  const f64x2 lower = splat(tan_tolerance - 1e-14) * scale - margin;
  const f64x2 high = greater(difference, upper);
  const f64x2 low = greater(-difference, upper);
  const f64x2 tie = less(abs2(difference), lower);
  const f64x2 magnitude = ones(high) - ones(low);
  const f64x2 one_sided = ones(above) - ones(below);
  const f64x2 both = all(above, below);
  if (Mode == CMP_ANGLEV1) {
    ok = all(known, any(all(not_above, not_below), high, low, tie));
    return all(magnitude, any(above, below));
  }
  if (Mode == CMP_ANGLEV2) {  // a tie counts as +1
    ok = all(known, any(any(not_above, not_below), high, low, tie));
    return select(both, magnitude + ones(tie), one_sided);
  }
  if (!StepsKnown) {
    ok = all(known, any(not_above, not_below, high, low));
    return select(both, magnitude, one_sided);
  }
  ok = all(known, any(any(not_above, not_below), high, low, tie));
  const f64x2 tie_value = all(tie, select(farther_low, splat(-1.0), splat(1.0)));
  return select(both, magnitude + tie_value, one_sided);
}

// The values of two lanes from their extreme slopes h and l, with the
// highest of each lane at the step of h0 or h1 and the lowest at that of l0
// or l1 (their height differences dz_hi and dz_lo are read only with an
// elevation threshold, `by_height`), where `ok` is set, as decide_pair().
// (Always inlined, as decide_pair.)
using StepRule = FastGeomorphonWorker::StepRule;

template <int Mode, bool StepsKnown>
__attribute__((always_inline)) inline f64x2 decide_at_steps(
    f64x2 h, f64x2 l, const StepRule& h0, const StepRule& h1, const StepRule& l0,
    const StepRule& l1, f64x2 dz_hi, f64x2 dz_lo, double tan_tolerance, bool by_height,
    f64x2& ok) {
  const PairRules rule{f64x2{h0.above_high, h1.above_high}, f64x2{h0.above_low, h1.above_low},
                       f64x2{l0.below_low, l1.below_low}, f64x2{l0.below_high, l1.below_high}};
  const f64x2 farther_low = greater(f64x2{l0.distance, l1.distance},
                                    f64x2{h0.distance, h1.distance} + splat(tolerance));
  f64x2 v = decide_pair<Mode, StepsKnown>(h, l, rule, farther_low, tan_tolerance, ok);
  if (by_height) {
    // both extremes judged by height; the sign of v picks one (see StepRule
    // for a threshold that does not apply)
    const f64x2 height_hi = ones(greater(dz_hi, f64x2{h0.rise_of_highest, h1.rise_of_highest})) -
                            ones(less(dz_hi, f64x2{h0.fall_of_highest, h1.fall_of_highest}));
    const f64x2 height_lo = ones(greater(dz_lo, f64x2{l0.rise_of_lowest, l1.rise_of_lowest})) -
                            ones(less(dz_lo, f64x2{l0.fall_of_lowest, l1.fall_of_lowest}));
    v = select(greater(v, splat(0.0)), height_hi, select(less(v, splat(0.0)), height_lo, v));
  }
  return v;
}

// The second pass of RunnerUpPair: the sum of the steps whose slope equals
// the largest, and of those whose slope equals the smallest.
struct StepSumPair {
  f64x2 z0, hi, lo;
  f64x2 hi_steps = {0.0, 0.0};
  f64x2 lo_steps = {0.0, 0.0};
  explicit StepSumPair(const RunnerUpPair& extremes)
      : z0(extremes.z0), hi(extremes.hi), lo(extremes.lo) {}
  void step(const double* heights, f64x2 inverse_distance, f64x2 k) {
    const f64x2 q = (load2(heights) - z0) * inverse_distance;
    hi_steps += all(equal(q, hi), k);
    lo_steps += all(equal(q, lo), k);
  }
  void store(double* highest_step, double* lowest_step) const {
    std::memcpy(highest_step, &hi_steps, sizeof hi_steps);
    std::memcpy(lowest_step, &lo_steps, sizeof lo_steps);
  }
};

// Two lanes of a clean march: the largest and smallest slope so far. Of two
// equal slopes either may be kept (they differ at most in the sign of zero,
// which no decision reads); keeping the running value lets the compiler
// update it in place.
struct MarchPair {
  f64x2 z0;
  f64x2 hi = {-inf, -inf};
  f64x2 lo = {inf, inf};
  explicit MarchPair(const double* centre_heights) : z0(load2(centre_heights)) {}
  void step(const double* heights, f64x2 inverse_distance) {
    const f64x2 q = (load2(heights) - z0) * inverse_distance;
    hi = hi > q ? hi : q;
    lo = lo < q ? lo : q;
  }
  void store(double* highest, double* lowest) const {
    std::memcpy(highest, &hi, sizeof hi);
    std::memcpy(lowest, &lo, sizeof lo);
  }
};

}  // namespace

// The running highest or lowest angle of a march: the step (0 = none yet, with
// the reference's starting angle), its height difference, its slope estimate,
// and the slopes beyond which a new step is certainly below or above it.
struct FastGeomorphonWorker::Extreme {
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
      low = -inf;
      high = inf;
    }
  }
  void take_exact(int step, double step_dz, double step_slope, double step_angle) {
    take(step, step_dz, step_slope);
    angle = step_angle;
    exact = true;
  }
  double exact_angle(const FastGeomorphonWorker::Direction& dir) {
    if (!exact) {
      angle = std::atan2(dz, dir.rules[k].distance);
      exact = true;
    }
    return angle;
  }
};

namespace {

using Extreme = FastGeomorphonWorker::Extreme;

// No step yet: -pi/2 for the highest angle, which any slope above -14 beats,
// and +pi/2 for the lowest.
constexpr Extreme no_highest{0, 0.0, not_a_number, -half_pi, true, -inf, -steepest_slope};
constexpr Extreme no_lowest{0, 0.0, not_a_number, half_pi, true, steepest_slope, inf};

// Slopes around tan(angle) outside which `slope vs angle` is decided.
void slope_band(double angle, double& low, double& high) {
  if (std::fabs(angle) <= steepest_angle) {
    const double s = std::tan(angle);
    low = s - band(s);
    high = s + band(s);
  } else {
    low = -inf;
    high = inf;
  }
}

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

void consider_highest(Extreme& e, int k, double dz, double slope, StepAngle& a,
                      const FastGeomorphonWorker::Direction& dir) {
  if (slope < e.low) return;
  if (slope > e.high) {
    e.take(k, dz, slope);
    return;
  }
  // atan2(+-0, d > 0) is +-0: two level steps have equal angles.
  if (dz == 0.0 && e.k != 0 && e.dz == 0.0) return;
  if (a.get() > e.exact_angle(dir)) e.take_exact(k, dz, slope, a.get());
}

void consider_lowest(Extreme& e, int k, double dz, double slope, StepAngle& a,
                     const FastGeomorphonWorker::Direction& dir) {
  if (slope > e.high) return;
  if (slope < e.low) {
    e.take(k, dz, slope);
    return;
  }
  if (dz == 0.0 && e.k != 0 && e.dz == 0.0) return;
  if (a.get() < e.exact_angle(dir)) e.take_exact(k, dz, slope, a.get());
}

// The reference's magnitude test, |highest| > |lowest| + 1e-9 (+1) or the
// reverse (-1), else 0. In slopes a = |slope_hi|, b = |slope_lo|:
// atan(a) > atan(b) + t exactly when a > tan(atan(b) + t) = (b + tan t) / (1 - b tan t).
int magnitude_test(Extreme& hi, Extreme& lo, const FastGeomorphonWorker::Direction& dir,
                   double tan_tolerance, bool exact_allowed) {
  const double a = std::fabs(hi.slope);
  const double b = std::fabs(lo.slope);
  if (a <= steepest_slope && b <= steepest_slope) {
    const double a_needs = (b + tan_tolerance) / (1.0 - b * tan_tolerance);
    if (a > a_needs + band(a_needs)) return 1;
    if (a < a_needs - band(a_needs)) {
      const double b_needs = (a + tan_tolerance) / (1.0 - a * tan_tolerance);
      if (b > b_needs + band(b_needs)) return -1;
      if (b < b_needs - band(b_needs)) return 0;
    }
  }
  if (!exact_allowed) return undecided;
  const double h = std::fabs(hi.exact_angle(dir));
  const double l = std::fabs(lo.exact_angle(dir));
  if (h > l + tolerance) return 1;
  if (l > h + tolerance) return -1;
  return 0;
}

template <bool NanNodata>
bool missing(double v, double nodata) {
  if (NanNodata) return std::isnan(v);
  return std::fabs(v - nodata) < tolerance;  // false for a NaN v, as in the reference
}

// Whether any of the n heights from p is missing, NaN or infinite. Two at a
// time: v - v is NaN exactly for a NaN or infinite v, and a NaN stays in a sum.
template <bool NanNodata>
bool any_odd(const double* p, std::int64_t n, double nodata) {
  f64x2 sum = splat(0.0);
  f64x2 found = splat(0.0);  // a mask: a missing value was seen
  std::int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    const f64x2 v = load2(p + i);
    sum += v - v;
    if (!NanNodata) found = any(found, less(abs2(v - splat(nodata)), splat(tolerance)));
  }
  std::int64_t found_bits[2];
  std::memcpy(found_bits, &found, sizeof found_bits);
  bool odd = std::isnan(sum[0] + sum[1]) || found_bits[0] != 0 || found_bits[1] != 0;
  for (; i < n; ++i) odd |= !std::isfinite(p[i]) || missing<NanNodata>(p[i], nodata);
  return odd;
}

}  // namespace

FastGeomorphonWorker::FastGeomorphonWorker(const GeomorphonWorker& w)
    : w_(w),
      tan_tolerance_(std::tan(tolerance)),
      indexed_(w.flat_distance > tolerance || w.elevation_threshold > tolerance),
      reach_(0),
      all_simple_(true) {
  if (w.want_ternary > 0) generate_ternary_codes();
  out_[0] = w.forms_out.begin();
  out_[1] = w.ternary_out.begin();
  out_[2] = w.positive_out.begin();
  out_[3] = w.negative_out.begin();
  want_[0] = w.forms_type > 0;
  want_[1] = w.want_ternary > 0;
  want_[2] = w.want_positive > 0;
  want_[3] = w.want_negative > 0;

  const bool flat_by_distance = w.flat_distance > tolerance;
  const double cell = std::min(w.x_res, w.y_res);
  auto rule_for = [&](double d) {
    StepRule rule;
    rule.distance = d;
    double threshold = w.flat_angle;
    if (flat_by_distance && d > tolerance && d > w.flat_distance) {
      threshold = std::atan2(w.flat_height, d);
    }
    rule.above = threshold + tolerance;
    rule.below = -threshold - tolerance;
    slope_band(rule.above, rule.above_low, rule.above_high);
    slope_band(rule.below, rule.below_low, rule.below_high);
    rule.elevation_applies = d > tolerance;
    const double cells = cell < tolerance ? d : d / cell;
    const double t = w.elevation_threshold * std::max(1.0, cells);
    rule.rise = t + tolerance;
    rule.fall = -t - tolerance;
    rule.rise_of_highest = rule.elevation_applies ? rule.rise : -inf;
    rule.fall_of_highest = rule.elevation_applies ? rule.fall : -inf;
    rule.rise_of_lowest = rule.elevation_applies ? rule.rise : inf;
    rule.fall_of_lowest = rule.elevation_applies ? rule.fall : inf;
    return rule;
  };
  plain_rule_ = rule_for(1.0);  // any distance, when none matters
  for (int n = 0; n <= 8; ++n) {
    for (int p = 0; p <= 8; ++p) {
      form_of_[n][p] = static_cast<double>(form_from_counts(n, p, w.forms_type, G_FL));
    }
  }

  for (int j = 0; j < 8; ++j) {
    Direction& dir = dirs_[j];
    dir.dr = w.row_offsets[j];
    dir.dc = w.col_offsets[j];
    dir.stride = static_cast<std::int64_t>(dir.dc) * w.nrows + dir.dr;
    dir.first = w.skip_cells + 1;
    // No step beyond this lies in the grid, whatever the cell.
    std::int64_t extent = std::numeric_limits<int>::max();
    if (dir.dr != 0) extent = std::min<std::int64_t>(extent, w.nrows - 1);
    if (dir.dc != 0) extent = std::min<std::int64_t>(extent, w.ncols - 1);

    dir.rules.assign(1, rule_for(0.0));
    dir.inverse_distance.assign(1, not_a_number);
    dir.last = dir.first - 1;
    dir.first_examined = -1;
    for (std::int64_t k = dir.first; k <= w.search_cells && k <= extent; ++k) {
      const double row_shift = static_cast<double>(k * dir.dr) * w.y_res;
      const double col_shift = static_cast<double>(k * dir.dc) * w.x_res;
      const double d = std::sqrt(row_shift * row_shift + col_shift * col_shift);
      if (d >= w.search_distance - tolerance) break;
      // steps before `first` are never read; they only keep indices aligned
      while (static_cast<std::int64_t>(dir.rules.size()) < k) {
        dir.rules.push_back(rule_for(0.0));
        dir.inverse_distance.push_back(not_a_number);
      }
      dir.rules.push_back(rule_for(d));
      // not_a_number sends every step to the exact path where 1/d might over- or underflow
      dir.inverse_distance.push_back(d >= 1e-150 && d <= 1e150 ? 1.0 / d : not_a_number);
      dir.last = static_cast<int>(k);
      if (dir.first_examined < 0 && !(d < tolerance)) dir.first_examined = static_cast<int>(k);
    }
    if (dir.first_examined < 0) dir.first_examined = dir.last + 1;
    dir.simple = dir.first_examined == dir.first;
    for (int k = dir.first; k <= dir.last; ++k) {
      dir.simple = dir.simple && !std::isnan(dir.inverse_distance[k]);
    }
    reach_ = std::max<std::int64_t>(reach_, dir.last);
    all_simple_ = all_simple_ && dir.simple;
  }
  // Plain batches end each lane's march at its own last row (classify_batch_plain),
  // so they take every row inside the border; indexed batches need rows that
  // no march can take past the top or bottom row.
  end_col_ = w.ncols;
  batch_first_row_ = w.skip_cells + 1;
  batch_last_row_ = w.nrows - w.skip_cells - 2;
  if (indexed_) {
    batch_first_row_ = std::max<std::int64_t>(batch_first_row_, reach_);
    batch_last_row_ = std::min<std::int64_t>(batch_last_row_, w.nrows - 1 - reach_);
  }
}

FastGeomorphonWorker::FastGeomorphonWorker(const GeomorphonWorker& w,
                                           const IntegerOutputs& outputs)
    : FastGeomorphonWorker(w) {
  integer_ = true;
  first_col_ = std::max<std::int64_t>(0, outputs.first_col);
  end_col_ = std::min<std::int64_t>(w.ncols, outputs.end_col);
  int_shift_ = first_col_ * w.nrows;
  for (int o = 0; o < 4; ++o) {
    int_out_[o] = outputs.out[o];
    want_[o] = want_[o] && int_out_[o] != nullptr;
  }
}

void FastGeomorphonWorker::operator()(std::size_t begin, std::size_t end) {
  if (begin >= end || w_.ncols <= 0) return;
  if (std::isnan(w_.nodata)) {
    run<true>(begin, end);
  } else {
    run<false>(begin, end);
  }
#if defined(QUORVALE_STREAMING_STORES)
  _mm_sfence();  // the streaming stores reach memory before the thread is joined
#endif
}

template <bool NanNodata>
void FastGeomorphonWorker::run(std::size_t begin, std::size_t end) {
  const std::int64_t rows = w_.nrows;
  const std::int64_t cols = w_.ncols;
  const std::int64_t s = w_.skip_cells;
  const double* dem = w_.dem.begin();
  double fill[4];
  for (int o = 0; o < 4; ++o) fill[o] = want_[o] ? w_.nodata : 0.0;

  // Columns whose rows within reach of the block hold a value that is missing,
  // NaN or infinite (prefix counts): a cell whose reach contains none of them
  // needs no test of those per step.
  std::vector<std::int64_t> odd_before(static_cast<std::size_t>(cols) + 1, 0);

  for (std::int64_t r0 = static_cast<std::int64_t>(begin); r0 < static_cast<std::int64_t>(end);
       r0 += row_block) {
    const std::int64_t r1 = std::min<std::int64_t>(static_cast<std::int64_t>(end), r0 + row_block);
    const std::int64_t top = std::max<std::int64_t>(0, r0 - reach_);
    const std::int64_t bottom = std::min<std::int64_t>(rows, r1 + reach_);
    // only the columns within reach of those classified are looked at
    const std::int64_t scan_first = std::max<std::int64_t>(0, first_col_ - reach_);
    const std::int64_t scan_end = std::min<std::int64_t>(cols, end_col_ + reach_);
    for (std::int64_t c = scan_first; c < scan_end; ++c) {
      odd_before[c + 1] = odd_before[c] + any_odd<NanNodata>(dem + c * rows + top, bottom - top, w_.nodata);
    }

    for (std::int64_t c = first_col_; c < end_col_; ++c) {
      if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) return;
      const std::int64_t base = c * rows;
      const bool border_column = c <= s || c >= cols - s - 1;
      const bool clean = odd_before[std::min(cols, c + reach_ + 1)] ==
                         odd_before[std::max<std::int64_t>(0, c - reach_)];
      const bool batch_column = clean && !border_column && all_simple_;
      // Batches go in [batch_begin, batch_end); the last one of a column is
      // moved up to end there, so that it covers the rows left over instead
      // of sending them the long way (the rows it covers twice get the same
      // values again).
      const std::int64_t batch_begin = std::max(r0, batch_first_row_);
      const std::int64_t batch_end = std::min(r1, batch_last_row_ + 1);
      for (std::int64_t r = r0; r < r1; ++r) {
        if (batch_column && r >= batch_begin && r < batch_end && batch_end - batch_begin >= batch) {
          const std::int64_t first = std::min(r, batch_end - batch);
          if (indexed_) {
            classify_batches<NanNodata, true>(dem + base + first, first, c);
          } else {
            classify_batches<NanNodata, false>(dem + base + first, first, c);
          }
          r = first + batch - 1;
          continue;
        }
        const std::int64_t at = base + r;
        const double z0 = dem[at];
        if (border_column || r <= s || r >= rows - s - 1 || missing<NanNodata>(z0, w_.nodata)) {
          if (integer_) {
            for (int o = 0; o < 4; ++o) {
              if (want_[o]) int_out_[o][at - int_shift_] = std::numeric_limits<int>::min();
            }
          } else {
            for (int o = 0; o < 4; ++o) out_[o][at] = fill[o];
          }
          continue;
        }
        int code = 0;
        int positive = 0;
        int negative = 0;
        for (int j = 7; j >= 0; --j) {
          const int v = direction_value<NanNodata>(dem + at, r, c, z0, dirs_[j], clean);
          code = code * 3 + (v + 1);
          positive += v == 1;
          negative += v == -1;
        }
        write(at, code, positive, negative);
      }
    }
  }
}

// (positive and negative count directions: both lie in 0..8)
void FastGeomorphonWorker::write(std::int64_t at, int code, int positive, int negative) const {
  if (integer_) {
    const std::int64_t i = at - int_shift_;
    if (want_[0]) int_out_[0][i] = static_cast<int>(form_of_[negative][positive]);
    if (want_[1]) int_out_[1][i] = static_cast<int>(ternary_codes[code]);
    if (want_[2]) int_out_[2][i] = positive;
    if (want_[3]) int_out_[3][i] = negative;
    return;
  }
  out_[0][at] = want_[0] ? form_of_[negative][positive] : 0.0;
  out_[1][at] = want_[1] ? ternary_codes[code] : 0.0;
  out_[2][at] = want_[2] ? positive : 0.0;
  out_[3][at] = want_[3] ? negative : 0.0;
}

// The last step of a march from column c that stays within the first and
// last columns (the rows are the caller's to bound).
int FastGeomorphonWorker::last_step(const Direction& dir, std::int64_t c) const {
  std::int64_t room = dir.last;
  if (dir.dc < 0) room = std::min<std::int64_t>(room, c);
  if (dir.dc > 0) room = std::min<std::int64_t>(room, w_.ncols - 1 - c);
  return static_cast<int>(room);
}

// `last`, the last step of a march within the columns, held within the first
// and last rows for a march from row r.
int FastGeomorphonWorker::last_step_in_rows(const Direction& dir, std::int64_t r,
                                            int last) const {
  std::int64_t room = last;
  if (dir.dr < 0) room = std::min<std::int64_t>(room, r);
  if (dir.dr > 0) room = std::min<std::int64_t>(room, w_.nrows - 1 - r);
  return static_cast<int>(room);
}

template <bool NanNodata, bool Indexed>
void FastGeomorphonWorker::classify_batches(const double* centre, std::int64_t r,
                                            std::int64_t c) const {
  switch (w_.comparison_mode) {
    case CMP_ANGLEV1: classify_batch<NanNodata, Indexed, CMP_ANGLEV1>(centre, r, c); break;
    case CMP_ANGLEV2: classify_batch<NanNodata, Indexed, CMP_ANGLEV2>(centre, r, c); break;
    default: classify_batch<NanNodata, Indexed, CMP_ANGLEV2_DISTANCE>(centre, r, c); break;
  }
}

template <bool NanNodata, bool Indexed, int Mode>
void FastGeomorphonWorker::classify_batch(const double* centre, std::int64_t r,
                                          std::int64_t c) const {
  if (Indexed) {
    classify_batch_indexed<NanNodata, Mode>(centre, r, c);
  } else {
    classify_batch_plain<NanNodata, Mode>(centre, r, c);
  }
}

// `batch` consecutive rows of one column, as classify_batch_indexed() below,
// where no decision depends on the distance of an extreme: each lane needs
// only its largest and smallest slope per direction. Each march keeps the
// eight lanes as four pairs in registers; the 64 decisions of the batch are
// then taken in one pass.
template <bool NanNodata, int Mode>
void FastGeomorphonWorker::classify_batch_plain(const double* centre, std::int64_t r,
                                                std::int64_t c) const {
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  double hi[8][batch], lo[8][batch];
  bool empty[8];
  const bool near_edge = r < reach_ || r + batch - 1 > w_.nrows - 1 - reach_;
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = dirs_[j];
    const int last = last_step(dir, c);
    empty[j] = last < dir.first;
    // Near the top or bottom row the lanes of a direction that leaves the
    // grid there end at different steps: all of them march side by side up
    // to the step where the first one ends, and each goes on alone from
    // there with the same expressions. (Every lane lies inside the border,
    // so each one's march reaches `first` whenever `last` does.)
    int lane_last[batch];
    int common = last;
    if (near_edge && dir.dr != 0) {
      for (int i = 0; i < batch; ++i) {
        lane_last[i] = last_step_in_rows(dir, r + i, last);
        common = std::min(common, lane_last[i]);
      }
    }
    const double* inverse = dir.inverse_distance.data();
    const double* p = centre + dir.first * dir.stride;
    MarchPair m0(z0 + 0), m1(z0 + 2), m2(z0 + 4), m3(z0 + 6);
    for (int k = dir.first; k <= common; ++k, p += dir.stride) {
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
    if (common == last) continue;
    for (int i = 0; i < batch; ++i) {
      double h = hi[j][i];
      double l = lo[j][i];
      for (int k = std::max(common + 1, dir.first); k <= lane_last[i]; ++k) {
        const double q = (centre[i + k * dir.stride] - z0[i]) * inverse[k];
        h = h > q ? h : q;
        l = l < q ? l : q;
      }
      hi[j][i] = h;
      lo[j][i] = l;
    }
  }
  int value[8][batch];
  decide_plain<Mode>(hi[0], lo[0], value[0], 8 * batch);
  for (int j = 0; j < 8; ++j) {
    if (empty[j]) {
      for (int i = 0; i < batch; ++i) value[j][i] = 0;  // nothing to take
    }
  }
  finish_batch<NanNodata>(centre, r, c, z0, value);
}

// The values of the 8 directions of a batch to its codes and counts, and
// these to the outputs; a lane left undecided (anything but -1, 0 or +1)
// takes the general march first. The lanes are added up side by side.
template <bool NanNodata>
void FastGeomorphonWorker::finish_batch(const double* centre, std::int64_t r, std::int64_t c,
                                        const double* z0, int (&value)[8][batch]) const {
  int undecided_lanes = 0;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < batch; ++i) undecided_lanes |= value[j][i] == undecided;
  }
  if (undecided_lanes != 0) {
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < batch; ++i) {
        if (value[j][i] == undecided) {
          value[j][i] = direction_value<NanNodata>(centre + i, r + i, c, z0[i], dirs_[j], false);
        }
      }
    }
  }
  BatchCounts counts;
  for (int j = 7; j >= 0; --j) {
    for (int i = 0; i < batch; ++i) {
      counts.code[i] = counts.code[i] * 3 + (value[j][i] + 1);
      counts.positive[i] += value[j][i] == 1;
      counts.negative[i] += value[j][i] == -1;
    }
  }
  write_batch(centre - w_.dem.begin(), counts);
}

// The outputs of `batch` consecutive cells of a column. Where available they
// are written with streaming stores, which skip reading the lines first: the
// outputs are written once and not read again in the call. Only where the
// cells fill one cache line, though (a column whose cells begin on a line):
// streaming stores to parts of two lines reach memory as partial writes,
// which cost more than reading the lines, and the part of a line at the edge
// of a thread's rows would be written by two threads.
void FastGeomorphonWorker::write_batch(std::int64_t at, const BatchCounts& counts) const {
  static_assert(batch * sizeof(double) == 64, "a batch of one output is one cache line");
  if (integer_) {
    const std::int64_t at0 = at - int_shift_;
    for (int i = 0; i < batch; ++i) {
      const int positive = counts.positive[i], negative = counts.negative[i];
      if (want_[0]) int_out_[0][at0 + i] = static_cast<int>(form_of_[negative][positive]);
      if (want_[1]) int_out_[1][at0 + i] = static_cast<int>(ternary_codes[counts.code[i]]);
      if (want_[2]) int_out_[2][at0 + i] = positive;
      if (want_[3]) int_out_[3][at0 + i] = negative;
    }
    return;
  }
  double value[4][batch];
  for (int i = 0; i < batch; ++i) {
    const int positive = counts.positive[i], negative = counts.negative[i];
    value[0][i] = want_[0] ? form_of_[negative][positive] : 0.0;
    value[1][i] = want_[1] ? ternary_codes[counts.code[i]] : 0.0;
    value[2][i] = want_[2] ? positive : 0.0;
    value[3][i] = want_[3] ? negative : 0.0;
  }
  for (int o = 0; o < 4; ++o) {
    double* out = out_[o] + at;
#if defined(QUORVALE_STREAMING_STORES)
    if (reinterpret_cast<std::uintptr_t>(out) % 64 == 0) {
      for (int i = 0; i < batch; ++i) {
        long long bits;
        std::memcpy(&bits, &value[o][i], sizeof bits);
        _mm_stream_si64(reinterpret_cast<long long*>(out + i), bits);
      }
      continue;
    }
#endif
    for (int i = 0; i < batch; ++i) out[i] = value[o][i];
  }
}

// `batch` consecutive rows of one column, all classified, with clean reaches
// and far enough from the top and bottom edges that no direction is cut short
// by them: their marches take the same steps at neighbouring addresses, so
// they run side by side in one loop (trick 5), each lane as clean_march.
template <bool NanNodata, int Mode>
void FastGeomorphonWorker::classify_batch_indexed(const double* centre, std::int64_t r,
                                          std::int64_t c) const {
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  int value[8][batch];
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = dirs_[j];
    const int last = last_step(dir, c);
    const std::int64_t stride = dir.stride;
    const double* inverse = dir.inverse_distance.data();

    double hi1[batch], hi2[batch], lo1[batch], lo2[batch], hi_k[batch], lo_k[batch];
    for (int i = 0; i < batch; ++i) {
      hi1[i] = hi2[i] = -inf;
      lo1[i] = lo2[i] = inf;
      hi_k[i] = lo_k[i] = 0.0;
    }
    // The extremes and runner-ups, four lanes (two pairs in registers) at a
    // time; then the steps of the extremes, in a second pass that recomputes
    // the same slopes: where an extreme is unique (the only case used)
    // exactly one step has its slope, and the sum of the steps with it is
    // that step's number.
    for (int half = 0; half < batch; half += 4) {
      RunnerUpPair m0(z0 + half), m1(z0 + half + 2);
      const double* p = centre + dir.first * stride + half;
      for (int k = dir.first; k <= last; ++k, p += stride) {
        const f64x2 inv = splat(inverse[k]);
        m0.step(p, inv);
        m1.step(p + 2, inv);
      }
      StepSumPair s0(m0), s1(m1);
      p = centre + dir.first * stride + half;
      for (int k = dir.first; k <= last; ++k, p += stride) {
        const f64x2 inv = splat(inverse[k]);
        const f64x2 step = splat(k);
        s0.step(p, inv, step);
        s1.step(p + 2, inv, step);
      }
      m0.store(hi1 + half, hi2 + half, lo1 + half, lo2 + half);
      m1.store(hi1 + half + 2, hi2 + half + 2, lo1 + half + 2, lo2 + half + 2);
      s0.store(hi_k + half, lo_k + half);
      s1.store(hi_k + half + 2, lo_k + half + 2);
    }

    if (last < dir.first) {
      for (int i = 0; i < batch; ++i) value[j][i] = 0;  // nothing to take
    } else {
      decide_indexed<Mode>(centre, z0, dir, last, hi1, hi2, lo1, lo2, hi_k, lo_k, value[j]);
    }
  }
  finish_batch<NanNodata>(centre, r, c, z0, value);
}

// The decisions of `count` lanes (an even number) where no threshold depends
// on the distance of an extreme: one rule for every step and lane, and no
// uniqueness needed; `undecided` (2) where clean_decide() would give it.
template <int Mode>
void FastGeomorphonWorker::decide_plain(const double* hi, const double* lo, int* value,
                                        int count) const {
  const PairRules rule{splat(plain_rule_.above_high), splat(plain_rule_.above_low),
                       splat(plain_rule_.below_low), splat(plain_rule_.below_high)};
  for (int i = 0; i + 1 < count; i += 2) {
    f64x2 ok;
    const f64x2 v =
        decide_pair<Mode, false>(load2(hi + i), load2(lo + i), rule, splat(0.0), tan_tolerance_, ok);
    const f64x2 result = select(ok, v, splat(undecided));
    value[i] = static_cast<int>(result[0]);
    value[i + 1] = static_cast<int>(result[1]);
  }
}

// The decisions of the `batch` lanes of one direction from their extremes,
// runner-ups and step sums (classify_batch_indexed()), two lanes at a time;
// `undecided` where clean_decide() would give it or where an extreme is not
// known to be unique. The rules are those of the steps of the extremes.
template <int Mode>
void FastGeomorphonWorker::decide_indexed(const double* centre, const double* z0,
                                          const Direction& dir, int last, const double* hi1,
                                          const double* hi2, const double* lo1,
                                          const double* lo2, const double* hi_k,
                                          const double* lo_k, int* value) const {
  const bool by_height = w_.elevation_threshold > tolerance;
  const f64x2 first = splat(dir.first), final_step = splat(last);
  for (int i = 0; i < batch; i += 2) {
    const f64x2 h = load2(hi1 + i), l = load2(lo1 + i);
    const f64x2 kh = load2(hi_k + i), kl = load2(lo_k + i);
    // a step sum is a step only for a unique extreme; otherwise (the lane
    // is undecided) the sum, held within the steps, serves to fill the
    // fields (so the rules are read while uniqueness is still being found)
    const f64x2 unique = all(all(less(load2(hi2 + i), h - band2(h)),
                                 greater(load2(lo2 + i), l + band2(l))),
                             all(at_most(first, kh), at_most(kh, final_step)),
                             all(at_most(first, kl), at_most(kl, final_step)));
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
    const f64x2 v =
        decide_at_steps<Mode, true>(h, l, dir.rules[kh0], dir.rules[kh1], dir.rules[kl0],
                                    dir.rules[kl1], dz_hi, dz_lo, tan_tolerance_, by_height, ok);
    const f64x2 result = select(all(ok, unique), v, splat(undecided));
    value[i] = static_cast<int>(result[0]);
    value[i + 1] = static_cast<int>(result[1]);
  }
}

// The value of a direction from its two extremes, or `undecided` when that
// takes an exact angle and `exact_allowed` is false.
int FastGeomorphonWorker::decide(Extreme& hi, Extreme& lo, const Direction& dir,
                                 bool exact_allowed) const {
  const StepRule& rule_hi = dir.rules[hi.k];
  const StepRule& rule_lo = dir.rules[lo.k];
  bool above;
  if (hi.slope > rule_hi.above_high) {
    above = true;
  } else if (hi.slope < rule_hi.above_low) {
    above = false;
  } else if (exact_allowed) {
    above = hi.exact_angle(dir) > rule_hi.above;
  } else {
    return undecided;
  }
  bool below;
  if (lo.slope < rule_lo.below_low) {
    below = true;
  } else if (lo.slope > rule_lo.below_high) {
    below = false;
  } else if (exact_allowed) {
    below = lo.exact_angle(dir) < rule_lo.below;
  } else {
    return undecided;
  }

  int value = 0;
  if (above || below) {
    if (w_.comparison_mode == CMP_ANGLEV1) {
      value = magnitude_test(hi, lo, dir, tan_tolerance_, exact_allowed);
    } else if (above && !below) {
      value = 1;
    } else if (below && !above) {
      value = -1;
    } else {
      value = magnitude_test(hi, lo, dir, tan_tolerance_, exact_allowed);
      if (value == 0) {
        // a tie of angles goes to the farther of the two steps
        if (w_.comparison_mode == CMP_ANGLEV2_DISTANCE) {
          if (!exact_allowed) return undecided;  // the steps are not known
          value = rule_lo.distance > rule_hi.distance + tolerance ? -1 : 1;
        } else {
          value = 1;
        }
      }
    }
    if (value == undecided) return undecided;
  }

  // The elevation threshold can only turn +1 or -1 into another value: a
  // level direction has dz 0, which never clears a threshold of at least 1e-9.
  if (value != 0 && w_.elevation_threshold > tolerance) {
    const StepRule& rule = value == 1 ? rule_hi : rule_lo;
    const double dz = value == 1 ? hi.dz : lo.dz;
    if (rule.elevation_applies) value = dz > rule.rise ? 1 : dz < rule.fall ? -1 : 0;
  }
  return value;
}

// The march of a cell whose reach holds only finite, present heights, in one
// pass without branches: the largest and smallest slope and, when the
// decision depends on the distance of an extreme (Indexed), the first step of
// each and the runner-up slope. When the runner-up lies outside the guard band
// the extreme is the reference's (no other step can reach its angle); without
// the index only the extreme angles matter, which the extreme slopes bound.
template <bool Indexed>
int FastGeomorphonWorker::clean_march(const double* centre, double z0, const Direction& dir,
                                      int last) const {
  const double* inverse = dir.inverse_distance.data();
  const std::int64_t stride = dir.stride;
  const double* p = centre + dir.first * stride;
  double hi1 = -inf, hi2 = -inf, lo1 = inf, lo2 = inf;
  int hi_k = 0, lo_k = 0;
  for (int k = dir.first; k <= last; ++k, p += stride) {
    const double q = (*p - z0) * inverse[k];
    if (Indexed) {
      hi2 = std::max(hi2, std::min(hi1, q));
      lo2 = std::min(lo2, std::max(lo1, q));
      hi_k = q > hi1 ? k : hi_k;
      lo_k = q < lo1 ? k : lo_k;
    }
    hi1 = std::max(hi1, q);
    lo1 = std::min(lo1, q);
  }
  if (!(std::fabs(hi1) <= steepest_slope && std::fabs(lo1) <= steepest_slope)) return undecided;
  if (Indexed && !(hi2 < hi1 - band(hi1) && lo2 > lo1 + band(lo1))) return undecided;

  // without the index the thresholds are those of any step (they do not
  // depend on the distance)
  const int k_hi = Indexed ? hi_k : dir.first;
  const int k_lo = Indexed ? lo_k : dir.first;
  return clean_decide(hi1, lo1, dir.rules[k_hi], dir.rules[k_lo], centre[k_hi * stride] - z0,
                      centre[k_lo * stride] - z0, Indexed);
}

// decide() for extremes known only by their slopes (up to 14), without
// branches on the data; `undecided` where a slope falls in a guard band or,
// without the steps (`steps_known`), where the distance tie-break is needed.
// One lane of decide_at_steps(), the decision of the batches.
int FastGeomorphonWorker::clean_decide(double slope_hi, double slope_lo,
                                       const StepRule& rule_hi, const StepRule& rule_lo,
                                       double dz_hi, double dz_lo, bool steps_known) const {
  const f64x2 h = splat(slope_hi), l = splat(slope_lo), up = splat(dz_hi), down = splat(dz_lo);
  const double t = tan_tolerance_;
  const bool by_height = w_.elevation_threshold > tolerance;
  const StepRule& rh = rule_hi;
  const StepRule& rl = rule_lo;
  f64x2 v, ok;
  if (w_.comparison_mode == CMP_ANGLEV1) {
    v = decide_at_steps<CMP_ANGLEV1, false>(h, l, rh, rh, rl, rl, up, down, t, by_height, ok);
  } else if (w_.comparison_mode == CMP_ANGLEV2) {
    v = decide_at_steps<CMP_ANGLEV2, false>(h, l, rh, rh, rl, rl, up, down, t, by_height, ok);
  } else if (steps_known) {
    v = decide_at_steps<CMP_ANGLEV2_DISTANCE, true>(h, l, rh, rh, rl, rl, up, down, t, by_height, ok);
  } else {
    v = decide_at_steps<CMP_ANGLEV2_DISTANCE, false>(h, l, rh, rh, rl, rl, up, down, t, by_height, ok);
  }
  return static_cast<int>(select(ok, v, splat(undecided))[0]);
}

template <bool NanNodata>
int FastGeomorphonWorker::direction_value(const double* centre, std::int64_t r, std::int64_t c,
                                          double z0, const Direction& dir, bool clean) const {
  const int last = last_step_in_rows(dir, r, last_step(dir, c));

  if (clean && dir.simple) {
    if (last < dir.first) return 0;  // nothing to take
    const int v = indexed_ ? clean_march<true>(centre, z0, dir, last)
                           : clean_march<false>(centre, z0, dir, last);
    if (v != undecided) return v;
  }

  // The general march, step by step, for every other case.
  // The adjacent cell decides whether the direction is seen at all. Classified
  // cells lie inside the border, so it is always in the grid.
  if (missing<NanNodata>(centre[dir.stride], w_.nodata)) return 0;

  int k = dir.first;
  const double* p = centre + k * dir.stride;
  bool open = true;
  // Steps closer than 1e-9 are taken but not examined.
  for (; k <= last && k < dir.first_examined; ++k, p += dir.stride) {
    if (missing<NanNodata>(*p, w_.nodata)) {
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
      if (!NanNodata && missing<false>(z, w_.nodata)) break;
      const double dz = z - z0;
      const double slope = dz * inverse[k];
      // Certainly neither higher than the highest nor lower than the lowest.
      // NaN fails both tests and goes the long way.
      if (slope < hi.low && slope > lo.high) continue;
      if (NanNodata && std::isnan(z)) break;
      StepAngle angle{dz, dir.rules[k].distance};
      consider_highest(hi, k, dz, slope, angle, dir);
      consider_lowest(lo, k, dz, slope, angle, dir);
    }
  }
  if (k == dir.first) return 0;  // nothing was taken
  return decide(hi, lo, dir, true);
}
