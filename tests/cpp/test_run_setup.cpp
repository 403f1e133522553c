/*
 * Checks how setup_run turns raw arguments into RunSettings: which error it reports first, how
 * radii become cells and distances, and when the flatness distance is reset. Tests start from a
 * valid Args, change the fields they are about and pass it through run(), or through failure()
 * where an error message is wanted. Rejections and flatness bounds are tables of parameterized
 * cases. The last two tests call the mode parser and the integer truncation directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "run_setup.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The defaults form an accepted run, so a case that edits one field fails or passes because of
// that field alone.
struct Args {
  double search = 3;
  double skip = 0;
  double flat = 1;
  double dist = 0;
  std::string mode = "anglev1";
  bool use_meters = false;
  double x_res = 1;
  double y_res = 1;
};

RunSettings run(const Args& a) {
  return setup_run(a.search, a.skip, a.flat, a.dist, a.mode, a.use_meters, a.x_res, a.y_res);
}

// An empty result means the arguments were accepted. Only parameter_error is caught, so any other
// exception escapes and fails the test.
std::string failure(const Args& a) {
  try {
    run(a);
  } catch (const parameter_error& e) {
    return e.what();
  }
  return "";
}

// Compared as whole strings, so a change of wording in setup_run must be repeated here.
const std::string res_msg = "Cell resolutions (x_res, y_res) must be positive";
const std::string search_msg = "Search radius must be at least 1 cell";
const std::string skip_less_msg = "Skip radius (cells) must be less than search radius (cells)";
const std::string skip_neg_msg = "Skip radius (cells) must be >= 0";
const std::string flat_msg = "Flatness threshold (degrees) must be > 0";

struct FailCase {
  const char* name;
  Args args;
  std::string message;
};

// Edits a fresh copy of the defaults. The parameter is a plain function pointer, so the lambdas
// passed in cannot capture.
Args with(void (*edit)(Args&)) {
  Args a;
  edit(a);
  return a;
}

class SetupFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(SetupFailure, FirstFailingCheckIsReported) {
  EXPECT_EQ(failure(GetParam().args), GetParam().message) << GetParam().name;
}

// Cases with several bad fields pin the order of the checks: search 0 with skip -1 must report the
// search radius. In metres, 29 over the larger resolution 30 is less than one cell, hence the
// search message. Tests are named by index because the case names hold spaces, which gtest names
// may not.
INSTANTIATE_TEST_SUITE_P(
    Checks, SetupFailure,
    ::testing::Values(
        FailCase{"x_res zero", with([](Args& a) { a.x_res = 0; }), res_msg},
        FailCase{"y_res at tolerance", with([](Args& a) { a.y_res = 1e-9; }), res_msg},
        FailCase{"x_res NaN", with([](Args& a) { a.x_res = nan; }), res_msg},
        FailCase{"y_res NaN", with([](Args& a) { a.y_res = nan; }), res_msg},
        // resolutions come before everything else
        FailCase{"all bad", with([](Args& a) { a.x_res = -1; a.search = 0; a.flat = 0; }), res_msg},
        FailCase{"search 0.9", with([](Args& a) { a.search = 0.9; }), search_msg},
        FailCase{"search NaN", with([](Args& a) { a.search = nan; }), search_msg},
        FailCase{"search Inf", with([](Args& a) { a.search = inf; }), search_msg},
        FailCase{"search 2^31", with([](Args& a) { a.search = 2147483648.0; }), search_msg},
        FailCase{"search 0 before skip -1", with([](Args& a) { a.search = 0; a.skip = -1; }), search_msg},
        FailCase{"metres: 29 over 30", with([](Args& a) { a.use_meters = true; a.x_res = 10; a.y_res = 30; a.search = 29; }), search_msg},
        FailCase{"skip equals search", with([](Args& a) { a.skip = 3; }), skip_less_msg},
        FailCase{"skip NaN", with([](Args& a) { a.skip = nan; }), skip_neg_msg},
        FailCase{"skip -1", with([](Args& a) { a.skip = -1; }), skip_neg_msg},
        FailCase{"flat at tolerance", with([](Args& a) { a.flat = 1e-9; }), flat_msg},
        FailCase{"flat NaN", with([](Args& a) { a.flat = nan; }), flat_msg},
        FailCase{"flat negative", with([](Args& a) { a.flat = -1; }), flat_msg}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(SetupRun, CellRadiiAreTruncatedAndScaledByRowResolution) {
  Args a;
  a.search = 3.9;
  a.skip = -0.5;
  a.x_res = 10;
  a.y_res = 30;
  const RunSettings s = run(a);
  EXPECT_EQ(s.search_cells, 3);
  EXPECT_EQ(s.skip_cells, 0);
  EXPECT_EQ(s.search_distance, 90.0);
  EXPECT_EQ(s.skip_distance, 0.0);
}

// 100 / 30 truncates to 3 cells, yet the distance stays 100 instead of shrinking to 90.
TEST(SetupRun, MetreRadiiUseTheLargerResolutionAndKeepTheDistance) {
  Args a;
  a.use_meters = true;
  a.x_res = 10;
  a.y_res = 30;
  a.search = 100;
  const RunSettings s = run(a);
  EXPECT_EQ(s.search_cells, 3);
  EXPECT_EQ(s.search_distance, 100.0);
}

TEST(SetupRun, SkipJustBelowSearchIsAccepted) {
  Args a;
  a.skip = 2;
  EXPECT_EQ(run(a).skip_cells, 2);
}

// The threshold must exceed 1e-9, not merely equal it. The angle is compared exactly, so the
// expected value multiplies before it divides.
TEST(SetupRun, FlatAngleInRadians) {
  Args a;
  a.flat = 1e-9 * 1.0000001;
  EXPECT_NO_THROW(run(a));
  a.flat = 30;
  EXPECT_EQ(run(a).flat_angle, (30 * 3.141592653589793) / 180);
}

struct DistCase {
  const char* name;
  Args args;
  bool reset;
  double flat_distance;
};

Args dist_args(double search, double skip, double dist, bool metres = false, double res = 1) {
  Args a;
  a.search = search;
  a.skip = skip;
  a.dist = dist;
  a.use_meters = metres;
  a.x_res = res;
  a.y_res = res;
  return a;
}

class FlatDistance : public ::testing::TestWithParam<DistCase> {};

TEST_P(FlatDistance, ResetOnlyOutsideTheBounds) {
  const DistCase& c = GetParam();
  const RunSettings s = run(c.args);
  EXPECT_EQ(s.flat_distance_reset, c.reset) << c.name;
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this case.
  if (std::isnan(c.flat_distance)) {
    EXPECT_TRUE(std::isnan(s.flat_distance)) << c.name;
  } else {
    EXPECT_EQ(s.flat_distance, c.flat_distance) << c.name;
  }
  if (c.reset) {
    EXPECT_EQ(s.flat_height, 0.0) << c.name;
  }
}

// A distance within 1e-9 of either bound counts as on it: 2 + 0.5e-9 is reset, 2 + 1e-8 is kept.
// In cells the upper bound is the truncated radius, so 3.5 is outside a search of 3.7; in metres
// it is the given 100, so 95 is kept though 3 cells span 90. Zero, negative and NaN distances pass
// through without a reset.
INSTANTIATE_TEST_SUITE_P(
    Bounds, FlatDistance,
    ::testing::Values(
        DistCase{"at skip", dist_args(10, 2, 2), true, 0},
        DistCase{"just above skip", dist_args(10, 2, 2 + 0.5e-9), true, 0},
        DistCase{"inside", dist_args(10, 2, 2 + 1e-8), false, 2 + 1e-8},
        DistCase{"at search", dist_args(10, 0, 10), true, 0},
        DistCase{"just below search", dist_args(10, 0, 10 - 0.5e-9), true, 0},
        DistCase{"truncated search", dist_args(3.7, 0, 3.5), true, 0},
        DistCase{"cells scaled by y_res", dist_args(10, 0, 5, false, 30), false, 150},
        DistCase{"metres beyond whole cells", dist_args(100, 0, 95, true, 30), false, 95},
        DistCase{"zero", dist_args(10, 0, 0), false, 0},
        DistCase{"negative", dist_args(10, 0, -4), false, -4},
        DistCase{"NaN", dist_args(10, 0, nan), false, nan}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(SetupRun, FlatHeightFromAngleAndDistance) {
  const RunSettings s = run(dist_args(10, 0, 5));
  EXPECT_EQ(s.flat_height, std::tan(s.flat_angle) * 5);
}

// Differing case, a trailing space or a mere prefix all fall back to CMP_ANGLEV1 without an error.
TEST(ComparisonMode, WholeStringMatchOnly) {
  EXPECT_EQ(parse_comparison_mode("anglev1"), CMP_ANGLEV1);
  EXPECT_EQ(parse_comparison_mode("anglev2"), CMP_ANGLEV2);
  EXPECT_EQ(parse_comparison_mode("anglev2_distance"), CMP_ANGLEV2_DISTANCE);
  for (const char* other : {"ANGLEV2", "anglev2 ", "", "NA", "anglev2_dist"}) {
    EXPECT_EQ(parse_comparison_mode(other), CMP_ANGLEV1) << other;
  }
}

// The range applies to the truncated value, so 2147483647.5 still gives INT_MAX. INT_MIN is
// ambiguous: it is the proper result for -2147483648.9 and also the sentinel for NaN and values
// out of range.
TEST(TruncateToInt, TowardZeroWithOutOfRangeSentinel) {
  EXPECT_EQ(truncate_to_int(3.9), 3);
  EXPECT_EQ(truncate_to_int(-3.9), -3);
  EXPECT_EQ(truncate_to_int(2147483647.5), INT_MAX);
  EXPECT_EQ(truncate_to_int(-2147483648.9), INT_MIN);
  EXPECT_EQ(truncate_to_int(2147483648.0), INT_MIN);
  EXPECT_EQ(truncate_to_int(nan), INT_MIN);
  EXPECT_EQ(truncate_to_int(-inf), INT_MIN);
}

}  // namespace
