// The checks of the run parameters, in their fixed order, and their conversion
// between cells and map units.
#include "run_setup.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
constexpr double pi = 3.141592653589793;
}  // namespace

int truncate_to_int(double value) {
  if (!std::isfinite(value)) return INT_MIN;
  const double truncated = std::trunc(value);
  if (truncated < static_cast<double>(INT_MIN) || truncated > static_cast<double>(INT_MAX)) {
    return INT_MIN;
  }
  return static_cast<int>(truncated);
}

int parse_comparison_mode(const std::string& mode) {
  if (mode == "anglev2") return CMP_ANGLEV2;
  if (mode == "anglev2_distance") return CMP_ANGLEV2_DISTANCE;
  return CMP_ANGLEV1;
}

RunSettings setup_run(double search, double skip, double flat, double dist,
                      const std::string& comparison_mode, bool use_meters,
                      double x_res, double y_res) {
  RunSettings s;

  // A NaN resolution or flatness would pass a plain "<= 1e-9" test and then
  // poison every distance, so it is rejected by the same check.
  if (!(x_res > tolerance) || !(y_res > tolerance)) {
    throw parameter_error("Cell resolutions (x_res, y_res) must be positive");
  }

  if (use_meters) {
    const double cell = std::max(x_res, y_res);
    s.search_cells = truncate_to_int(search / cell);
    s.skip_cells = truncate_to_int(skip / cell);
    s.search_distance = search;
    s.skip_distance = skip;
  } else {
    s.search_cells = truncate_to_int(search);
    s.skip_cells = truncate_to_int(skip);
    // the row resolution alone converts cells to distances
    s.search_distance = s.search_cells * y_res;
    s.skip_distance = s.skip_cells * y_res;
  }

  if (s.search_cells < 1) throw parameter_error("Search radius must be at least 1 cell");
  if (s.skip_cells >= s.search_cells) {
    throw parameter_error("Skip radius (cells) must be less than search radius (cells)");
  }
  if (s.skip_cells < 0) throw parameter_error("Skip radius (cells) must be >= 0");

  if (!(flat > tolerance)) throw parameter_error("Flatness threshold (degrees) must be > 0");
  s.flat_angle = (flat * pi) / 180.0;

  if (!use_meters) dist = dist * y_res;
  if (dist > tolerance &&
      (dist <= s.skip_distance + tolerance ||
       (s.search_distance > tolerance && dist >= s.search_distance - tolerance))) {
    dist = 0.0;
    s.flat_distance_reset = true;
  }
  s.flat_distance = dist;
  s.flat_height = std::tan(s.flat_angle) * s.flat_distance;
  s.comparison_mode = parse_comparison_mode(comparison_mode);
  return s;
}
