// The quick decision of the batches of several radii (QuickRadiusDecision,
// radius_batch_march.h) against the full slope test that it stands in for:
// wherever it decides a lane, the full test must decide it too and give the
// same value. A quick decision that says more than the full test would give
// values that the reference kernel does not; one that says too little only
// costs time, so the clear cases are held to be decided as well.
#include "exact_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "batch_march.h"
#include "kernel_input.h"
#include "output_writer.h"
#include "run_setup.h"
#include "slope_decision.h"
#include "step_tables.h"

// the batch at several radii on pairs of lanes, as geomorphon_fast.cpp has it
#include "radius_batch_march.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct Tables {
  std::vector<double> cells = std::vector<double>(16 * 16, 0.0);
  MatrixView dem{cells.data(), 16, 16};
  StepTables tables;
  Tables(const char* mode, double flat, double dist)
      : tables(KernelInput(dem, dem, dem, dem, dem,
                           setup_run(10, 0, flat, dist, mode, false, 1, 1), 1, 1, 0,
                           OutputRequest{10, 0, 0, 0}, std::nan(""))) {}
};

// Slopes around every threshold the decisions read: the flatness band, the
// steepest slope, the widest magnitude threshold above and below a partner,
// and quick_tie (so that |h| and |l| lie just within or beyond it).
std::vector<double> probe_slopes(const StepTables& t) {
  const StepRule& r = t.plain_rule;
  const double w = widest_magnitude_threshold(t.tan_tolerance);
  std::vector<double> base = {0.0,
                              1e-300,
                              r.above_low,
                              r.above_high,
                              std::nextafter(r.above_low, -inf),
                              std::nextafter(r.above_high, inf),
                              0.5 * (r.above_low + r.above_high),
                              0.01,
                              0.5,
                              1.0,
                              13.9,
                              steepest_slope,
                              std::nextafter(steepest_slope, inf),
                              20.0};
  std::vector<double> slopes;
  for (double b : base) {
    for (double s : {b, -b}) {
      for (double offset : {0.0, w, -w, 2 * w, -2 * w, 0.5 * w, 0.5 * quick_tie, -0.99 * quick_tie,
                            1.01 * quick_tie}) {
        slopes.push_back(s + offset);
      }
    }
  }
  slopes.push_back(inf);
  slopes.push_back(-inf);
  return slopes;
}

template <int Mode, bool Steep>
void expect_quick_within_full(const char* mode, int& decided, int& probed) {
  const Tables setup(mode, 1.0, 0.0);
  const StepTables& t = setup.tables;
  ASSERT_TRUE((QuickRadiusDecision<Mode, f64x2>::applies(t))) << mode;
  const QuickRadiusDecision<Mode, f64x2> quick(t);
  const StepRule& r = t.plain_rule;
  const PairRules rule{splat(r.above_high), splat(r.above_low), splat(r.below_low),
                       splat(r.below_high)};
  const std::vector<double> slopes = probe_slopes(t);
  for (double h : slopes) {
    for (double l : slopes) {
      // the highest slope of a march is never below its lowest; without
      // `Steep` the largest radius holds the extremes to the steepest slope
      if (h < l) continue;
      if (!Steep && std::max(std::fabs(h), std::fabs(l)) > steepest_slope) continue;
      f64x2 above, up, ok;
      quick.template decide<Steep>(splat(h), splat(l), above, up, ok);
      ++probed;
      if (!every_lane(ok)) continue;
      ++decided;
      f64x2 full_ok;
      const f64x2 full =
          values_from_slopes<Mode, false>(splat(h), splat(l), rule, splat(0.0), t.tan_tolerance,
                                          full_ok);
      const int value = !every_lane(above) ? 0 : every_lane(up) ? 1 : -1;
      ASSERT_TRUE(every_lane(full_ok)) << mode << " h " << h << " l " << l;
      EXPECT_EQ(value, static_cast<int>(full[0])) << mode << " h " << h << " l " << l;
    }
  }
}

TEST(RadiusDecisions, QuickDecisionsAreThoseOfTheFullTest) {
  int decided = 0, probed = 0;
  expect_quick_within_full<CMP_ANGLEV1, true>("anglev1", decided, probed);
  expect_quick_within_full<CMP_ANGLEV1, false>("anglev1", decided, probed);
  expect_quick_within_full<CMP_ANGLEV2, true>("anglev2", decided, probed);
  expect_quick_within_full<CMP_ANGLEV2, false>("anglev2", decided, probed);
  expect_quick_within_full<CMP_ANGLEV2_DISTANCE, true>("anglev2_distance", decided, probed);
  expect_quick_within_full<CMP_ANGLEV2_DISTANCE, false>("anglev2_distance", decided, probed);
  // most probes lie off every band and decide
  EXPECT_GT(decided, probed / 2);
}

// Extremes whose value is clear under anglev1 with a 1 degree threshold and no
// flatness distance: far from every threshold and band.
struct ClearCase {
  const char* what;
  double h, l;
  int value;
};
const ClearCase clear_cases[] = {
    {"level", 0.001, -0.002, 0},
    {"a direction without steps", -inf, inf, 0},
    {"rising beyond the threshold", 0.5, -0.1, 1},
    {"falling beyond the threshold", 0.1, -0.5, -1},
    {"both beyond, the highest steeper", 0.6, -0.5, 1},
    {"both beyond, the lowest steeper", 0.5, -0.6, -1},
    {"rising all the way", 0.7, 0.3, 1},
    {"falling all the way", -0.3, -0.7, -1},
};

TEST(RadiusDecisions, ClearCasesAreDecidedQuickly) {
  const Tables setup("anglev1", 1.0, 0.0);
  const QuickRadiusDecision<CMP_ANGLEV1, f64x2> quick(setup.tables);
  for (const ClearCase& c : clear_cases) {
    SCOPED_TRACE(c.what);
    f64x2 above, up, ok;
    quick.decide<true>(splat(c.h), splat(c.l), above, up, ok);
    ASSERT_TRUE(every_lane(ok));
    EXPECT_EQ(!every_lane(above) ? 0 : every_lane(up) ? 1 : -1, c.value);
  }
}

// Ties of |h| and |l|, exact or within quick_tie, which the quick decision
// takes over from the full test (the floats cannot tell them), with their
// values under anglev1, anglev2 and anglev2_distance (`undecided` where a
// tie of two extremes beyond the threshold needs the steps' distances).
struct TieCase {
  const char* what;
  double h, l;
  int v1, v2, v2_distance;
};
const TieCase tie_cases[] = {
    {"as steep up as down", 0.5, -0.5, 0, 1, undecided},
    {"a plane rising: the same slope at every step", 0.3, 0.3, 0, 1, 1},
    {"a plane falling", -0.3, -0.3, 0, -1, -1},
    {"a plane within rounding", 0.3, std::nextafter(0.3, 0.0), 0, 1, 1},
    {"as steep up as down within rounding", std::nextafter(0.3, 1.0), -0.3, 0, 1, undecided},
    {"within quick_tie", 0.7, -0.7 + 0.9 * quick_tie, 0, 1, undecided},
    {"steep", 13.9, -13.9, 0, 1, undecided},
};

template <int Mode, bool Steep>
void expect_ties(const char* mode, int TieCase::*expected) {
  const Tables setup(mode, 1.0, 0.0);
  const QuickRadiusDecision<Mode, f64x2> quick(setup.tables);
  const StepRule& r = setup.tables.plain_rule;
  const PairRules rule{splat(r.above_high), splat(r.above_low), splat(r.below_low),
                       splat(r.below_high)};
  for (const TieCase& c : tie_cases) {
    SCOPED_TRACE(c.what);
    f64x2 above, up, ok, full_ok;
    quick.template decide<Steep>(splat(c.h), splat(c.l), above, up, ok);
    const f64x2 full = values_from_slopes<Mode, false>(splat(c.h), splat(c.l), rule, splat(0.0),
                                                       setup.tables.tan_tolerance, full_ok);
    if (c.*expected == undecided) {
      EXPECT_FALSE(every_lane(ok));
      EXPECT_FALSE(every_lane(full_ok));
      continue;
    }
    ASSERT_TRUE(every_lane(ok));
    ASSERT_TRUE(every_lane(full_ok));
    EXPECT_EQ(!every_lane(above) ? 0 : every_lane(up) ? 1 : -1, c.*expected);
    EXPECT_EQ(static_cast<int>(full[0]), c.*expected);
  }
}

TEST(RadiusDecisions, TiesAreDecidedQuickly) {
  expect_ties<CMP_ANGLEV1, true>("anglev1", &TieCase::v1);
  expect_ties<CMP_ANGLEV1, false>("anglev1", &TieCase::v1);
  expect_ties<CMP_ANGLEV2, true>("anglev2", &TieCase::v2);
  expect_ties<CMP_ANGLEV2, false>("anglev2", &TieCase::v2);
  expect_ties<CMP_ANGLEV2_DISTANCE, true>("anglev2_distance", &TieCase::v2_distance);
  expect_ties<CMP_ANGLEV2_DISTANCE, false>("anglev2_distance", &TieCase::v2_distance);
}

TEST(RadiusDecisions, QuickTieIsATieOfTheMagnitudeTest) {
  // for any slopes up to the steepest within quick_tie of each other the
  // magnitude test finds a tie, so a quick test may call them one (its bound
  // is least near a = b = 0.1)
  const double t = Tables("anglev1", 1.0, 0.0).tables.tan_tolerance;
  std::vector<double> slopes = {0.0999, 0.1, 0.1001, std::nextafter(steepest_slope, 0.0)};
  for (int i = 0; i <= 14000; ++i) slopes.push_back(i * 1e-3);
  for (double a : slopes) {
    for (double delta : {0.0, 1e-16, 1e-12, 0.5 * quick_tie, 0.999 * quick_tie}) {
      for (double b : {a - delta, a + delta}) {
        if (b < 0 || b > steepest_slope) continue;
        ASSERT_TRUE(every_lane(magnitude_test(splat(a), splat(b), t).tie))
            << "a " << a << " b " << b;
      }
    }
  }
}

TEST(RadiusDecisions, QuickDecisionsOnlyForPlainSymmetricRules) {
  // with a flatness distance the thresholds depend on the steps of the
  // extremes, which the quick decision does not know
  EXPECT_TRUE((QuickRadiusDecision<CMP_ANGLEV1, f64x2>::applies(Tables("anglev1", 1, 0).tables)));
  EXPECT_TRUE((QuickRadiusDecision<CMP_ANGLEV1, f64x2>::applies(Tables("anglev1", 3, 0).tables)));
  EXPECT_FALSE((QuickRadiusDecision<CMP_ANGLEV1, f64x2>::applies(Tables("anglev1", 1, 4).tables)));
}

// The float decision (QuickFloatDecision) decides a lane only where the full
// slope test decides it, with its value: on the probes of the doubles and on
// floats next to each float bound it compares with (the flatness band, the
// steepest slope, and M - |N| around quick_far).
template <int Mode, bool Steep>
void expect_floats_within_full(const char* mode, double flat, int& decided, int& probed) {
  typedef float_lanes<f64x2> F;
  typedef float_masks<f64x2> M;
  const Tables setup(mode, flat, 0.0);
  const StepTables& t = setup.tables;
  ASSERT_TRUE(t.quick_radius_rule) << mode;
  const QuickFloatDecision<Mode, F> floats(t);
  const StepRule& r = t.plain_rule;
  const PairRules rule{splat(r.above_high), splat(r.above_low), splat(r.below_low),
                       splat(r.below_high)};
  std::vector<double> slopes = probe_slopes(t);
  for (float bound : {t.quick_above_low, t.quick_above_high, static_cast<float>(steepest_slope)}) {
    for (float f : {std::nextafter(bound, -HUGE_VALF), bound, std::nextafter(bound, HUGE_VALF)}) {
      for (double s : {static_cast<double>(f), -static_cast<double>(f)}) {
        slopes.push_back(s);
        slopes.push_back(std::nextafter(s, inf));
        slopes.push_back(std::nextafter(s, -inf));
      }
    }
  }
  // slopes about halfway between two floats, which round apart though they
  // differ by a few units of the doubles (so Mf - |Nf| can exceed M - |N| by
  // a unit of the floats)
  for (float f : {0.5f, 1.0f, 13.9f, static_cast<float>(steepest_slope)}) {
    for (float g : {std::nextafter(f, -HUGE_VALF), f}) {
      const double mid = 0.5 * (static_cast<double>(g) + std::nextafter(g, HUGE_VALF));
      for (double s : {mid, std::nextafter(mid, inf), std::nextafter(mid, -inf)}) {
        slopes.push_back(s);
        slopes.push_back(-s);
      }
    }
  }
  const std::size_t base = slopes.size();
  for (std::size_t i = 0; i < base; ++i) {
    // a partner whose magnitude lies about quick_far away
    for (double f : {0.999, 1.0, 1.001}) {
      const double s = slopes[i];
      const double d = f * t.quick_far;
      slopes.push_back(s >= 0 ? s - d : s + d);
    }
  }
  const double bound = std::max(steepest_slope, r.above_high);
  for (double h : slopes) {
    for (double l : slopes) {
      // the highest slope of a march is never below its lowest; below the
      // largest radius the extremes are held to `bound`
      if (h < l) continue;
      if (!Steep && std::max(std::fabs(h), std::fabs(l)) > bound) continue;
      const double w = -l;
      const F u_lanes = {static_cast<float>(h), static_cast<float>(h), static_cast<float>(h),
                         static_cast<float>(h)};
      const F w_lanes = {static_cast<float>(w), static_cast<float>(w), static_cast<float>(w),
                         static_cast<float>(w)};
      M above, up, ok;
      floats.template decide<Steep>(u_lanes, w_lanes, above, up, ok);
      ++probed;
      if (ok[0] == 0) continue;
      ++decided;
      f64x2 full_ok;
      const f64x2 full = values_from_slopes<Mode, false>(splat(h), splat(l), rule, splat(0.0),
                                                         t.tan_tolerance, full_ok);
      const int value = above[0] == 0 ? 0 : up[0] != 0 ? 1 : -1;
      ASSERT_TRUE(every_lane(full_ok)) << mode << " h " << h << " l " << l;
      ASSERT_EQ(value, static_cast<int>(full[0])) << mode << " h " << h << " l " << l;
    }
  }
}

TEST(RadiusDecisions, FloatDecisionsAreThoseOfTheFullTest) {
  int decided = 0, probed = 0;
  for (double flat : {1.0, 0.001, 10.0}) {
    SCOPED_TRACE(flat);
    expect_floats_within_full<CMP_ANGLEV1, true>("anglev1", flat, decided, probed);
    expect_floats_within_full<CMP_ANGLEV1, false>("anglev1", flat, decided, probed);
    expect_floats_within_full<CMP_ANGLEV2, true>("anglev2", flat, decided, probed);
    expect_floats_within_full<CMP_ANGLEV2, false>("anglev2", flat, decided, probed);
    expect_floats_within_full<CMP_ANGLEV2_DISTANCE, true>("anglev2_distance", flat, decided,
                                                          probed);
    expect_floats_within_full<CMP_ANGLEV2_DISTANCE, false>("anglev2_distance", flat, decided,
                                                           probed);
  }
  EXPECT_GT(decided, probed / 3);
}

TEST(RadiusDecisions, FloatBoundsLieJustBeyondTheThresholds) {
  // the nearest floats outside the flatness band, whatever the threshold
  // (beyond the steepest angle the band is the whole line)
  for (double flat : {0.0001, 1.0, 45.0, 84.0, 89.0}) {
    SCOPED_TRACE(flat);
    const Tables setup("anglev1", flat, 0.0);
    const StepTables& t = setup.tables;
    const StepRule& r = t.plain_rule;
    EXPECT_LE(t.quick_above_low, r.above_low);
    EXPECT_GT(std::nextafter(t.quick_above_low, HUGE_VALF), r.above_low);
    EXPECT_GE(t.quick_above_high, r.above_high);
    EXPECT_LT(std::nextafter(t.quick_above_high, -HUGE_VALF), r.above_high);
    EXPECT_GT(t.quick_far, 2 * widest_magnitude_threshold(t.tan_tolerance));
    // small beside the slopes it separates (with no band, nothing is far)
    if (std::isfinite(r.above_high)) {
      EXPECT_LT(t.quick_far, 1e-5 * std::max(1.0, r.above_high));
    } else {
      EXPECT_EQ(t.quick_far, HUGE_VALF);
    }
  }
}

TEST(RadiusDecisions, ClearCasesAreDecidedByFloats) {
  typedef float_lanes<f64x2> F;
  typedef float_masks<f64x2> M;
  const Tables setup("anglev1", 1.0, 0.0);
  const QuickFloatDecision<CMP_ANGLEV1, F> floats(setup.tables);
  for (const ClearCase& c : clear_cases) {
    SCOPED_TRACE(c.what);
    const float u = static_cast<float>(c.h), w = static_cast<float>(-c.l);
    M above, up, ok;
    floats.decide<true>(F{u, u, u, u}, F{w, w, w, w}, above, up, ok);
    ASSERT_TRUE(every_float_lane<f64x2>(ok));
    EXPECT_EQ(above[0] == 0 ? 0 : up[0] != 0 ? 1 : -1, c.value);
  }
}

}  // namespace
