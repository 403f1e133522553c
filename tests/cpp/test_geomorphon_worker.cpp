#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "grid_fixture.h"
#include "landform_tables.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Number of +1 and -1 directions of cell (r, c).
struct Counts {
  double positive;
  double negative;
  bool operator==(const Counts& o) const { return positive == o.positive && negative == o.negative; }
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "(+" << c.positive << ", -" << c.negative << ")";
}
Counts counts(const Grid& g, int r, int c) { return {g.positive[g.at(r, c)], g.negative[g.at(r, c)]}; }

int canonical(const std::vector<int>& pattern) { return minimize_ternary_code(pattern); }

TEST(Kernel, FlatTerrainIsAllLevel) {
  Grid g(7, 7, 5.0);
  g.classify({});
  for (int r = 1; r < 6; ++r) {
    for (int c = 1; c < 6; ++c) {
      EXPECT_EQ(counts(g, r, c), (Counts{0, 0}));
      EXPECT_EQ(g.forms[g.at(r, c)], G_FL);
      EXPECT_EQ(g.ternary[g.at(r, c)], 3280);
    }
  }
}

TEST(Kernel, SinglePeakAndPitInEveryMode) {
  for (const char* mode : {"anglev1", "anglev2", "anglev2_distance"}) {
    RunOptions o;
    o.mode = mode;
    Grid peak(7, 7);
    peak.z(3, 3) = 10;
    peak.classify(o);
    EXPECT_EQ(counts(peak, 3, 3), (Counts{0, 8})) << mode;
    EXPECT_EQ(peak.forms[peak.at(3, 3)], G_PK) << mode;
    EXPECT_EQ(peak.ternary[peak.at(3, 3)], 0) << mode;

    Grid pit(7, 7);
    pit.z(3, 3) = -10;
    pit.classify(o);
    EXPECT_EQ(counts(pit, 3, 3), (Counts{8, 0})) << mode;
    EXPECT_EQ(pit.forms[pit.at(3, 3)], G_PT) << mode;
    EXPECT_EQ(pit.ternary[pit.at(3, 3)], 6560) << mode;
  }
}

TEST(Kernel, RisingPlaneByMode) {
  Grid g(9, 9);
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) g.z(r, c) = c;
  }
  RunOptions o;
  g.classify(o);
  // every step along a direction has the same angle: the magnitude test ties
  EXPECT_EQ(counts(g, 4, 4), (Counts{0, 0}));

  const int expected = canonical({1, 0, -1, -1, -1, 0, 1, 1});
  for (const char* mode : {"anglev2", "anglev2_distance"}) {
    o.mode = mode;
    g.classify(o);
    EXPECT_EQ(counts(g, 4, 4), (Counts{3, 3})) << mode;
    EXPECT_EQ(g.ternary[g.at(4, 4)], expected) << mode;
    EXPECT_EQ(g.forms[g.at(4, 4)], G_SL) << mode;
  }
}

struct EastCase {
  const char* name;
  double flat;
  double dist;
  double step1;
  double step2;
  Counts anglev1;
  Counts anglev2;
  Counts anglev2_distance;
};

class LookingEast : public ::testing::TestWithParam<EastCase> {};

// Centre (3, 3) at height 0, search radius 3 cells: east sees steps 1 and 2,
// every other direction flat ground.
TEST_P(LookingEast, DecisionByMode) {
  const EastCase& e = GetParam();
  Grid g(7, 7);
  g.z(3, 4) = e.step1;
  g.z(3, 5) = e.step2;
  RunOptions o;
  o.flat = e.flat;
  o.dist = e.dist;
  const std::pair<const char*, Counts> modes[] = {
      {"anglev1", e.anglev1}, {"anglev2", e.anglev2}, {"anglev2_distance", e.anglev2_distance}};
  for (const auto& [mode, expected] : modes) {
    o.mode = mode;
    g.classify(o);
    EXPECT_EQ(counts(g, 3, 3), expected) << e.name << " " << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, LookingEast,
    ::testing::Values(
        // equal angles up and down: 0, +1, and -1 because the low step is farther
        EastCase{"tie", 1, 0, 1, -2, {0, 0}, {1, 0}, {0, 1}},
        // only the highest angle crosses its (distance) threshold, yet the
        // lowest angle is larger in magnitude
        EastCase{"30 degrees", 30, 1.5, -0.5, 0.9, {0, 1}, {1, 0}, {1, 0}},
        EastCase{"30 degrees reversed", 30, 1.5, 0.5, -0.9, {1, 0}, {0, 1}, {0, 1}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Kernel, SearchBoundSquareCells) {
  struct Case {
    double search;
    int dr, dc, k;
    bool seen;
  } cases[] = {
      {3, 0, 1, 2, true},   {3, 0, 1, 3, false},  // axial: steps 1 and 2
      {3, -1, 1, 2, true},  {3, -1, 1, 3, false}, // diagonal: 2 * 1.414 < 3
      {10, 1, 0, 9, true},  {10, 1, 0, 10, false},
      {10, 1, 1, 7, true},  {10, 1, 1, 8, false},
  };
  for (const Case& c : cases) {
    Grid g(25, 25);
    g.z(12 + c.k * c.dr, 12 + c.k * c.dc) = 10;
    RunOptions o;
    o.search = c.search;
    g.classify(o);
    EXPECT_EQ(counts(g, 12, 12), (Counts{c.seen ? 1.0 : 0.0, 0}))
        << "search " << c.search << " step " << c.k << " (" << c.dr << ", " << c.dc << ")";
  }
}

TEST(Kernel, SearchBoundRectangularCells) {
  // x_res 10, y_res 20, 100 map units: 5 cells; east-west bound by the step
  // count, north-south by the distance (step 5 lies at exactly 100)
  struct Case {
    int dr, dc, k;
    bool seen;
  } cases[] = {{0, 1, 5, true}, {0, -1, 5, true}, {-1, 0, 4, true}, {-1, 0, 5, false},
               {1, 0, 5, false}, {1, 1, 4, true},  {1, 1, 5, false}};
  for (const Case& c : cases) {
    Grid g(15, 15);
    g.z(7 + c.k * c.dr, 7 + c.k * c.dc) = 100;
    RunOptions o;
    o.use_meters = true;
    o.search = 100;
    o.x_res = 10;
    o.y_res = 20;
    g.classify(o);
    EXPECT_EQ(counts(g, 7, 7), (Counts{c.seen ? 1.0 : 0.0, 0}))
        << "step " << c.k << " (" << c.dr << ", " << c.dc << ")";
  }
}

TEST(Kernel, SearchRadiusOneAndTwoCells) {
  Grid g(7, 7);
  g.z(3, 3) = 10;
  RunOptions o;
  o.search = 1;
  g.classify(o);  // no step is ever taken
  EXPECT_EQ(counts(g, 3, 3), (Counts{0, 0}));
  EXPECT_EQ(g.forms[g.at(3, 3)], G_FL);

  o.search = 2;  // one step: highest and lowest coincide
  g.classify(o);
  EXPECT_EQ(counts(g, 3, 3), (Counts{0, 0}));
  o.mode = "anglev2";
  g.classify(o);
  EXPECT_EQ(counts(g, 3, 3), (Counts{0, 8}));
}

TEST(Kernel, BorderOfSkipPlusOneCells) {
  for (int s = 0; s <= 2; ++s) {
    Grid g(11, 10, 1.0);
    RunOptions o;
    o.search = 4;
    o.skip = s;
    g.classify(o);
    for (int r = 0; r < g.nrows; ++r) {
      for (int c = 0; c < g.ncols; ++c) {
        const bool border = r <= s || r >= g.nrows - s - 1 || c <= s || c >= g.ncols - s - 1;
        for (const auto* out : {&g.forms, &g.ternary, &g.positive, &g.negative}) {
          EXPECT_EQ(std::isnan((*out)[g.at(r, c)]), border) << "skip " << s << " at " << r << "," << c;
        }
      }
    }
  }
  // too small to hold a classified cell
  Grid g(6, 40, 1.0);
  RunOptions o;
  o.search = 4;
  o.skip = 2;
  g.classify(o);
  for (double v : g.forms) EXPECT_TRUE(std::isnan(v));
}

TEST(Kernel, MissingCentre) {
  // NaN marker: a NaN centre is unclassified, and the outputs hold the marker's bits
  Grid g(7, 7);
  g.z(3, 3) = std::numeric_limits<double>::quiet_NaN();
  RunOptions o;
  o.nodata = -std::numeric_limits<double>::quiet_NaN();
  g.classify(o);
  EXPECT_TRUE(same_bits(g.forms[g.at(3, 3)], o.nodata));
  EXPECT_TRUE(same_bits(g.ternary[g.at(3, 3)], o.nodata));

  // numeric marker: a centre within 1e-9 of it is unclassified...
  o.nodata = -9999;
  g.z(3, 3) = -9999 + 0.5e-9;
  g.classify(o);
  EXPECT_EQ(g.forms[g.at(3, 3)], -9999);
  EXPECT_EQ(g.negative[g.at(3, 3)], -9999);

  // ...but a NaN centre is classified as all level
  g.z(3, 3) = nan;
  g.classify(o);
  EXPECT_EQ(counts(g, 3, 3), (Counts{0, 0}));
  EXPECT_EQ(g.ternary[g.at(3, 3)], 3280);
  EXPECT_EQ(g.forms[g.at(3, 3)], G_FL);
}

TEST(Kernel, MissingHeightsAlongADirection) {
  struct Case {
    const char* name;
    double nodata;
    double adjacent;
    double step2;
    double skip;
    Counts expected;
  } cases[] = {
      // a missing height ends the march: the spike at step 3 is not seen
      {"missing step ends march", nan, 0, nan, 0, {0, 0}},
      {"missing numeric step ends march", -9999, 0, -9999, 0, {0, 0}},
      // with a numeric marker a NaN is no missing value: the march goes on
      {"NaN is skipped", -9999, 0, nan, 0, {1, 0}},
      // the adjacent cell decides even when the march starts beyond it
      {"missing adjacent, skip 1", nan, nan, 0, 1, {0, 0}},
      {"present adjacent, skip 1", nan, 0, 0, 1, {1, 0}},
  };
  for (const Case& c : cases) {
    Grid g(13, 13);
    g.z(6, 7) = c.adjacent;
    g.z(6, 8) = c.step2;
    g.z(6, 9) = 10;
    RunOptions o;
    o.search = 5;
    o.skip = c.skip;
    o.nodata = c.nodata;
    g.classify(o);
    EXPECT_EQ(counts(g, 6, 6), c.expected) << c.name;
  }
}

TEST(Kernel, FlatDistanceTurnsTheThresholdIntoAHeight) {
  // 7 degrees seen 3 cells east: below a 10-degree threshold, but above the
  // angle of the fixed height tan(10 deg) * 1.5 at distance 3
  const double h = 3 * std::tan(7 * 3.141592653589793 / 180);
  for (double dist : {0.0, 1.5}) {
    Grid g(11, 11);
    g.z(5, 8) = h;
    RunOptions o;
    o.search = 4;
    o.flat = 10;
    o.dist = dist;
    o.mode = "anglev2";
    g.classify(o);
    EXPECT_EQ(counts(g, 5, 5), (Counts{dist > 0 ? 1.0 : 0.0, 0})) << dist;
  }
  // at or within the flatness distance the angle itself is the threshold
  Grid g(11, 11);
  g.z(5, 6) = std::tan(7 * 3.141592653589793 / 180);
  RunOptions o;
  o.search = 4;
  o.flat = 10;
  o.dist = 1.5;
  o.mode = "anglev2";
  g.classify(o);
  EXPECT_EQ(counts(g, 5, 5), (Counts{0, 0}));
}

TEST(Kernel, ElevationThreshold) {
  struct Case {
    int dr, dc, k;
    double height;
    double search;
    bool stays;
  } cases[] = {
      {0, 1, 1, 0.4, 2, false}, {0, 1, 1, 0.6, 2, true},   // adjacent: 0.5
      {0, 1, 3, 1.4, 5, false}, {0, 1, 3, 1.6, 5, true},   // 3 cells: 1.5
      {1, 1, 1, 0.70, 2, false}, {1, 1, 1, 0.72, 2, true}, // diagonal: 0.5 * 1.414
  };
  for (const Case& c : cases) {
    Grid g(13, 13);
    g.z(6 + c.k * c.dr, 6 + c.k * c.dc) = c.height;
    RunOptions o;
    o.search = c.search;
    o.mode = "anglev2";
    o.elevation_threshold = 0.5;
    g.classify(o);
    EXPECT_EQ(counts(g, 6, 6), (Counts{c.stays ? 1.0 : 0.0, 0}))
        << c.height << " at step " << c.k << " (" << c.dr << ", " << c.dc << ")";
  }
}

TEST(Kernel, WritesOnlyRequestedOutputs) {
  Grid g(7, 7);
  g.z(3, 3) = 10;
  RunOptions o;
  o.outputs = {0, 0, -1, 0};
  g.classify(o);
  for (const auto* out : {&g.forms, &g.ternary, &g.positive, &g.negative}) {
    for (double v : *out) EXPECT_EQ(v, 0.0);
  }
  o.outputs = {0, 0, 1, 0};
  g.classify(o);
  EXPECT_EQ(g.positive[g.at(3, 3)], 0);
  EXPECT_TRUE(std::isnan(g.positive[g.at(0, 0)]));
  for (double v : g.negative) EXPECT_EQ(v, 0.0);
}

TEST(Kernel, ReducedSchemeSelectsItsTable) {
  Grid g(7, 7);
  g.z(3, 3) = 10;
  RunOptions o;
  o.outputs.forms_type = 4;
  g.classify(o);
  EXPECT_EQ(g.forms[g.at(3, 3)], G_RI);
}

}  // namespace
