// What both kernels take: views of the DEM and of the four outputs, the
// converted run settings, the outputs asked for, and the step geometry of the
// eight directions. The step distance, the flatness threshold and the
// elevation limit are computed here alone, so that the kernels agree on them.
#ifndef QUORVALE_KERNEL_INPUT_H
#define QUORVALE_KERNEL_INPUT_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry_outputs.h"
#include "matrix_view.h"
#include "run_setup.h"

// The most search radii of one run.
inline constexpr int max_radii = 16;

// What a run asks for beyond the DEM and the derived settings.
struct OutputRequest {
  int forms_type = 10;    // > 0: write forms, with this table selector
  int want_ternary = 0;   // > 0: write the canonical ternary code
  int want_positive = 0;  // > 0: write the number of +1 directions
  int want_negative = 0;  // > 0: write the number of -1 directions
};

struct KernelInput {
  using View = MatrixView;

  View dem;
  View forms_out;
  View ternary_out;
  View positive_out;
  View negative_out;
  int nrows;
  int ncols;
  double x_res;
  double y_res;
  int search_cells;
  double search_distance;
  int skip_cells;
  double flat_angle;
  double flat_distance;
  double flat_height;
  double elevation_threshold;
  int comparison_mode;
  int forms_type;
  int want_ternary;
  int want_positive;
  int want_negative;
  double nodata;
  // The search radii of a run that classifies at several at once, in
  // ascending order: their step counts and distances. One radius (the default)
  // is search_cells and search_distance; with several, those are the largest.
  std::vector<int> radius_cells;
  std::vector<double> radius_distance;
  // Direction j steps row_offsets[j] rows and col_offsets[j] columns: north-east
  // first, then counter-clockwise when row 0 is the northern edge.
  int row_offsets[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  int col_offsets[8] = {1, 0, -1, -1, -1, 0, 1, 1};
  // The unit vectors of the directions in map coordinates (x east, y north),
  // for the geometry outputs: those of the offsets and resolutions above,
  // unless the caller classifies a transposed matrix and sets them itself.
  DirectionAxes map_axes;

  KernelInput(View dem, View forms_out, View ternary_out, View positive_out, View negative_out,
              const RunSettings& settings, double x_res, double y_res,
              double elevation_threshold, const OutputRequest& outputs, double nodata);

  // Classifies at the radii of `per_radius` (ascending search radii whose
  // other settings are those of this input) in one march per direction.
  void set_radii(const std::vector<RunSettings>& per_radius);
  int radius_count() const { return static_cast<int>(radius_cells.size()); }

  bool is_missing(double value) const;

  // The planimetric distance of step k of direction j: row steps scaled by
  // y_res, column steps by x_res.
  double step_distance(std::int64_t k, int j) const;
  // The flatness angle that an extreme at distance d is held against: a fixed
  // angle, or beyond the flatness distance the angle of the fixed height.
  double flat_threshold(double d) const;
  // Whether the elevation threshold judges an extreme at distance d, and the
  // height difference that it must clear there.
  bool elevation_applies(double d) const;
  double elevation_limit(double d) const;
};

// KernelInput::is_missing with the kind of nodata fixed: NaN, or a number
// (which a NaN height is not).
template <bool NodataIsNan>
bool is_missing_height(double v, double nodata) {
  if (NodataIsNan) return std::isnan(v);
  return std::fabs(v - nodata) < tolerance;
}

#endif
