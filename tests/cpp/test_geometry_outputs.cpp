// The geometry outputs: their formulas on given deciding points, and the
// deciding points that the reference kernel finds on small DEMs whose shape
// is known (cone, bowl, ridges, plane, flat, rectangular cells, missing
// neighbours, the elevation threshold).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry_outputs.h"
#include "grid_fixture.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const double root2 = std::sqrt(2.0);

const char* const names[geometry_count] = {"intensity", "exposition", "range", "variance",
                                           "extend", "elongation", "azimuth", "width"};

// The axes of square cells: NE first, then counter-clockwise.
DirectionAxes square_axes() {
  const int rows[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  const int cols[8] = {1, 0, -1, -1, -1, 0, 1, 1};
  return direction_axes(rows, cols, 1.0, 1.0);
}

// `expected` NaN: not defined; azimuths compare as axes (0 and 180 meet);
// `check` false: not looked at.
void expect_outputs(const double (&got)[geometry_count], const double (&expected)[geometry_count],
                    const std::string& label, const bool (&check)[geometry_count]) {
  for (int o = 0; o < geometry_count; ++o) {
    if (!check[o]) continue;
    const std::string what = label + ": " + names[o];
    if (std::isnan(expected[o])) {
      EXPECT_TRUE(std::isnan(got[o])) << what << " is " << got[o];
      continue;
    }
    double gap = std::fabs(got[o] - expected[o]);
    if (o == G_AZIMUTH) gap = std::min(gap, 180.0 - gap);
    EXPECT_LE(gap, 1e-12 * std::max(1.0, std::fabs(expected[o])))
        << what << " is " << got[o] << ", not " << expected[o];
  }
}

struct FormulaCase {
  const char* label;
  double h[8];
  double d[8];
  double expected[geometry_count];
  bool check[geometry_count];
};


TEST(GeometryValues, FormulasOnGivenPoints) {
  const double a = 2.0;  // a longer axis
  const FormulaCase cases[] = {
      // level all round at distance 3: the regular octagon
      {"octagon", {0, 0, 0, 0, 0, 0, 0, 0}, {3, 3, 3, 3, 3, 3, 3, 3},
       {0, 0, 0, 0, 2 * root2 * 9, 1, nan, 6}, {true, true, true, true, true, true, true, true}},
      // the largest magnitude comes with its sign, the first on a tie
      {"relief", {3, -1, 2, -3, 0, 1, 0, -2}, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 3, 6, 3.5},
       {true, true, true, true}},
      {"relief, low first", {-3, -1, 2, 3, 0, 1, 0, -2}, {1, 1, 1, 1, 1, 1, 1, 1}, {0, -3, 6, 3.5},
       {true, true, true, true}},
      {"relief, all high", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 1, 1, 1, 1, 1, 1}, {4.5, 8, 7, 5.25},
       {true, true, true, true}},
      // drawn out north-east to south-west: its axis at 45 degrees, its width
      // from the north-west vertex to the south-east one
      {"north-east axis", {}, {a, 1, 1, 1, a, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 45, 2},
       {false, false, false, false, false, false, true, true}},
      {"north-west axis", {}, {1, 1, a, 1, 1, 1, a, 1}, {0, 0, 0, 0, 0, 0, 135, 2},
       {false, false, false, false, false, false, true, true}},
      // north-south: the square of side 2 with its north and south vertices
      // drawn out to 3 (a triangle of area 2 on either side)
      {"north-south", {}, {root2, 3, root2, 1, root2, 3, root2, 1}, {0, 0, 0, 0, 8, nan, 0, 2},
       {false, false, false, false, true, false, true, true}},
      {"east-west", {}, {root2, 1, root2, 3, root2, 1, root2, 3}, {0, 0, 0, 0, 8, nan, 90, 2},
       {false, false, false, false, true, false, true, true}},
  };
  const DirectionAxes axes = square_axes();
  for (const FormulaCase& c : cases) {
    double out[geometry_count];
    geometry_values(c.h, c.d, axes, (1u << geometry_count) - 1, out);
    expect_outputs(out, c.expected, c.label, c.check);
    if (c.check[G_AZIMUTH] && !std::isnan(c.expected[G_AZIMUTH])) {
      EXPECT_GT(out[G_ELONGATION], 1.0) << c.label;
      EXPECT_GE(out[G_AZIMUTH], 0.0) << c.label;
      EXPECT_LT(out[G_AZIMUTH], 180.0) << c.label;
    }
  }
}

TEST(GeometryValues, OnlyTheAskedOutputsAreComputed) {
  const double h[8] = {3, -1, 2, -3, 0, 1, 0, -2};
  const double d[8] = {1, 2, 1, 3, 1, 2, 1, 3};
  double every[geometry_count];
  geometry_values(h, d, square_axes(), (1u << geometry_count) - 1, every);
  for (int o = 0; o < geometry_count; ++o) {
    double one[geometry_count];
    geometry_values(h, d, square_axes(), 1u << o, one);
    for (int p = 0; p < geometry_count; ++p) {
      if (p == o) {
        EXPECT_EQ(one[p], every[p]) << names[o] << " alone";
      } else {
        EXPECT_TRUE(std::isnan(one[p])) << names[p] << " with " << names[o] << " alone";
      }
    }
  }
}

TEST(GeometryValues, AxesOfRectangularCells) {
  const int rows[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  const int cols[8] = {1, 0, -1, -1, -1, 0, 1, 1};
  const DirectionAxes a = direction_axes(rows, cols, 10.0, 30.0);
  const double n = std::sqrt(1000.0);
  const double x[8] = {10 / n, 0, -10 / n, -1, -10 / n, 0, 10 / n, 1};
  const double y[8] = {30 / n, 1, 30 / n, 0, -30 / n, -1, -30 / n, 0};
  for (int j = 0; j < 8; ++j) {
    EXPECT_NEAR(a.x[j], x[j], 1e-15) << "direction " << j;
    EXPECT_NEAR(a.y[j], y[j], 1e-15) << "direction " << j;
  }
}

// The table of axis angles returns atan2's bits for every key: keys that
// differ only in the sign of a zero (atan2 tells them apart), NaN, the
// table's starting key (0, 0), many keys that push each other out of the
// table, and keys that come back; and a vector of cells goes without the
// table for a while only after a round where few keys came back.
TEST(GeometryValues, TableOfAxisAnglesGivesTheBitsOfAtan2) {
  auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  AxisAngles table;
  const double zero = 0.0, negative_zero = -0.0;
  const double special[][2] = {{zero, zero},       {zero, negative_zero}, {negative_zero, zero},
                               {negative_zero, negative_zero}, {nan, 1.0}, {1.0, nan},
                               {1.0, 0.0},         {0.6, -0.8},           {-0.6, 0.8}};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& k : special) {
      EXPECT_EQ(bits(table(k[0], k[1])), bits(std::atan2(k[0], k[1])))
          << "atan2(" << k[0] << ", " << k[1] << "), pass " << pass;
    }
  }
  // a round of keys that do not come back: the next vectors skip the table
  for (int i = 0; i < AxisAngles::round; ++i) {
    const double a = 0.001 * i;
    ASSERT_EQ(bits(table(std::sin(a), std::cos(a))), bits(std::atan2(std::sin(a), std::cos(a))))
        << "key " << i;
  }
  EXPECT_TRUE(table.direct());
  AxisAngles fresh;
  EXPECT_FALSE(fresh.direct());
  // keys that come back, after the others pushed them out
  for (int i = 0; i < 3 * AxisAngles::round; ++i) {
    const double a = 0.37 * (i % 97);
    ASSERT_EQ(bits(fresh(std::sin(a), std::cos(a))), bits(std::atan2(std::sin(a), std::cos(a))))
        << "key " << i;
  }
  EXPECT_FALSE(fresh.direct());
}

// DEMs of 9 x 9 cells classified at search radius 3 (anglev2), looked at in
// the centre cell.
struct DemCase {
  const char* label;
  double (*height)(int dr, int dc);  // from the centre
  double x_res, y_res;
  double elevation_threshold;
  std::vector<std::pair<int, int>> missing;  // cells (row, column)
  double expected[geometry_count];
  bool check[geometry_count];
};

TEST(GeometryOutputs, ShapesOfSmallDems) {
  const double cone_h = (4 + 4 * root2) / 8;
  const DemCase cases[] = {
      // every direction falls at 45 degrees: the nearest step of each decides
      {"cone", [](int dr, int dc) { return -std::sqrt(double(dr * dr + dc * dc)); }, 1, 1, 0, {},
       {cone_h, root2, root2 - 1, nan, 4, 1, nan, 2}, {true, true, true, false, true, true, true, true}},
      {"bowl", [](int dr, int dc) { return std::sqrt(double(dr * dr + dc * dc)); }, 1, 1, 0, {},
       {-cone_h, -root2, root2 - 1, nan, 4, 1, nan, 2}, {true, true, true, false, true, true, true, true}},
      // level along the crest: the polygon reaches the search distance there
      {"ridge north-south", [](int, int dc) { return -std::fabs(double(dc)); }, 1, 1, 0, {},
       {0.75, 1, 1, 0.1875, 8, nan, 0, 2}, {true, true, true, true, true, false, true, true}},
      {"ridge east-west", [](int dr, int) { return -std::fabs(double(dr)); }, 1, 1, 0, {},
       {0.75, 1, 1, 0.1875, 8, nan, 90, 2}, {true, true, true, true, true, false, true, true}},
      // rising to the east: level to the north and south
      {"plane", [](int, int dc) { return double(dc); }, 1, 1, 0, {},
       {0, -1, 2, 0.75, 8, nan, 0, 2}, {true, true, true, true, true, false, true, true}},
      {"flat", [](int, int) { return 5.0; }, 1, 1, 0, {},
       {0, 0, 0, 0, 2 * root2 * 9, 1, nan, 6}, {true, true, true, true, true, true, true, true}},
      // cells 10 wide and 30 high: the search distance is 90, and across the
      // crest the nearest steps lie 10 to the east and west
      {"ridge north-south, 10 x 30 cells", [](int, int dc) { return -10.0 * std::fabs(double(dc)); },
       10, 30, 0, {}, {0, 0, 0, 0, 20 * 60 + 2 * 600, nan, 0, 20},
       {false, false, false, false, true, false, true, true}},
      // the diagonals of such cells lie at 18.4 degrees from north and south:
      // even level all round, the polygon is drawn out north-south
      {"flat, 10 x 30 cells", [](int, int) { return 0.0; }, 10, 30, 0, {},
       {0, 0, 0, 0, 64800 / std::sqrt(10.0), std::sqrt(7.0 / 3.0), 0, 180}, {true, true, true, true, true, true, true, true}},
      // the east neighbour missing: the east is not seen, level at the
      // search distance; a missing second step to the west leaves the first
      {"cone, missing neighbours", [](int dr, int dc) { return -std::sqrt(double(dr * dr + dc * dc)); },
       1, 1, 0, {{4, 5}, {4, 2}}, {(3 + 4 * root2) / 8, root2, root2},
       {true, true, true, false, false, false, false, false}},
      // a gentle plane whose steps the elevation threshold levels: the
      // octagon of the flat DEM
      {"plane under the elevation threshold", [](int, int dc) { return 0.1 * dc; }, 1, 1, 0.5, {},
       {0, 0, 0, 0, 2 * root2 * 9, 1, nan, 6}, {true, true, true, true, true, true, true, true}},
  };
  for (const DemCase& c : cases) {
    Grid g(9, 9);
    for (int r = 0; r < 9; ++r) {
      for (int col = 0; col < 9; ++col) g.z(r, col) = c.height(r - 4, col - 4);
    }
    for (const auto& m : c.missing) g.z(m.first, m.second) = nan;
    RunOptions o;
    o.mode = "anglev2";
    o.x_res = c.x_res;
    o.y_res = c.y_res;
    o.elevation_threshold = c.elevation_threshold;
    g.classify_geometry(o);
    double got[geometry_count];
    for (int k = 0; k < geometry_count; ++k) got[k] = g.geometry[k][g.at(4, 4)];
    expect_outputs(got, c.expected, c.label, c.check);
  }
}

TEST(GeometryOutputs, UnclassifiedCellsAreNaNAndTheCodesAreThoseOfThePlainRun) {
  Grid g(12, 10);
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 10; ++c) g.z(r, c) = std::sin(0.7 * r) * 3 + std::cos(1.3 * c) * 2;
  }
  g.z(5, 5) = nan;  // a missing centre
  g.z(7, 3) = nan;
  RunOptions o;
  o.outputs = OutputRequest{10, 1, 1, 1};
  g.classify_geometry(o);
  g.classify(o);
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 10; ++c) {
      const std::size_t i = g.at(r, c);
      const bool unclassified = r == 0 || r == 11 || c == 0 || c == 9 || std::isnan(g.dem[i]);
      for (int k = 0; k < geometry_count; ++k) {
        if (unclassified) {
          EXPECT_TRUE(std::isnan(g.geometry[k][i])) << names[k] << " at " << r << ", " << c;
        } else if (k != G_ELONGATION && k != G_AZIMUTH) {
          EXPECT_FALSE(std::isnan(g.geometry[k][i])) << names[k] << " at " << r << ", " << c;
        }
      }
      const double plain[4] = {g.forms[i], g.ternary[i], g.positive[i], g.negative[i]};
      for (int k = 0; k < 4; ++k) {
        if (unclassified) {
          EXPECT_EQ(g.integer[k][i], INT_MIN);
        } else {
          EXPECT_EQ(g.integer[k][i], static_cast<int>(plain[k])) << "output " << k;
        }
      }
    }
  }
}

}  // namespace
