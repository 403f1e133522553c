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
// steepest slope, the widest magnitude threshold above and below a partner.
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
      for (double offset : {0.0, w, -w, 2 * w, -2 * w, 0.5 * w}) slopes.push_back(s + offset);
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

TEST(RadiusDecisions, ClearCasesAreDecidedQuickly) {
  struct Case {
    const char* what;
    double h, l;
    int value;
  };
  const Case cases[] = {
      {"level", 0.001, -0.002, 0},
      {"a direction without steps", -inf, inf, 0},
      {"rising beyond the threshold", 0.5, -0.1, 1},
      {"falling beyond the threshold", 0.1, -0.5, -1},
      {"both beyond, the highest steeper", 0.6, -0.5, 1},
      {"both beyond, the lowest steeper", 0.5, -0.6, -1},
      {"rising all the way", 0.7, 0.3, 1},
      {"falling all the way", -0.3, -0.7, -1},
  };
  const Tables setup("anglev1", 1.0, 0.0);
  const QuickRadiusDecision<CMP_ANGLEV1, f64x2> quick(setup.tables);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f64x2 above, up, ok;
    quick.decide<true>(splat(c.h), splat(c.l), above, up, ok);
    ASSERT_TRUE(every_lane(ok));
    EXPECT_EQ(!every_lane(above) ? 0 : every_lane(up) ? 1 : -1, c.value);
  }
}

TEST(RadiusDecisions, QuickDecisionsOnlyForPlainSymmetricRules) {
  // with a flatness distance the thresholds depend on the steps of the
  // extremes, which the quick decision does not know
  EXPECT_TRUE((QuickRadiusDecision<CMP_ANGLEV1, f64x2>::applies(Tables("anglev1", 1, 0).tables)));
  EXPECT_TRUE((QuickRadiusDecision<CMP_ANGLEV1, f64x2>::applies(Tables("anglev1", 3, 0).tables)));
  EXPECT_FALSE((QuickRadiusDecision<CMP_ANGLEV1, f64x2>::applies(Tables("anglev1", 1, 4).tables)));
}

}  // namespace
