// The reference kernel: the direction value as the geomorphon method states
// it, over the shared row driver.
#include "exact_arithmetic.h"

#include "geomorphon_worker.h"

#include <algorithm>
#include <cmath>

#include "output_writer.h"
#include "row_driver.h"
#include "ternary_codes.h"

namespace {

// Marches outward from a cell in one direction, step by step, keeps the highest and lowest slope
// angle met, and turns the two into 1, -1 or 0. The row entry points wrap a GeomorphonWorker in a
// kernel struct and hand it to classify_rows, which gets directions through that struct. One march
// serves a single radius and can report the deciding step; a second covers several radii in one
// pass and gives values only. Both feed the same extremes and the same decision function, so a
// change to either of those reaches both.
constexpr double half_pi = 1.5707963267948966;

// The reference kernel as the row driver sees it, at one radius or several.
struct ReferenceKernel {
  static constexpr bool uses_clean_scan = false;
  static constexpr bool has_batches = false;
  static constexpr bool gives_steps = true;
  static constexpr int most_radii = max_radii;
  const GeomorphonWorker& w;
  int radius_count() const { return w.radius_count(); }
  template <bool NodataIsNan>
  void direction_values(const double*, std::int64_t r, std::int64_t c, double z0, int j, bool,
                        int* value) const {
    // The two marches take their limits from different fields: the single one from search_distance
    // and search_cells, the other from radius_distance and radius_cells.
    if (w.radius_count() == 1) {
      value[0] = w.direction_value(r, c, z0, j);
    } else {
      w.direction_values(r, c, z0, j, value);
    }
  }
  template <bool NodataIsNan>
  int direction_step(const double*, std::int64_t r, std::int64_t c, double z0, int j, bool,
                     DecidingStep* step) const {
    return w.direction_step(r, c, z0, j, step);
  }
};

}  // namespace

void GeomorphonWorker::operator()(std::size_t begin, std::size_t end) {
  // the canonical codes are filled before the first one is read, as
  // minimize_ternary_code does
  if (want_ternary > 0 && begin < end && !ternary_codes_ready.load(std::memory_order_acquire)) {
    generate_ternary_codes();
  }
  const OutputWriter out(*this, false);
  const ReferenceKernel kernel{*this};
  const ColumnRange columns{0, ncols, nullptr};
  // A NaN nodata value is never equal to itself, so the choice is made once here as a template
  // argument. The reference marches ignore that argument and ask is_missing themselves.
  if (std::isnan(nodata)) {
    classify_rows<true>(*this, &out, kernel, columns, begin, end);
  } else {
    classify_rows<false>(*this, &out, kernel, columns, begin, end);
  }
}

void reference_rows(const GeomorphonWorker& in, const IntegerOutputs& outputs,
                    std::size_t begin, std::size_t end, const std::atomic<bool>* stop) {
  if (in.want_ternary > 0 && begin < end && !ternary_codes_ready.load(std::memory_order_acquire)) {
    generate_ternary_codes();
  }
  const OutputWriter out(in, outputs);
  const ReferenceKernel kernel{in};
  // The requested columns are clipped to the grid, end exclusive: with 100 columns, a request of
  // -3 to 120 becomes 0 to 100.
  const ColumnRange columns{std::max<std::int64_t>(0, outputs.first_col),
                            std::min<std::int64_t>(in.ncols, outputs.end_col), stop};
  if (std::isnan(in.nodata)) {
    classify_rows<true>(in, &out, kernel, columns, begin, end);
  } else {
    classify_rows<false>(in, &out, kernel, columns, begin, end);
  }
}

namespace {

// The running extremes of the reference march.
struct ReferenceExtremes {
  // Both start at the opposite end of the angle range, so the first ordinary step replaces both.
  double highest = -half_pi;
  double lowest = half_pi;
  double highest_distance = 0.0;
  double highest_dz = 0.0;
  double lowest_distance = 0.0;
  double lowest_dz = 0.0;
  // Kept apart from the angles because a step closer than the tolerance counts as taken without
  // giving an angle.
  bool taken = false;

  void step(double d, double dz) {
    // Steps (10, 1) and (20, 2) have the same angle, so the distance kept is 10.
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
};

// The value of a direction from its extremes, at search distance
// `search_distance`, and the step it rests on (see DecidingStep).
int reference_value(const KernelInput& in, const ReferenceExtremes& e, double search_distance,
                    DecidingStep* step = nullptr) {
  if (step != nullptr) *step = DecidingStep{0.0, search_distance};
  if (!e.taken) return 0;
  const double highest = e.highest;
  const double lowest = e.lowest;
  const double highest_distance = e.highest_distance;
  const double lowest_distance = e.lowest_distance;

  // Beyond the flatness distance the threshold is a fixed height instead of a
  // fixed angle.
  const bool above = highest > in.flat_threshold(highest_distance) + tolerance;
  // Each side is tested against the threshold at its own distance, so the smaller angle can pass
  // while the larger one fails.
  const bool below = lowest < -in.flat_threshold(lowest_distance) - tolerance;

  // magnitude test: +1 high, -1 low, 0 tie
  int magnitude = 0;
  if (std::fabs(highest) > std::fabs(lowest) + tolerance) {
    magnitude = 1;
  } else if (std::fabs(lowest) > std::fabs(highest) + tolerance) {
    magnitude = -1;
  }

  // With highest 0.2, lowest -0.2 and a threshold of 0.1 on both sides, CMP_ANGLEV1 gives 0
  // because the magnitudes tie. CMP_ANGLEV2 gives 1, and CMP_ANGLEV2_DISTANCE gives -1 only if the
  // lowest step is farther by more than the tolerance.
  int value = 0;
  if (above || below) {
    if (in.comparison_mode == CMP_ANGLEV1) {
      value = magnitude;
    } else if (above && !below) {
      value = 1;
    } else if (below && !above) {
      value = -1;
    } else if (magnitude != 0) {
      value = magnitude;
    } else if (in.comparison_mode == CMP_ANGLEV2_DISTANCE) {
      // a tie of angles goes to the farther of the two steps
      value = lowest_distance > highest_distance + tolerance ? -1 : 1;
    } else {
      value = 1;
    }
  }

  // The height test uses the step chosen by angle; a value of 0 enters it with no height
  // difference at the search distance.
  double dz = 0.0;
  double distance = search_distance;
  if (value == 1) {
    dz = e.highest_dz;
    distance = highest_distance;
  } else if (value == -1) {
    dz = e.lowest_dz;
    distance = lowest_distance;
  }
  if (in.elevation_applies(distance)) {
    const double t = in.elevation_limit(distance);
    if (dz > t + tolerance) {
      value = 1;
    } else if (dz < -t - tolerance) {
      value = -1;
    } else {
      value = 0;
    }
  }
  // Runs after the height test, so a value reduced to 0 there keeps the level step set on entry.
  if (step != nullptr) {
    if (value == 1) *step = DecidingStep{e.highest_dz, highest_distance};
    if (value == -1) *step = DecidingStep{e.lowest_dz, lowest_distance};
  }
  return value;
}

}  // namespace

int GeomorphonWorker::direction_value(std::int64_t r, std::int64_t c, double z0, int j) const {
  return direction_step(r, c, z0, j, nullptr);
}

int GeomorphonWorker::direction_step(std::int64_t r, std::int64_t c, double z0, int j,
                                     DecidingStep* step) const {
  // Set before the early returns, so a direction that is not seen still reports a level step.
  if (step != nullptr) *step = DecidingStep{0.0, search_distance};
  const std::int64_t dr = row_offsets[j];
  const std::int64_t dc = col_offsets[j];

  // The adjacent cell decides whether the direction is seen at all, whatever
  // the skip radius.
  const std::int64_t r1 = r + dr;
  const std::int64_t c1 = c + dc;
  if (r1 < 0 || r1 >= nrows || c1 < 0 || c1 >= ncols) return 0;
  if (is_missing(dem(r1, c1))) return 0;
  // The loop compares k with search_cells only after taking a step, so an empty range has to be
  // caught here.
  if (search_cells < skip_cells + 1) return 0;

  ReferenceExtremes e;
  for (std::int64_t k = skip_cells + 1;; ) {
    const double d = step_distance(k, j);
    // A step exactly at the search distance is already outside.
    if (d >= search_distance - tolerance) break;
    const std::int64_t rk = r + k * dr;
    if (rk < 0 || rk >= nrows) break;
    const std::int64_t ck = c + k * dc;
    if (ck < 0 || ck >= ncols) break;
    const double zk = dem(rk, ck);
    // A gap ends the march, but the steps before it still count.
    if (is_missing(zk)) break;
    if (!(d < tolerance)) e.step(d, zk - z0);
    e.taken = true;
    ++k;
    if (k > search_cells) break;
  }
  return reference_value(*this, e, search_distance, step);
}

// The radii must be in ascending order, since the march closes them one after another and never
// goes back.
void GeomorphonWorker::direction_values(std::int64_t r, std::int64_t c, double z0, int j,
                                        int* value) const {
  const int n = radius_count();
  const std::int64_t dr = row_offsets[j];
  const std::int64_t dc = col_offsets[j];
  const std::int64_t r1 = r + dr;
  const std::int64_t c1 = c + dc;
  if (r1 < 0 || r1 >= nrows || c1 < 0 || c1 >= ncols || is_missing(dem(r1, c1))) {
    for (int i = 0; i < n; ++i) value[i] = 0;
    return;
  }

  // One march to the largest radius; each radius takes the extremes of the
  // steps within it, before the first step beyond it.
  ReferenceExtremes e;
  int i = 0;
  for (std::int64_t k = skip_cells + 1; i < n; ++k) {
    const double d = step_distance(k, j);
    // With steps of 10, no skip and radii 30 and 60 not limited by cells, k = 3 closes the first
    // radius with steps 10 and 20, and k = 6 closes the second with 10 to 50. A radius wholly
    // inside the skipped cells closes with nothing taken and gets 0.
    for (; i < n && (d >= radius_distance[i] - tolerance || k > radius_cells[i]); ++i) {
      value[i] = reference_value(*this, e, radius_distance[i]);
    }
    // The inner loop may just have closed the last radius; without this a cell beyond it would be
    // read.
    if (i == n) break;
    const std::int64_t rk = r + k * dr;
    if (rk < 0 || rk >= nrows) break;
    const std::int64_t ck = c + k * dc;
    if (ck < 0 || ck >= ncols) break;
    const double zk = dem(rk, ck);
    if (is_missing(zk)) break;
    if (!(d < tolerance)) e.step(d, zk - z0);
    e.taken = true;
  }
  // Radii still open when the march meets the edge or a gap share the extremes gathered so far.
  for (; i < n; ++i) value[i] = reference_value(*this, e, radius_distance[i]);
}

void reference_radius_rows(const GeomorphonWorker& in, const std::vector<IntegerOutputs>& outputs,
                           std::size_t begin, std::size_t end) {
  if (in.want_ternary > 0 && begin < end && !ternary_codes_ready.load(std::memory_order_acquire)) {
    generate_ternary_codes();
  }
  std::vector<OutputWriter> writers;
  for (const IntegerOutputs& o : outputs) writers.emplace_back(in, o);
  const ReferenceKernel kernel{in};
  // One column range serves all radii, taken from the first entry; the ranges of later entries are
  // not consulted here.
  ColumnRange columns{0, in.ncols, nullptr};
  if (!outputs.empty()) {
    columns.first = std::max<std::int64_t>(0, outputs[0].first_col);
    columns.end = std::min<std::int64_t>(in.ncols, outputs[0].end_col);
  }
  if (std::isnan(in.nodata)) {
    classify_rows<true>(in, writers.data(), kernel, columns, begin, end);
  } else {
    classify_rows<false>(in, writers.data(), kernel, columns, begin, end);
  }
}
