// The fast kernel against the reference kernel, bit for bit: thousands of
// generated grids and parameter sets, and sweeps that put an angle within
// 1e-12 of every decision boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "geomorphon_fast.h"
#include "lane_paths.h"
#include "grid_fixture.h"
#include "landform_tables.h"
#include "tinythread_rows.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// splitmix64: the same sequence on every platform and library.
struct Random {
  std::uint64_t state;
  explicit Random(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  bool chance(double p) { return uniform() < p; }
  template <typename T, std::size_t N>
  T pick(const T (&options)[N]) { return options[below(static_cast<int>(N))]; }
};

// R's NA: a NaN with a payload, which must survive as it is.
double r_na() {
  const std::uint64_t bits = 0x7ff00000000007a2ull;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::string first_difference(const Grid& g, const std::vector<double>& a,
                             const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      std::ostringstream os;
      os.precision(17);
      os << "cell (" << i % g.nrows << ", " << i / g.nrows << "): reference " << a[i]
         << ", fast " << b[i];
      return os.str();
    }
  }
  return "none";
}

// Builds the fast kernel for `g` with options `o`, writing into `out`, and
// hands it to `run`.
template <typename Run>
void with_fast_kernel(Grid& g, const RunOptions& o, std::vector<double> (&out)[4], Run&& run) {
  const RunSettings s = setup_run(o.search, o.skip, o.flat, o.dist, o.mode, o.use_meters,
                                  o.x_res, o.y_res);
  FastGeomorphonWorker worker(KernelInput(g.view(g.dem), g.view(out[0]), g.view(out[1]),
                                          g.view(out[2]), g.view(out[3]), s, o.x_res, o.y_res,
                                          o.elevation_threshold, o.outputs, o.nodata));
  run(worker);
}

// The lane paths this CPU runs, narrowest first.
std::vector<LanePath> supported_lane_paths() {
  std::vector<LanePath> paths;
  for (LanePath p : {LanePath::pairs, LanePath::avx2, LanePath::avx512}) {
    if (lane_path_supported(p)) paths.push_back(p);
  }
  return paths;
}

// Forces a lane path for the kernels built in its lifetime.
struct ForcedLanes {
  explicit ForcedLanes(LanePath p) { force_lane_path(p); }
  ~ForcedLanes() { release_lane_path(); }
  ForcedLanes(const ForcedLanes&) = delete;
  ForcedLanes& operator=(const ForcedLanes&) = delete;
};

// Runs the fast kernel on outputs full of garbage, over the rows cut into
// `pieces` ranges (taken last to first), on every lane path this CPU runs,
// and checks every output against the reference kernel's (which starts from
// zeros and the nodata pre-fill).
::testing::AssertionResult fast_matches_reference(Grid& g, const RunOptions& o, int pieces = 1) {
  g.classify(o);
  const std::vector<double>* reference[4] = {&g.forms, &g.ternary, &g.positive, &g.negative};
  for (LanePath path : supported_lane_paths()) {
    ForcedLanes forced(path);
    std::vector<double> fast[4];
    for (auto& v : fast) {
      v.assign(g.dem.size(), 0.0);
      std::memset(v.data(), 0xa5, v.size() * sizeof(double));
    }
    with_fast_kernel(g, o, fast, [&](FastGeomorphonWorker& worker) {
      const std::size_t rows = static_cast<std::size_t>(g.nrows);
      for (int p = pieces; p-- > 0;) worker(rows * p / pieces, rows * (p + 1) / pieces);
    });

    static const char* names[4] = {"forms", "ternary", "positive", "negative"};
    for (int i = 0; i < 4; ++i) {
      if (!same_bits(*reference[i], fast[i])) {
        return ::testing::AssertionFailure()
               << names[i] << " differs on the " << lane_path_name(path) << " lanes at "
               << first_difference(g, *reference[i], fast[i]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::string describe(const Grid& g, const RunOptions& o) {
  std::ostringstream os;
  os.precision(17);
  os << g.nrows << "x" << g.ncols << " search " << o.search << " skip " << o.skip << " flat "
     << o.flat << " dist " << o.dist << " mode " << o.mode << " elevation "
     << o.elevation_threshold << " meters " << o.use_meters << " res " << o.x_res << "/"
     << o.y_res << " nodata " << o.nodata << " outputs " << o.outputs.forms_type << ","
     << o.outputs.want_ternary << "," << o.outputs.want_positive << ","
     << o.outputs.want_negative;
  return os.str();
}

// ---- generated cases --------------------------------------------------------

enum class Terrain { smooth, rough, integers, plateaus, cliffs, vertical, mixed };

void make_terrain(Grid& g, Terrain t, Random& rnd) {
  const double a = rnd.uniform(0.05, 0.9), b = rnd.uniform(0.05, 0.9);
  const double relief = rnd.pick({1e-6, 0.1, 1.0, 10.0, 1000.0});
  for (int r = 0; r < g.nrows; ++r) {
    for (int c = 0; c < g.ncols; ++c) {
      double z = 0;
      switch (t) {
        case Terrain::smooth:
          z = relief * (std::sin(a * r) + std::cos(b * c) + 0.3 * std::sin(a * b * r * c));
          break;
        case Terrain::rough:
          z = relief * rnd.uniform(-1, 1);
          break;
        case Terrain::integers:  // many exact ties of height and of slope
          z = static_cast<double>(rnd.below(4)) + (r + c) % 3;
          break;
        case Terrain::plateaus:
          z = std::floor(relief * (std::sin(a * r) + std::cos(b * c))) * 5.0;
          break;
        case Terrain::cliffs:
          z = (c > g.ncols / 2 ? 1e6 : 0.0) + (r > g.nrows / 2 ? -1e12 : 0.0) + rnd.below(2);
          break;
        case Terrain::vertical:  // slopes beyond 1e16: angles round to +-pi/2
          z = rnd.pick({-1e300, -1e20, 0.0, 1e17, 1e18, 1e300}) * rnd.uniform(0.5, 1.0);
          break;
        case Terrain::mixed:
          z = rnd.chance(0.5) ? relief * rnd.uniform(-1, 1) : std::floor(rnd.uniform(0, 3));
          break;
      }
      g.z(r, c) = z;
    }
  }
}

// Holes, nodata values, infinities and signed zeros scattered over the grid.
void add_specials(Grid& g, const RunOptions& o, Random& rnd) {
  const double rate = rnd.pick({0.0, 0.0, 0.02, 0.1, 0.3});
  for (double& z : g.dem) {
    if (!rnd.chance(rate)) continue;
    switch (rnd.below(7)) {
      case 0: z = nan; break;
      case 1: z = std::isnan(o.nodata) ? nan : o.nodata; break;
      case 2: z = std::isnan(o.nodata) ? -nan : o.nodata + rnd.uniform(-2e-9, 2e-9); break;
      case 3: z = inf; break;
      case 4: z = -inf; break;
      case 5: z = -0.0; break;
      default: z = 0.0; break;
    }
  }
}

RunOptions make_options(Random& rnd, int nrows, int ncols) {
  RunOptions o;
  const int extent = std::max(nrows, ncols);
  o.search = rnd.chance(0.15) ? extent + rnd.below(20) : 1 + rnd.below(8);
  o.skip = std::min(rnd.below(4), static_cast<int>(o.search) - 1);
  o.use_meters = rnd.chance(0.3);
  if (rnd.chance(0.5)) {
    o.x_res = o.y_res = rnd.pick({1.0, 0.5, 30.0, 1e-3});
  } else {
    o.x_res = rnd.pick({1.0, 10.0, 0.25, 3.0});
    o.y_res = rnd.pick({2.0, 20.0, 0.1, 7.0});
  }
  if (o.use_meters) {
    const double cell = std::max(o.x_res, o.y_res);
    o.search = (o.search + rnd.uniform(0, 1)) * cell;
    o.skip = o.skip * cell;
  }
  o.flat = rnd.pick({1e-6, 0.5, 1.0, 5.0, 30.0, 60.0, 89.9, 120.0});
  if (rnd.chance(0.5)) {
    // off, inside (skip, search), or outside and reset to 0
    const double unit = o.use_meters ? 1.0 : 1.0 / o.y_res;
    const double lo = o.skip * (o.use_meters ? 1.0 : o.y_res);
    const double hi = o.use_meters ? o.search : std::trunc(o.search) * o.y_res;
    o.dist = rnd.chance(0.8) ? rnd.uniform(lo, hi) * unit : rnd.uniform(0, 2) * hi * unit;
  }
  o.mode = rnd.pick({"anglev1", "anglev2", "anglev2_distance"});
  if (rnd.chance(0.4)) o.elevation_threshold = rnd.pick({1e-3, 0.1, 0.5, 2.0, 1e6});
  o.nodata = rnd.pick({nan, -nan, r_na(), -9999.0, 0.0, 1.0, -inf});
  o.outputs.forms_type = rnd.pick({10, 6, 5, 4, 0, -1});
  o.outputs.want_ternary = rnd.pick({1, 1, 0, -2});
  o.outputs.want_positive = rnd.pick({1, 1, 0});
  o.outputs.want_negative = rnd.pick({1, 3, 0});
  return o;
}

// The terrains of the generated cases, in turn.
constexpr Terrain generated_terrains[] = {Terrain::smooth,   Terrain::rough,  Terrain::integers,
                                          Terrain::plateaus, Terrain::cliffs, Terrain::vertical,
                                          Terrain::mixed};

// The size of a generated grid: below `thin` of its draw 1 to 3 rows, below
// `tall` 30 to 69 rows (enough for rows that march side by side), else 4 to
// 21; with chance `narrow` 1 to 3 columns, else 4 to 3 + `widest`.
struct GridSize {
  int nrows;
  int ncols;
};
GridSize generated_size(Random& rnd, double thin, double tall, double narrow, int widest) {
  const double shape = rnd.uniform();
  const int nrows = shape < thin ? 1 + rnd.below(3) : shape < tall ? 30 + rnd.below(40)
                                                                   : 4 + rnd.below(18);
  const int ncols = rnd.chance(narrow) ? 1 + rnd.below(3) : 4 + rnd.below(widest);
  return {nrows, ncols};
}

TEST(FastKernel, MatchesReferenceOnGeneratedCases) {
  Random rnd(20240517);
  int compared = 0;
  for (int i = 0; i < 4000; ++i) {
    // a quarter of the grids are 1 to 3 rows or columns wide, a quarter tall
    // enough for rows that march side by side
    const GridSize size = generated_size(rnd, 0.25, 0.5, 0.25, 18);
    const int nrows = size.nrows;
    const int ncols = size.ncols;
    Grid g(nrows, ncols);
    const Terrain t = generated_terrains[i % 7];
    make_terrain(g, t, rnd);
    const RunOptions o = make_options(rnd, nrows, ncols);
    add_specials(g, o, rnd);
    ASSERT_TRUE(fast_matches_reference(g, o, 1 + rnd.below(3)))
        << "case " << i << ", terrain " << static_cast<int>(t) << ": " << describe(g, o);
    ++compared;
  }
  EXPECT_EQ(compared, 4000);
}

// ---- decision boundaries ----------------------------------------------------

// A strip whose centres in column 1 look east at `profile` (heights of steps
// 1, 2, ...); column 1 and the last column are 0. It has rows enough for the
// rows marched side by side at a search radius of up to 8 cells.
constexpr int strip_rows = 25;
constexpr int strip_centre = 12;
Grid east_strip(const std::vector<double>& profile) {
  Grid g(strip_rows, static_cast<int>(profile.size()) + 3);
  for (int r = 0; r < strip_rows; ++r) {
    for (std::size_t k = 0; k < profile.size(); ++k) g.z(r, static_cast<int>(k) + 2) = profile[k];
  }
  return g;
}

// Offsets that move an angle across a boundary: within 1e-12 of it, down to
// single units in the last place.
const double nudges[] = {-1e-12, -3e-13, -1e-13, -1e-14, 0.0, 1e-14, 1e-13, 3e-13, 1e-12};

// Heights around dz = d tan(angle): the nudged angles, then the `ulps`
// nearest doubles on either side of the unnudged height.
std::vector<double> heights_at_angle(double angle, double d, int ulps = 4) {
  std::vector<double> h;
  for (double n : nudges) h.push_back(d * std::tan(angle + n));
  double up = d * std::tan(angle), down = up;
  for (int i = 0; i < ulps; ++i) {
    up = std::nextafter(up, inf);
    down = std::nextafter(down, -inf);
    h.push_back(up);
    h.push_back(down);
  }
  return h;
}

// Runs a sweep in every mode, checks each case, and checks that the reference
// decision at the centre changes somewhere in the sweep (so that the sweep
// really crosses the boundary).
void sweep(const char* what, const std::vector<std::vector<double>>& profiles, RunOptions o) {
  for (const char* mode : {"anglev1", "anglev2", "anglev2_distance"}) {
    o.mode = mode;
    std::vector<double> seen;
    for (const auto& profile : profiles) {
      Grid g = east_strip(profile);
      ASSERT_TRUE(fast_matches_reference(g, o)) << what << " " << mode << ": " << describe(g, o);
      seen.push_back(g.ternary[g.at(strip_centre, 1)]);
    }
    bool changes = false;
    for (double v : seen) changes = changes || v != seen.front();
    EXPECT_TRUE(changes) << what << " " << mode << ": the sweep never crosses the boundary";
  }
}


// Sweeps a profile of `length` steps whose step k rises (then falls) by the
// heights around `threshold`: the "above" and the "below" boundary.
void sweep_up_and_down(const std::string& label, double threshold, int k, int length,
                       const RunOptions& o) {
  std::vector<std::vector<double>> up, down;
  for (double h : heights_at_angle(threshold, k)) {
    std::vector<double> p(length, 0.0);
    p[k - 1] = h;
    up.push_back(p);
    p[k - 1] = -h;
    down.push_back(p);
  }
  sweep(("above" + label).c_str(), up, o);
  sweep(("below" + label).c_str(), down, o);
}

TEST(FastKernel, FlatnessThresholdBoundary) {
  for (double flat : {0.5, 1.0, 10.0, 45.0, 80.0}) {
    RunOptions o;
    o.search = 6;
    o.flat = flat;
    const double threshold = flat * 3.141592653589793 / 180.0 + 1e-9;
    for (int k : {1, 3}) sweep_up_and_down("", threshold, k, 5, o);
  }
}

TEST(FastKernel, FlatnessDistanceBoundary) {
  // beyond dist the threshold is atan2(flat_height, d) + 1e-9
  for (double flat : {1.0, 20.0}) {
    RunOptions o;
    o.search = 8;
    o.flat = flat;
    o.dist = 2.5;
    const double flat_angle = flat * 3.141592653589793 / 180.0;
    const double flat_height = std::tan(flat_angle) * 2.5;
    for (int k : {2, 3, 6}) {
      const double threshold =
          (k > 2.5 ? std::atan2(flat_height, static_cast<double>(k)) : flat_angle) + 1e-9;
      sweep_up_and_down(" beyond dist", threshold, k, 7, o);
    }
  }
}

TEST(FastKernel, MagnitudeTestBoundary) {
  // the highest angle at step 1, the lowest at step 3 with |lowest| near
  // |highest| + 1e-9 and near |highest| - 1e-9
  for (double base : {0.1, 0.7, 1.2}) {
   for (double elevation : {0.0, 1e-6}) {  // with and without the steps' distances
    RunOptions o;
    o.search = 6;
    o.flat = 1;
    o.elevation_threshold = elevation;
    const double high = std::atan2(std::tan(base), 1.0);
    // (mode 1 only sees the first boundary, mode 2 only the second)
    std::vector<std::vector<double>> profiles;
    for (double offset : {1e-9, -1e-9}) {
      for (double h : heights_at_angle(std::fabs(high) + offset, 3, 16)) {
        profiles.push_back({std::tan(base), 0.0, -h, 0.0, 0.0});
      }
    }
    sweep("magnitude", profiles, o);
   }
  }
}

TEST(FastKernel, NearlyEqualAnglesAlongOneDirection) {
  // Steps 1 and 3 at (nearly) the same angle: which one is the extreme decides
  // the distance used by the flatness distance, the elevation threshold and
  // the distance tie-break.
  struct Setting {
    double dist;
    double elevation;
  } settings[] = {{0, 0}, {1.5, 0}, {0, 0.05}, {1.5, 0.05}};
  for (double base : {0.3, 1.0, 1.5}) {
    for (const Setting& s : settings) {
      RunOptions o;
      o.search = 6;
      o.flat = 1;
      o.dist = s.dist;
      o.elevation_threshold = s.elevation;
      for (double sign : {1.0, -1.0}) {
        std::vector<std::vector<double>> profiles;
        const double near = sign * std::tan(base);
        for (double h : heights_at_angle(sign * base, 3)) {
          // the opposite extreme at step 2 makes both thresholds bite
          profiles.push_back({near, -sign * std::tan(base) * 2, h, 0.0, 0.0});
        }
        for (const auto& p : profiles) {
          for (const char* mode : {"anglev1", "anglev2", "anglev2_distance"}) {
            o.mode = mode;
            Grid g = east_strip(p);
            ASSERT_TRUE(fast_matches_reference(g, o)) << describe(g, o);
          }
        }
      }
    }
  }
}

TEST(FastKernel, EqualSlopesAndSaturatedAngles) {
  // exact ties of slope (integers) and slopes so steep that different ones
  // round to the same angle: the nearest step must stay the extreme
  const std::vector<std::vector<double>> profiles = {
      {1, 2, 3, 4, 5},        {-1, -2, -3, -4, -5}, {2, 4, 6, 1, 0},
      {0, 0, 0, 0, 0},        {-0.0, 0.0, -0.0, 0, 0}, {1e17, 3e17, 2e17, 0, 0},
      {-1e17, -3e17, -1e18, 0, 0}, {1e300, 1e301, inf, 0, 0}, {-inf, -1e300, -inf, 0, 0},
      {inf, -inf, 1, -1, 0},  {1e-310, 2e-310, -1e-310, 0, 0}, {5e-324, 0, -5e-324, 0, 0},
  };
  for (const auto& p : profiles) {
    for (double elevation : {0.0, 0.5}) {
      for (double dist : {0.0, 2.5}) {
        for (const char* mode : {"anglev1", "anglev2", "anglev2_distance"}) {
          RunOptions o;
          o.search = 6;
          o.mode = mode;
          o.dist = dist;
          o.elevation_threshold = elevation;
          Grid g = east_strip(p);
          ASSERT_TRUE(fast_matches_reference(g, o)) << describe(g, o) << " profile " << p[0];
        }
      }
    }
  }
}

TEST(FastKernel, ElevationThresholdBoundary) {
  // dz against elevation_threshold * cells + 1e-9, within units in the last place
  RunOptions o;
  o.search = 6;
  o.flat = 1;
  o.elevation_threshold = 0.5;
  for (int k : {1, 2, 4}) {
    std::vector<std::vector<double>> profiles;
    double t = 0.5 * std::max(1.0, static_cast<double>(k)) + 1e-9;
    double up = t, down = t;
    for (int i = 0; i < 4; ++i) {
      up = std::nextafter(up, inf);
      down = std::nextafter(down, -inf);
      for (double h : {up, down}) {
        std::vector<double> p(5, 0.0);
        p[k - 1] = h;
        profiles.push_back(p);
      }
    }
    sweep("elevation threshold", profiles, o);
  }
}

// ---- the driver -------------------------------------------------------------

TEST(FastKernel, WritesEveryCellOfItsRowsAndNothingElse) {
  Grid g(9, 8, 1.0);
  g.z(4, 4) = 5;
  RunOptions o;
  o.outputs = {10, 0, 1, 0};  // ternary and negative not requested: zeros
  std::vector<double> out[4];
  for (auto& v : out) v.assign(g.dem.size(), 77.0);
  with_fast_kernel(g, o, out, [](FastGeomorphonWorker& worker) {
    worker(3, 6);
    worker(5, 5);  // empty range
  });
  for (int r = 0; r < g.nrows; ++r) {
    for (int c = 0; c < g.ncols; ++c) {
      const std::size_t i = g.at(r, c);
      if (r < 3 || r >= 6) {
        for (auto& v : out) EXPECT_EQ(v[i], 77.0) << r << "," << c;
        continue;
      }
      const bool border = c == 0 || c == g.ncols - 1;
      EXPECT_EQ(std::isnan(out[0][i]), border) << r << "," << c;
      EXPECT_EQ(std::isnan(out[2][i]), border) << r << "," << c;
      EXPECT_TRUE(out[1][i] == 0.0 && !std::signbit(out[1][i])) << r << "," << c;
      EXPECT_TRUE(out[3][i] == 0.0 && !std::signbit(out[3][i])) << r << "," << c;
    }
  }
  EXPECT_EQ(out[0][g.at(4, 4)], G_PK);
}

TEST(FastKernel, BatchesNearTheTopAndBottomRows) {
  // Without a flatness distance or an elevation threshold, every row inside
  // the border marches side by side with its neighbours, also where the
  // marches of the northern or southern directions end at different steps
  // in one batch: grids from one batch to a few, radii up to beyond them.
  struct Case {
    int nrows, ncols;
    double search, skip;
  };
  const Case cases[] = {{8, 9, 3, 0},   {9, 9, 5, 0},    {10, 7, 8, 1},  {11, 12, 3, 1},
                        {16, 9, 12, 0}, {17, 9, 12, 2},  {23, 10, 6, 3}, {31, 14, 40, 0},
                        {40, 9, 15, 2}, {64, 11, 30, 1}, {70, 8, 2, 0}};
  Random rnd(303);
  for (const Case& k : cases) {
    for (const Terrain t : {Terrain::rough, Terrain::integers, Terrain::smooth}) {
      Grid g(k.nrows, k.ncols);
      make_terrain(g, t, rnd);
      for (const char* mode : {"anglev1", "anglev2", "anglev2_distance"}) {
        RunOptions o;
        o.search = k.search;
        o.skip = k.skip;
        o.mode = mode;
        o.flat = t == Terrain::integers ? 45.0 : 1.0;  // 45: slopes of exactly 1 on the threshold
        o.y_res = t == Terrain::smooth ? 2.0 : 1.0;
        // ranges cut in several ways start the batches at different rows
        for (int pieces : {1, 2, 3, 5, 7}) {
          EXPECT_TRUE(fast_matches_reference(g, o, pieces))
              << static_cast<int>(t) << ", " << pieces << " ranges: " << describe(g, o);
        }
      }
    }
  }
}

TEST(FastKernel, HolesOnlyInLaterBlocksOfRows) {
  // One call over rows enough for three blocks of 256, the first without
  // holes: each block looks for holes within reach of its own rows, so a
  // hole at the far end of a cell's reach (across columns, or in the rows
  // just outside a block) sends that cell the general way in its block.
  const struct { int row, col; } holes[] = {
      {300, 14}, {300, 9}, {300, 19}, {511, 14}, {512, 3}, {517, 26}, {700, 14}};
  for (const auto& hole : holes) {
    Grid g(720, 30);
    Random rnd(7);
    make_terrain(g, Terrain::rough, rnd);
    g.z(hole.row, hole.col) = nan;
    RunOptions o;
    o.search = 5;
    for (int pieces : {1, 2}) {
      ASSERT_TRUE(fast_matches_reference(g, o, pieces))
          << "hole at " << hole.row << "," << hole.col << ", " << pieces << " pieces";
    }
  }
}

TEST(FastKernel, RangesShorterOrLongerThanABatchWriteOnlyTheirRows) {
  // rows 4 to 35 march side by side at search 3 with a flatness distance, and
  // rows 1 to 38 without one; ranges that start, end or lie within them,
  // shorter and longer than the rows of one batch
  Grid g(40, 12);
  Random rnd(11);
  make_terrain(g, Terrain::rough, rnd);
  const std::pair<std::size_t, std::size_t> ranges[] = {
      {10, 11}, {10, 13}, {10, 17}, {10, 18}, {10, 19}, {4, 9}, {30, 36}, {29, 40}, {0, 7}, {20, 29}};
  for (const char* mode : {"anglev1", "anglev2_distance"}) {
    RunOptions o;
    o.search = 3;
    o.mode = mode;
    o.dist = std::strcmp(mode, "anglev1") == 0 ? 0.0 : 2.0;
    g.classify(o);
    const std::vector<double>* reference[4] = {&g.forms, &g.ternary, &g.positive, &g.negative};
    for (const auto& range : ranges) {
      std::vector<double> out[4];
      for (auto& v : out) v.assign(g.dem.size(), 77.0);
      with_fast_kernel(g, o, out, [&](FastGeomorphonWorker& worker) {
        worker(range.first, range.second);
      });
      for (int r = 0; r < g.nrows; ++r) {
        const bool inside = r >= static_cast<int>(range.first) && r < static_cast<int>(range.second);
        for (int c = 0; c < g.ncols; ++c) {
          const std::size_t i = g.at(r, c);
          for (int k = 0; k < 4; ++k) {
            const double expected = inside ? (*reference[k])[i] : 77.0;
            ASSERT_EQ(std::memcmp(&out[k][i], &expected, sizeof expected), 0)
                << mode << " rows [" << range.first << ", " << range.second << "), output " << k
                << " at " << r << "," << c << ": " << out[k][i] << " for " << expected;
          }
        }
      }
    }
  }
}

TEST(FastKernel, ParallelLoopMatchesReference) {
  // many threads over one worker, as the main routine runs it
  Grid g(61, 47);
  Random rnd(7);
  make_terrain(g, Terrain::smooth, rnd);
  RunOptions o;
  o.search = 9;
  o.dist = 4;
  o.mode = "anglev2_distance";
  o.elevation_threshold = 0.01;
  g.classify(o);
  std::vector<double> out[4];
  for (auto& v : out) v.assign(g.dem.size(), -1.0);
  with_fast_kernel(g, o, out, [&](FastGeomorphonWorker& worker) {
    // eight threads whatever the machine, so that the ThreadSanitizer build sees them race
    ::setenv("RCPP_PARALLEL_NUM_THREADS", "8", 1);
    parallel_rows(0, static_cast<std::size_t>(g.nrows), worker);
    ::unsetenv("RCPP_PARALLEL_NUM_THREADS");
  });
  EXPECT_TRUE(same_bits(out[0], g.forms));
  EXPECT_TRUE(same_bits(out[1], g.ternary));
  EXPECT_TRUE(same_bits(out[2], g.positive));
  EXPECT_TRUE(same_bits(out[3], g.negative));
}

TEST(FastKernel, IntegerOutputsOfAColumnRangeMatchTheReference) {
  // the outputs of geomorphons(): integers of some columns only (the core
  // rows of a row-major band), INT_MIN where unclassified, null arrays unwritten
  Grid g(40, 37);
  Random rnd(11);
  make_terrain(g, Terrain::smooth, rnd);
  g.z(20, 20) = nan;
  RunOptions o;
  o.search = 6;
  o.skip = 1;
  o.dist = 3;
  o.elevation_threshold = 0.01;
  o.x_res = 10;
  o.y_res = 25;
  o.nodata = r_na();
  g.classify(o);
  const RunSettings s = setup_run(o.search, o.skip, o.flat, o.dist, o.mode, o.use_meters,
                                  o.x_res, o.y_res);
  const MatrixView none(nullptr, 0, 0);
  GeomorphonWorker base(g.view(g.dem), none, none, none, none, s, o.x_res, o.y_res,
                        o.elevation_threshold, o.outputs, o.nodata);
  const std::vector<double>* reference[4] = {&g.forms, &g.ternary, &g.positive, &g.negative};
  const struct { int first, end; bool want[4]; } cases[] = {
      {0, 37, {true, true, true, true}}, {5, 30, {true, false, false, true}},
      {36, 37, {false, true, false, false}}, {0, 1, {true, false, true, false}}};
  for (const auto& c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.end - c.first) * g.nrows;
    std::vector<int> out[4];
    FastGeomorphonWorker::IntegerOutputs io;
    for (int k = 0; k < 4; ++k) {
      out[k].assign(n, 12345);
      if (c.want[k]) io.out[k] = out[k].data();
    }
    io.first_col = c.first;
    io.end_col = c.end;
    FastGeomorphonWorker fast(base, io);
    ::setenv("RCPP_PARALLEL_NUM_THREADS", "4", 1);
    parallel_rows(0, static_cast<std::size_t>(g.nrows), fast);
    ::unsetenv("RCPP_PARALLEL_NUM_THREADS");
    for (int k = 0; k < 4; ++k) {
      for (int col = c.first; col < c.end; ++col) {
        for (int r = 0; r < g.nrows; ++r) {
          const double want = (*reference[k])[g.at(r, col)];
          const int got = out[k][static_cast<std::size_t>(r) + static_cast<std::size_t>(col - c.first) * g.nrows];
          if (!c.want[k]) {
            ASSERT_EQ(got, 12345) << k << " " << r << "," << col;
          } else if (std::isnan(want)) {
            ASSERT_EQ(got, std::numeric_limits<int>::min()) << k << " " << r << "," << col;
          } else {
            ASSERT_EQ(got, static_cast<int>(want)) << k << " " << r << "," << col;
          }
        }
      }
    }
  }
}

}  // namespace

// ---- several radii in one pass ----------------------------------------------

namespace {

// Both kernels at the radii `radii` (ascending) of options `o` in one pass,
// the fast one on every lane path this CPU runs, against separate
// single-radius runs of the reference kernel, bit for bit.
::testing::AssertionResult radii_match_separate_runs(Grid& g, const RunOptions& o,
                                                     const std::vector<double>& radii,
                                                     int threads) {
  std::vector<RunSettings> per_radius;
  for (double radius : radii) {
    per_radius.push_back(setup_run(radius, o.skip, o.flat, o.dist, o.mode, o.use_meters, o.x_res,
                                   o.y_res));
  }
  const MatrixView none(nullptr, 0, 0);
  GeomorphonWorker base(g.view(g.dem), none, none, none, none, per_radius.back(), o.x_res,
                        o.y_res, o.elevation_threshold, o.outputs, o.nodata);
  base.set_radii(per_radius);
  const std::size_t n = g.dem.size();
  const std::size_t count = radii.size();
  std::vector<LanePath> paths;
  for (LanePath path : {LanePath::pairs, LanePath::avx2, LanePath::avx512}) {
    if (lane_path_supported(path)) paths.push_back(path);
  }
  // [kernel][radius][output]: the reference, then the fast kernel on each path
  const int kernels = 1 + static_cast<int>(paths.size());
  std::vector<std::vector<std::vector<int>>> got(kernels, std::vector<std::vector<int>>(count));
  std::vector<std::vector<FastGeomorphonWorker::IntegerOutputs>> io(kernels);
  for (int kernel = 0; kernel < kernels; ++kernel) {
    for (std::size_t i = 0; i < count; ++i) {
      got[kernel][i].assign(4 * n, 12345);
      FastGeomorphonWorker::IntegerOutputs outputs;
      const bool want[4] = {o.outputs.forms_type > 0, o.outputs.want_ternary > 0,
                            o.outputs.want_positive > 0, o.outputs.want_negative > 0};
      for (int k = 0; k < 4; ++k) {
        if (want[k]) outputs.out[k] = got[kernel][i].data() + k * n;
      }
      outputs.first_col = 0;
      outputs.end_col = g.ncols;
      io[kernel].push_back(outputs);
    }
  }
  reference_radius_rows(base, io[0], 0, static_cast<std::size_t>(g.nrows));
  const std::string t = std::to_string(threads);
  ::setenv("RCPP_PARALLEL_NUM_THREADS", t.c_str(), 1);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    force_lane_path(paths[p]);
    FastGeomorphonWorker fast(base, io[1 + p]);
    parallel_rows(0, static_cast<std::size_t>(g.nrows), fast);
  }
  release_lane_path();
  ::unsetenv("RCPP_PARALLEL_NUM_THREADS");

  const char* names[4] = {"forms", "ternary", "positive", "negative"};
  const std::int64_t s = per_radius[0].skip_cells;
  for (std::size_t i = 0; i < count; ++i) {
    RunOptions single = o;
    single.search = radii[i];
    g.classify(single);
    const std::vector<double>* reference[4] = {&g.forms, &g.ternary, &g.positive, &g.negative};
    for (int k = 0; k < 4; ++k) {
      const bool wanted = io[0][i].out[k] != nullptr;
      for (int c = 0; c < g.ncols; ++c) {
        for (int r = 0; r < g.nrows; ++r) {
          const bool classified = r > s && r < g.nrows - s - 1 && c > s && c < g.ncols - s - 1 &&
                                  !base.is_missing(g.z(r, c));
          const int want = !wanted ? 12345
                           : classified ? static_cast<int>((*reference[k])[g.at(r, c)])
                                        : std::numeric_limits<int>::min();
          for (int kernel = 0; kernel < kernels; ++kernel) {
            const int value = got[kernel][i][k * n + g.at(r, c)];
            if (value != want) {
              return ::testing::AssertionFailure()
                     << (kernel == 0 ? "reference" : "fast")
                     << (kernel == 0 ? "" : std::string(" (") + lane_path_name(paths[kernel - 1]) + ")")
                     << " radius " << radii[i] << " "
                     << names[k] << " at (" << r << ", " << c << "): " << value << ", separate run "
                     << want;
            }
          }
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(SeveralRadii, MatchSeparateRunsOnGeneratedCases) {
  Random rnd(20261220);
  int compared = 0;
  for (int i = 0; i < 1500; ++i) {
    const GridSize size = generated_size(rnd, 0.2, 0.6, 0.2, 30);
    const int nrows = size.nrows;
    const int ncols = size.ncols;
    Grid g(nrows, ncols);
    const Terrain t = generated_terrains[i % 7];
    make_terrain(g, t, rnd);
    RunOptions o = make_options(rnd, nrows, ncols);
    add_specials(g, o, rnd);
    // two to four ascending radii above the skip radius, the largest often
    // beyond the grid
    const double cell = o.use_meters ? std::max(o.x_res, o.y_res) : 1.0;
    const int skip_cells = static_cast<int>(std::trunc(o.skip / cell));
    std::vector<double> radii;
    double radius = skip_cells + 1 + rnd.below(3);
    const int count = 2 + rnd.below(3);
    for (int k = 0; k < count; ++k) {
      radii.push_back(o.use_meters ? (radius + rnd.uniform(0.05, 0.9)) * cell : radius);
      radius += 1 + rnd.below(k == count - 2 && rnd.chance(0.3) ? 60 : 6);
    }
    // a flatness distance lies within the smallest radius (else it is off)
    const double smallest = o.use_meters ? radii[0] : radii[0] * o.y_res;
    const double dist = o.use_meters ? o.dist : o.dist * o.y_res;
    if (dist >= smallest - 1e-9) o.dist = 0;
    if (o.outputs.want_ternary <= 0 && o.outputs.forms_type <= 0 &&
        o.outputs.want_positive <= 0 && o.outputs.want_negative <= 0) {
      o.outputs.forms_type = 10;
    }
    ASSERT_TRUE(radii_match_separate_runs(g, o, radii, 1 + rnd.below(3)))
        << "case " << i << ", terrain " << static_cast<int>(t) << ": " << describe(g, o);
    ++compared;
  }
  EXPECT_EQ(compared, 1500);
}

TEST(SeveralRadii, BatchesNearTheEdgesMatchSeparateRuns) {
  // batches within reach of an edge march the directions that stay clear of
  // it as in the interior and the others to the edge: grids a few batches
  // across, the largest radius beyond some batches' room and within others',
  // a smaller one ending exactly at the room of a row of lanes
  Random rnd(20261221);
  struct Case {
    int nrows, ncols;
    std::vector<double> radii;
  };
  const Case cases[] = {{41, 37, {2, 5, 9}}, {64, 20, {1, 3, 12}}, {19, 70, {3, 8, 11}},
                        {33, 33, {4, 7, 8}}};
  for (const Case& c : cases) {
    for (Terrain t : {Terrain::rough, Terrain::smooth}) {
      Grid g(c.nrows, c.ncols);
      make_terrain(g, t, rnd);
      for (const char* mode : {"anglev1", "anglev2"}) {
        RunOptions o;
        o.mode = mode;
        ASSERT_TRUE(radii_match_separate_runs(g, o, c.radii, 1))
            << mode << ", terrain " << static_cast<int>(t) << ": " << describe(g, o);
      }
    }
  }
}

TEST(SeveralRadii, DecisionBoundariesMatchSeparateRuns) {
  // the profiles of the single-radius sweeps at radii that end before, at
  // and after their extremes: near and exact ties of |highest| and |lowest|
  // (which a batch of several radii decides by its doubles within quick_tie
  // and leaves to the full magnitude test beyond) and slopes at the flatness
  // threshold
  std::vector<std::vector<double>> profiles = {{1, 0, -1, 0, 0}, {2, 4, 6, 1, 0},
                                               {0.5, -1, 0, 0, 0}, {0, 0, 0, 0, 0}};
  for (double base : {0.1, 1.2}) {
    for (double offset : {1e-9, -1e-9}) {
      for (double h : heights_at_angle(base + offset, 3, 2)) {
        profiles.push_back({std::tan(base), 0.0, -h, 0.0, 0.0});
      }
    }
  }
  const double threshold = 1.0 * 3.141592653589793 / 180.0 + 1e-9;
  for (double h : heights_at_angle(threshold, 2, 2)) {
    profiles.push_back({0.0, h, 0.0, 0.0, 0.0});
    profiles.push_back({0.0, -h, 0.0, 0.0, 0.0});
  }
  for (const auto& p : profiles) {
    for (const char* mode : {"anglev1", "anglev2", "anglev2_distance"}) {
      RunOptions o;
      o.mode = mode;
      Grid g = east_strip(p);
      ASSERT_TRUE(radii_match_separate_runs(g, o, {1, 2, 3, 5}, 1))
          << mode << ": " << describe(g, o) << " profile " << p[0] << " " << p[1] << " " << p[2];
    }
  }
}

TEST(SeveralRadii, TiesOfPlanesAndWholeHeightsMatchSeparateRuns) {
  // |highest| and |lowest| tie, exactly or within rounding, in most
  // directions of an inclined plane and of heights in whole metres: the quick
  // tests decide such ties, at one radius and at several, in batches away
  // from the edges (the grids are tall and wide enough for them)
  Random rnd(20261222);
  struct Surface {
    const char* what;
    double (*z)(int r, int c, Random& rnd);
  };
  const Surface surfaces[] = {
      {"plane 0.3 r + 0.2 c", [](int r, int c, Random&) { return 0.3 * r + 0.2 * c; }},
      {"plane 0.1 r at 1000 m", [](int r, int, Random&) { return 1000.0 + 0.1 * r; }},
      {"plane -0.7 c + 0.05 r", [](int r, int c, Random&) { return -0.7 * c + 0.05 * r; }},
      {"whole metres", [](int r, int c, Random& g) {
         return std::round(20 * std::sin(0.21 * r) * std::cos(0.17 * c) + g.uniform(0, 2));
       }},
      {"whole metres, steep", [](int r, int c, Random& g) {
         return std::round(3.0 * r + static_cast<double>(g.below(3)) - c);
       }},
  };
  for (const Surface& s : surfaces) {
    Grid g(45, 41);
    for (int r = 0; r < g.nrows; ++r) {
      for (int c = 0; c < g.ncols; ++c) g.z(r, c) = s.z(r, c, rnd);
    }
    for (const char* mode : {"anglev1", "anglev2", "anglev2_distance"}) {
      for (double flat : {1.0, 8.0}) {
        RunOptions o;
        o.mode = mode;
        o.flat = flat;
        o.x_res = o.y_res = 10;
        for (double search : {3.0, 10.0}) {
          o.search = search;
          ASSERT_TRUE(fast_matches_reference(g, o)) << s.what << ": " << describe(g, o);
        }
        for (const std::vector<double>& radii : {std::vector<double>{2, 5, 9}, {1, 3, 12}}) {
          ASSERT_TRUE(radii_match_separate_runs(g, o, radii, 2)) << s.what << ": " << describe(g, o);
        }
      }
    }
  }
}

// ---- geometry outputs -------------------------------------------------------

// The twelve outputs of the reference kernel and of the fast kernel (on every
// lane path) for the columns [first, end), bit for bit; `asked` picks the
// geometry outputs (bits of GeometryOutput).
::testing::AssertionResult geometry_matches_reference(Grid& g, const RunOptions& o,
                                                      unsigned asked, int first, int end) {
  const RunSettings s = setup_run(o.search, o.skip, o.flat, o.dist, o.mode, o.use_meters,
                                  o.x_res, o.y_res);
  const MatrixView none(nullptr, 0, 0);
  const GeomorphonWorker base(g.view(g.dem), none, none, none, none, s, o.x_res, o.y_res,
                              o.elevation_threshold, o.outputs, o.nodata);
  const std::size_t n = static_cast<std::size_t>(end - first) * g.nrows;
  auto outputs = [&](std::vector<int> (&i)[4], std::vector<double> (&d)[geometry_count]) {
    IntegerOutputs io;
    for (int k = 0; k < 4; ++k) {
      i[k].assign(n, 12345);
      io.out[k] = i[k].data();
    }
    for (int k = 0; k < geometry_count; ++k) {
      d[k].assign(n, 0.0);
      std::memset(d[k].data(), 0xa5, n * sizeof(double));
      if (asked & (1u << k)) io.geometry[k] = d[k].data();
    }
    io.first_col = first;
    io.end_col = end;
    return io;
  };
  std::vector<int> ref_int[4];
  std::vector<double> ref_geo[geometry_count];
  reference_rows(base, outputs(ref_int, ref_geo), 0, static_cast<std::size_t>(g.nrows));
  static const char* names[geometry_count] = {"intensity", "exposition", "range", "variance",
                                              "extend", "elongation", "azimuth", "width"};
  for (LanePath path : supported_lane_paths()) {
    ForcedLanes forced(path);
    std::vector<int> fast_int[4];
    std::vector<double> fast_geo[geometry_count];
    FastGeomorphonWorker fast(base, outputs(fast_int, fast_geo));
    const std::size_t rows = static_cast<std::size_t>(g.nrows);
    fast(rows / 2, rows);
    fast(0, rows / 2);
    for (int k = 0; k < 4; ++k) {
      if (fast_int[k] != ref_int[k]) {
        return ::testing::AssertionFailure()
               << "integer output " << k << " differs on the " << lane_path_name(path) << " lanes";
      }
    }
    for (int k = 0; k < geometry_count; ++k) {
      if (!same_bits(ref_geo[k], fast_geo[k])) {
        Grid shifted(g.nrows, end - first);
        return ::testing::AssertionFailure()
               << names[k] << " differs on the " << lane_path_name(path) << " lanes at "
               << first_difference(shifted, ref_geo[k], fast_geo[k]) << " (columns from "
               << first << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(GeometryOutputs, FastKernelMatchesReferenceOnGeneratedCases) {
  Random rnd(20261220);
  for (int i = 0; i < 1500; ++i) {
    const GridSize size = generated_size(rnd, 0.25, 0.5, 0.25, 18);
    const int nrows = size.nrows;
    const int ncols = size.ncols;
    Grid g(nrows, ncols);
    const Terrain t = generated_terrains[i % 7];
    make_terrain(g, t, rnd);
    RunOptions o = make_options(rnd, nrows, ncols);
    o.outputs = OutputRequest{rnd.pick({10, 6, 5, 4}), 1, 1, 1};
    add_specials(g, o, rnd);
    // every output, one of them alone, or a few
    const unsigned every = (1u << geometry_count) - 1;
    const unsigned asked = rnd.chance(0.5) ? every
                           : rnd.chance(0.5) ? 1u << rnd.below(geometry_count)
                                             : static_cast<unsigned>(rnd.below(255) + 1);
    const int first = rnd.chance(0.3) ? rnd.below(ncols) : 0;
    const int end = first + 1 + rnd.below(ncols - first);
    ASSERT_TRUE(geometry_matches_reference(g, o, asked, first, end))
        << "case " << i << ", terrain " << static_cast<int>(t) << ", outputs " << asked << ": "
        << describe(g, o);
  }
}

// Two steps to the east whose slopes differ but whose angles (atan2, as the
// reference compares them) are equal: the first step lies 10 away and rises
// by a, the second 20 away and rises by the double just above 2a, so the
// second has the larger slope and the same angle. The reference keeps the
// nearest of equal angles; a kernel that took the step of the largest slope
// would put the east's deciding point at 20 instead of 10. The same pair lies
// to the south of every third row, so that it is also found by the lanes
// that go on alone near the bottom row, in a grid tall enough for batches.
// The DEM upside down gives the same pair for the lowest angle (-1).
TEST(GeometryOutputs, EqualAnglesOfDifferentSlopesKeepTheNearestStep) {
  for (const double sign : {1.0, -1.0}) {
    double a = 0.0, a2 = 0.0;
    for (int i = 0; i < 100000 && a == 0.0; ++i) {
      const double near = 1.0 + 0.000123 * i;
      const double far = std::nextafter(2.0 * near, 3.0 * near);
      if (far * (1.0 / 20.0) > near * (1.0 / 10.0) &&
          std::atan2(sign * far, 20.0) == std::atan2(sign * near, 10.0)) {
        a = near;
        a2 = far;
      }
    }
    ASSERT_NE(a, 0.0) << "no such pair of steps found, sign " << sign;
    const double rise[3] = {0.0, sign * a, sign * a2};
    Grid g(24, 9);
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 9; ++c) g.z(r, c) = rise[c % 3] + rise[r % 3];
    }
    RunOptions o;
    o.x_res = 10;
    o.y_res = 10;
    for (const char* mode : {"anglev1", "anglev2"}) {
      o.mode = mode;
      ASSERT_TRUE(geometry_matches_reference(g, o, (1u << geometry_count) - 1, 0, g.ncols))
          << mode << ", sign " << sign;
    }
  }
}
