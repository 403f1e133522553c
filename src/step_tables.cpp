// The per-run tables of the fast kernel, built once per call from the kernel
// input.
#include "exact_arithmetic.h"

#include "step_tables.h"

#include <cmath>
#include <limits>

#include "slope_decision.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Slopes around tan(angle) outside which `slope vs angle` is decided.
void slope_band(double angle, double& low, double& high) {
  if (std::fabs(angle) <= steepest_angle) {
    const double s = std::tan(angle);
    low = s - band(s);
    high = s + band(s);
  } else {
    low = -inf;
    high = inf;
  }
}

StepRule rule_for(const KernelInput& in, double d) {
  StepRule rule;
  rule.distance = d;
  const double threshold = in.flat_threshold(d);
  rule.above = threshold + tolerance;
  rule.below = -threshold - tolerance;
  slope_band(rule.above, rule.above_low, rule.above_high);
  slope_band(rule.below, rule.below_low, rule.below_high);
  rule.elevation_applies = in.elevation_applies(d);
  const double t = in.elevation_limit(d);
  rule.rise = t + tolerance;
  rule.fall = -t - tolerance;
  rule.rise_of_highest = rule.elevation_applies ? rule.rise : -inf;
  rule.fall_of_highest = rule.elevation_applies ? rule.fall : -inf;
  rule.rise_of_lowest = rule.elevation_applies ? rule.rise : inf;
  rule.fall_of_lowest = rule.elevation_applies ? rule.fall : inf;
  return rule;
}

// The nearest float at most x, and at least x (x a double, NaN aside).
float float_at_most(double x) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (!(x < largest)) return x == inf ? std::numeric_limits<float>::infinity() : largest;
  if (!(x > -largest)) return -std::numeric_limits<float>::infinity();
  const float f = static_cast<float>(x);
  return static_cast<double>(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}
float float_at_least(double x) { return -float_at_most(-x); }

}  // namespace

StepTables::StepTables(const KernelInput& in)
    : tan_tolerance(std::tan(tolerance)),
      needs_extreme_steps(in.flat_distance > tolerance || in.elevation_threshold > tolerance),
      reach(0),
      all_marchable_by_slopes(true),
      plain_rule(rule_for(in, 1.0)),  // any distance, when none matters
      angle_rules_by_step(false),
      nrows(in.nrows),
      ncols(in.ncols),
      radius_count(in.radius_count()) {
  for (int j = 0; j < 8; ++j) {
    Direction& dir = dirs[j];
    dir.dr = in.row_offsets[j];
    dir.dc = in.col_offsets[j];
    dir.stride = static_cast<std::int64_t>(dir.dc) * in.nrows + dir.dr;
    dir.first = in.skip_cells + 1;
    // No step beyond this lies in the grid, whatever the cell.
    std::int64_t extent = std::numeric_limits<int>::max();
    if (dir.dr != 0) extent = std::min<std::int64_t>(extent, in.nrows - 1);
    if (dir.dc != 0) extent = std::min<std::int64_t>(extent, in.ncols - 1);

    dir.rules.assign(1, rule_for(in, 0.0));
    dir.inverse_distance.assign(1, not_a_number);
    dir.last = dir.first - 1;
    dir.radius_last.assign(in.radius_cells.size(), dir.first - 1);
    dir.first_examined = -1;
    for (std::int64_t k = dir.first; k <= in.search_cells && k <= extent; ++k) {
      const double d = in.step_distance(k, j);
      if (d >= in.search_distance - tolerance) break;
      // steps before `first` are never read; they only keep indices aligned
      while (static_cast<std::int64_t>(dir.rules.size()) < k) {
        dir.rules.push_back(rule_for(in, 0.0));
        dir.inverse_distance.push_back(not_a_number);
      }
      dir.rules.push_back(rule_for(in, d));
      // not_a_number sends every step to the exact march where 1/d might over- or underflow
      dir.inverse_distance.push_back(d >= 1e-150 && d <= 1e150 ? 1.0 / d : not_a_number);
      dir.last = static_cast<int>(k);
      for (std::size_t i = 0; i < in.radius_cells.size(); ++i) {
        if (k <= in.radius_cells[i] && d < in.radius_distance[i] - tolerance) {
          dir.radius_last[i] = static_cast<int>(k);
        }
      }
      if (dir.first_examined < 0 && !(d < tolerance)) dir.first_examined = static_cast<int>(k);
    }
    dir.radius_steps.assign(in.radius_cells.size(), 0);
    for (std::size_t i = 0; i < in.radius_cells.size(); ++i) {
      dir.radius_steps[i] = dir.radius_last[i] - (i == 0 ? dir.first - 1 : dir.radius_last[i - 1]);
    }
    if (dir.first_examined < 0) dir.first_examined = dir.last + 1;
    dir.marchable_by_slopes = dir.first_examined == dir.first;
    for (int k = dir.first; k <= dir.last; ++k) {
      dir.marchable_by_slopes = dir.marchable_by_slopes && !std::isnan(dir.inverse_distance[k]);
    }
    for (int k = dir.first; k <= dir.last; ++k) {
      const StepRule& rule = dir.rules[k];
      angle_rules_by_step = angle_rules_by_step || rule.above_high != plain_rule.above_high ||
                            rule.above_low != plain_rule.above_low ||
                            rule.below_low != plain_rule.below_low ||
                            rule.below_high != plain_rule.below_high;
    }
    reach = std::max<std::int64_t>(reach, dir.last);
    all_marchable_by_slopes = all_marchable_by_slopes && dir.marchable_by_slopes;
  }
  // The bounds of QuickFloatDecision (radius_batch_march.h tells why): the
  // slopes of a batch whose quick decisions are kept are at most `bound`.
  const StepRule& rule = plain_rule;
  quick_radius_rule = !needs_extreme_steps && rule.below_low == -rule.above_high &&
                      rule.below_high == -rule.above_low && rule.above_low < rule.above_high;
  const double bound = std::max(steepest_slope, rule.above_high);
  quick_above_low = float_at_most(rule.above_low);
  quick_above_high = float_at_least(rule.above_high);
  quick_far = float_at_least(
      (2.0 * widest_magnitude_threshold(tan_tolerance) + 0x1p-22 * bound + 1e-30) *
      (1.0 + 0x1p-20));
  // Plain batches end each lane's march at its own last row, so they take
  // every row inside the border; batches that find the steps of their
  // extremes need rows that no march can take past the top or bottom row.
  batch_first_row = in.skip_cells + 1;
  batch_last_row = static_cast<std::int64_t>(in.nrows) - in.skip_cells - 2;
  if (needs_extreme_steps) {
    batch_first_row = std::max<std::int64_t>(batch_first_row, reach);
    batch_last_row = std::min<std::int64_t>(batch_last_row, in.nrows - 1 - reach);
  }
}
