// The kernel input, and the step distance, flatness threshold and elevation
// limit that both kernels take from it.
#include "exact_arithmetic.h"

#include "kernel_input.h"

#include <algorithm>
#include <cmath>

// Members are initialised in the order of their declaration, so map_axes must stay declared after
// row_offsets and col_offsets, which direction_axes reads. The parentheses in radius_cells(1, n)
// make one element of value n; braces would make two elements.
KernelInput::KernelInput(View dem_, View forms_, View ternary_, View positive_, View negative_,
                         const RunSettings& settings, double x_res_, double y_res_,
                         double elevation_threshold_, const OutputRequest& outputs,
                         double nodata_)
    : dem(dem_),
      forms_out(forms_),
      ternary_out(ternary_),
      positive_out(positive_),
      negative_out(negative_),
      nrows(static_cast<int>(dem_.nrow())),
      ncols(static_cast<int>(dem_.ncol())),
      x_res(x_res_),
      y_res(y_res_),
      search_cells(settings.search_cells),
      search_distance(settings.search_distance),
      skip_cells(settings.skip_cells),
      flat_angle(settings.flat_angle),
      flat_distance(settings.flat_distance),
      flat_height(settings.flat_height),
      elevation_threshold(elevation_threshold_),
      comparison_mode(settings.comparison_mode),
      forms_type(outputs.forms_type),
      want_ternary(outputs.want_ternary),
      want_positive(outputs.want_positive),
      want_negative(outputs.want_negative),
      nodata(nodata_),
      radius_cells(1, settings.search_cells),
      radius_distance(1, settings.search_distance),
      map_axes(direction_axes(row_offsets, col_offsets, x_res_, y_res_)) {}

void KernelInput::set_radii(const std::vector<RunSettings>& per_radius) {
  // An empty list keeps the single radius set by the constructor.
  if (per_radius.empty()) return;
  radius_cells.clear();
  radius_distance.clear();
  for (const RunSettings& s : per_radius) {
    radius_cells.push_back(s.search_cells);
    radius_distance.push_back(s.search_distance);
  }
  // Takes the last radius as the largest without checking, so the order matters: 10, 20 and 40
  // cells leave search_cells at 40.
  search_cells = radius_cells.back();
  search_distance = radius_distance.back();
}

bool KernelInput::is_missing(double value) const {
  // NaN needs its own branch, since a difference from NaN is NaN and never compares below
  // tolerance.
  if (std::isnan(nodata)) return std::isnan(value);
  return !std::isnan(value) && std::fabs(value - nodata) < tolerance;
}

// For k = 2 and j = 0 with x_res 3 and y_res 4, the shifts are -8 and 6 and the distance is 10.
double KernelInput::step_distance(std::int64_t k, int j) const {
  const double row_shift = static_cast<double>(k * row_offsets[j]) * y_res;
  const double col_shift = static_cast<double>(k * col_offsets[j]) * x_res;
  return std::sqrt(row_shift * row_shift + col_shift * col_shift);
}

double KernelInput::flat_threshold(double d) const {
  // A distance equal to flat_distance still gets flat_angle. Beyond it the angle, in radians,
  // shrinks with distance: a flat_height of 1 gives about 0.01 at 100 and 0.005 at 200.
  if (flat_distance > tolerance && d > tolerance && d > flat_distance) {
    return std::atan2(flat_height, d);
  }
  return flat_angle;
}

bool KernelInput::elevation_applies(double d) const {
  return elevation_threshold > tolerance && d > tolerance;
}

double KernelInput::elevation_limit(double d) const {
  const double cell = std::min(x_res, y_res);
  // With resolutions 10 and 20 and a threshold of 2, d = 50 is 5 cells and the limit 10, while d =
  // 5 is raised to one cell and gives 2. A cell size below tolerance skips the division.
  const double cells = cell < tolerance ? d : d / cell;
  return elevation_threshold * std::max(1.0, cells);
}
