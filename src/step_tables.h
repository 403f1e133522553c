// The per-run tables of the fast kernel: for each direction its steps within
// the search radius and the grid, the inverse distance of each, and the
// thresholds that depend only on the distance of an extreme, from
// KernelInput's step distance, flatness threshold and elevation limit.
#ifndef QUORVALE_STEP_TABLES_H
#define QUORVALE_STEP_TABLES_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel_input.h"

// What the kernel decides from the step distance of an extreme (index 0 of a
// direction's table stands for "no step": distance 0).
struct StepRule {
  double distance;    // the step distance of KernelInput
  double above;       // exact: an extreme is above when its angle > this
  double below;       // exact: an extreme is below when its angle < this
  double above_low;   // slope below this: certainly not above
  double above_high;  // slope above this: certainly above
  double below_low;   // slope below this: certainly below
  double below_high;  // slope above this: certainly not below
  bool elevation_applies;
  double rise;        // elevation threshold: dz > rise gives +1
  double fall;        // dz < fall gives -1
  // The same for an extreme of the given sign, so that it is one test
  // either way: where the threshold does not apply the highest stays +1
  // (-inf, -inf) and the lowest -1 (+inf, +inf).
  double rise_of_highest, fall_of_highest;
  double rise_of_lowest, fall_of_lowest;
};

struct Direction {
  std::int64_t stride;       // element offset of one step in the DEM
  int dr;
  int dc;
  int first;                 // skip_cells + 1
  int first_examined;        // first step whose distance is not below 1e-9
  int last;                  // last step within the search radius and the grid extent
  std::vector<int> radius_last;  // the same for each radius of the run, ascending
  // the steps of each radius beyond those of the one before (of the first:
  // from `first` on) where no edge of the grid is within reach
  std::vector<int> radius_steps;
  bool marchable_by_slopes;  // every step examined, with a safe 1/d
  std::vector<double> inverse_distance;  // per step; NaN where 1/d is not safe
  std::vector<StepRule> rules;           // per step, index 0 = no step
};

struct StepTables {
  Direction dirs[8];
  double tan_tolerance;
  // The decision depends on the distance of an extreme (flatness distance,
  // elevation threshold), so a march must find the step of each extreme.
  bool needs_extreme_steps;
  std::int64_t reach;  // most steps of any direction
  bool all_marchable_by_slopes;
  StepRule plain_rule;  // the rule of every step when no decision depends on its distance
  // Whether the angle thresholds of some step differ from plain_rule's (a
  // flatness distance within reach); else only the height thresholds do.
  bool angle_rules_by_step;
  // The quick decisions of the batches of several radii (radius_batch_march.h):
  // whether plain_rule is one they hold for (no decision depends on the
  // distance of an extreme, and the thresholds of the lowest are those of
  // the highest negated), and the floats that QuickFloatDecision compares
  // with: at most above_low, at least above_high, and its bound of M - |N|.
  bool quick_radius_rule;
  float quick_above_low, quick_above_high, quick_far;
  std::int64_t batch_first_row;  // the rows that batches may take
  std::int64_t batch_last_row;
  std::int64_t nrows;
  std::int64_t ncols;
  int radius_count;

  explicit StepTables(const KernelInput& in);

  // The last step of a march from column c that stays within the first and
  // last columns (the rows are the caller's to bound).
  int last_in_columns(const Direction& dir, std::int64_t c) const {
    std::int64_t room = dir.last;
    if (dir.dc < 0) room = std::min<std::int64_t>(room, c);
    if (dir.dc > 0) room = std::min<std::int64_t>(room, ncols - 1 - c);
    return static_cast<int>(room);
  }
  // `last`, the last step of a march within the columns, held within the
  // first and last rows for a march from row r.
  int last_in_rows(const Direction& dir, std::int64_t r, int last) const {
    std::int64_t room = last;
    if (dir.dr < 0) room = std::min<std::int64_t>(room, r);
    if (dir.dr > 0) room = std::min<std::int64_t>(room, nrows - 1 - r);
    return static_cast<int>(room);
  }
};

#endif
