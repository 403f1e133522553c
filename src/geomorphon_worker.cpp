// Keep every product and sum rounded on its own, also where a fused
// multiply-add exists, so that the fast kernel can reproduce the bits.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Reference kernel: a direct reading of the geomorphon method (Jasiewicz and
// Stepinski, 2013), one cell and one direction at a time.
#include "geomorphon_worker.h"

#include <algorithm>
#include <cmath>

#include "landform_tables.h"
#include "ternary_codes.h"

namespace {
constexpr double tolerance = 1e-9;
constexpr double half_pi = 1.5707963267948966;
}  // namespace

GeomorphonWorker::GeomorphonWorker(View dem_, View forms_, View ternary_, View positive_,
                                   View negative_, const RunSettings& settings,
                                   double x_res_, double y_res_,
                                   double elevation_threshold_,
                                   const OutputRequest& outputs, double nodata_)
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
      nodata(nodata_) {}

bool GeomorphonWorker::is_missing(double value) const {
  if (std::isnan(nodata)) return std::isnan(value);
  return !std::isnan(value) && std::fabs(value - nodata) < tolerance;
}

void GeomorphonWorker::operator()(std::size_t begin, std::size_t end) {
  std::vector<int> pattern(8, 0);
  const std::int64_t s = skip_cells;
  const std::int64_t rows = nrows;
  const std::int64_t cols = ncols;

  for (std::int64_t r = static_cast<std::int64_t>(begin); r < static_cast<std::int64_t>(end); ++r) {
    for (std::int64_t c = 0; c < cols; ++c) {
      const double z0 = dem(r, c);
      const bool unclassified = is_missing(z0) || r <= s || r >= rows - s - 1 || c <= s ||
                                c >= cols - s - 1;
      if (unclassified) {
        if (forms_type > 0) forms_out(r, c) = nodata;
        if (want_ternary > 0) ternary_out(r, c) = nodata;
        if (want_positive > 0) positive_out(r, c) = nodata;
        if (want_negative > 0) negative_out(r, c) = nodata;
        continue;
      }

      for (int j = 0; j < 8; ++j) pattern[j] = direction_value(r, c, z0, j);

      int positive = 0;
      int negative = 0;
      for (int j = 0; j < 8; ++j) {
        if (pattern[j] == 1) ++positive;
        if (pattern[j] == -1) ++negative;
      }

      if (want_ternary > 0) ternary_out(r, c) = minimize_ternary_code(pattern);
      if (want_positive > 0) positive_out(r, c) = positive;
      if (want_negative > 0) negative_out(r, c) = negative;
      if (forms_type > 0) forms_out(r, c) = form_from_counts(negative, positive, forms_type, G_FL);
    }
  }
}

int GeomorphonWorker::direction_value(std::int64_t r, std::int64_t c, double z0, int j) const {
  const std::int64_t dr = row_offsets[j];
  const std::int64_t dc = col_offsets[j];

  // The adjacent cell decides whether the direction is seen at all, whatever
  // the skip radius.
  const std::int64_t r1 = r + dr;
  const std::int64_t c1 = c + dc;
  if (r1 < 0 || r1 >= nrows || c1 < 0 || c1 >= ncols) return 0;
  if (is_missing(dem(r1, c1))) return 0;
  if (search_cells < skip_cells + 1) return 0;

  double highest = -half_pi;
  double lowest = half_pi;
  double highest_distance = 0.0;
  double highest_dz = 0.0;
  double lowest_distance = 0.0;
  double lowest_dz = 0.0;
  bool taken = false;

  for (std::int64_t k = skip_cells + 1;; ) {
    const double row_shift = static_cast<double>(k * dr) * y_res;
    const double col_shift = static_cast<double>(k * dc) * x_res;
    const double d = std::sqrt(row_shift * row_shift + col_shift * col_shift);
    if (d >= search_distance - tolerance) break;
    const std::int64_t rk = r + k * dr;
    if (rk < 0 || rk >= nrows) break;
    const std::int64_t ck = c + k * dc;
    if (ck < 0 || ck >= ncols) break;
    const double zk = dem(rk, ck);
    if (is_missing(zk)) break;
    if (!(d < tolerance)) {
      const double dz = zk - z0;
      const double angle = std::atan2(dz, d);
      // strict comparisons: among equal angles the nearest step stays
      if (angle > highest) {
        highest = angle;
        highest_distance = d;
        highest_dz = dz;
      }
      if (angle < lowest) {
        lowest = angle;
        lowest_distance = d;
        lowest_dz = dz;
      }
    }
    taken = true;
    ++k;
    if (k > search_cells) break;
  }
  if (!taken) return 0;

  // Beyond the flatness distance the threshold is a fixed height instead of a
  // fixed angle.
  double upper = flat_angle;
  if (flat_distance > tolerance && highest_distance > tolerance &&
      highest_distance > flat_distance) {
    upper = std::atan2(flat_height, highest_distance);
  }
  double lower = flat_angle;
  if (flat_distance > tolerance && lowest_distance > tolerance &&
      lowest_distance > flat_distance) {
    lower = std::atan2(flat_height, lowest_distance);
  }
  const bool above = highest > upper + tolerance;
  const bool below = lowest < -lower - tolerance;

  // magnitude test: +1 high, -1 low, 0 tie
  int magnitude = 0;
  if (std::fabs(highest) > std::fabs(lowest) + tolerance) {
    magnitude = 1;
  } else if (std::fabs(lowest) > std::fabs(highest) + tolerance) {
    magnitude = -1;
  }

  int value = 0;
  if (above || below) {
    if (comparison_mode == CMP_ANGLEV1) {
      value = magnitude;
    } else if (above && !below) {
      value = 1;
    } else if (below && !above) {
      value = -1;
    } else if (magnitude != 0) {
      value = magnitude;
    } else if (comparison_mode == CMP_ANGLEV2_DISTANCE) {
      // a tie of angles goes to the farther of the two steps
      value = lowest_distance > highest_distance + tolerance ? -1 : 1;
    } else {
      value = 1;
    }
  }

  if (elevation_threshold > tolerance) {
    double dz = 0.0;
    double distance = search_distance;
    if (value == 1) {
      dz = highest_dz;
      distance = highest_distance;
    } else if (value == -1) {
      dz = lowest_dz;
      distance = lowest_distance;
    }
    if (distance > tolerance) {
      const double cell = std::min(x_res, y_res);
      const double cells = cell < tolerance ? distance : distance / cell;
      const double t = elevation_threshold * std::max(1.0, cells);
      if (dz > t + tolerance) {
        value = 1;
      } else if (dz < -t - tolerance) {
        value = -1;
      } else {
        value = 0;
      }
    }
  }
  return value;
}
