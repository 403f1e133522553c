// The fast kernel as the row driver sees it, and the one dispatch on the
// comparison mode.
#include "exact_arithmetic.h"

#include "geomorphon_fast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "batch_march.h"
#include "clean_march.h"
#include "exact_march.h"
#include "lane_paths.h"
#include "row_driver.h"
#include "ternary_codes.h"

// the batch at several radii on pairs of lanes
#include "radius_batch_march.h"

namespace {

// The fast kernel as the row driver sees it, for one comparison mode: the
// clean march where the reach is clean, the batched march for runs of rows,
// and the exact march for everything else.
template <int Mode>
struct FastKernel {
  static constexpr bool uses_clean_scan = true;
  static constexpr bool gives_steps = true;
  static constexpr bool has_batches = true;
  static constexpr int most_radii = 1;
  // (the codes and counts of a batch on the wide paths come with its values)
  static constexpr bool counts_batches = true;
  const StepTables& tables;
  double nodata;
  bool by_height;  // an elevation threshold applies
  LanePath lanes;  // the width of the batched march
  double search_distance;  // where a level direction's deciding point lies

  std::int64_t reach() const { return tables.reach; }
  int radius_count() const { return 1; }
  bool batches() const { return tables.all_marchable_by_slopes; }
  std::int64_t batch_first_row() const { return tables.batch_first_row; }
  std::int64_t batch_last_row() const { return tables.batch_last_row; }

  // (on pairs the driver looks for undecided lanes itself)
  bool batch_values(const double* centre, std::int64_t r, std::int64_t c,
                    int (&radius_value)[1][8][batch], BatchCounts (&counts)[1]) const {
    int (&value)[8][batch] = radius_value[0];
#if QUORVALE_WIDE_LANES
    if (lanes == LanePath::avx512) {
      return avx512_batch_values<Mode>(tables, centre, r, c, by_height, value, counts[0]);
    }
    if (lanes == LanePath::avx2) {
      return avx2_batch_values<Mode>(tables, centre, r, c, by_height, value, counts[0]);
    }
#endif
    if (tables.needs_extreme_steps) {
      batch_with_extreme_steps<Mode>(tables, centre, c, by_height, value);
    } else {
      plain_batch<Mode>(tables, centre, r, c, value);
    }
    counts[0] = batch_counts(value);
    return true;
  }

  // Batches with the steps of the values, for the geometry outputs: on the
  // wide lanes the rows of the plain batches where no decision depends on the
  // distance of an extreme, else rows whose marches no top or bottom row cuts
  // short.
  bool steps_at_every_row() const {
    return lanes != LanePath::pairs && !tables.needs_extreme_steps;
  }
  std::int64_t step_batch_first_row() const {
    if (steps_at_every_row()) return tables.batch_first_row;
    return std::max<std::int64_t>(tables.batch_first_row, tables.reach);
  }
  std::int64_t step_batch_last_row() const {
    if (steps_at_every_row()) return tables.batch_last_row;
    return std::min<std::int64_t>(tables.batch_last_row, tables.nrows - 1 - tables.reach);
  }
  void batch_steps(const double* centre, std::int64_t r, std::int64_t c, int (&value)[8][batch],
                   double (&dz)[8][batch], double (&d)[8][batch]) const {
#if QUORVALE_WIDE_LANES
    if (lanes == LanePath::avx512) {
      avx512_batch_steps<Mode>(tables, centre, r, c, by_height, search_distance, value, dz, d);
      return;
    }
    if (lanes == LanePath::avx2) {
      avx2_batch_steps<Mode>(tables, centre, r, c, by_height, search_distance, value, dz, d);
      return;
    }
#else
    static_cast<void>(r);
#endif
    int k[8][batch];
    batch_with_extreme_steps<Mode>(tables, centre, c, by_height, value, k);
    for (int j = 0; j < 8; ++j) {
      const Direction& dir = tables.dirs[j];
      for (int i = 0; i < batch; ++i) {
        if (value[j][i] == 1 || value[j][i] == -1) {
          dz[j][i] = centre[i + k[j][i] * dir.stride] - centre[i];
          d[j][i] = dir.rules[k[j][i]].distance;
        } else {
          dz[j][i] = 0.0;
          d[j][i] = search_distance;
        }
      }
    }
  }

  template <bool NodataIsNan>
  void direction_values(const double* centre, std::int64_t r, std::int64_t c, double z0, int j,
                        bool clean, int* value) const {
    value[0] = direction_value<NodataIsNan>(centre, r, c, z0, j, clean);
  }

  template <bool NodataIsNan>
  int direction_value(const double* centre, std::int64_t r, std::int64_t c, double z0, int j,
                      bool clean) const {
    const Direction& dir = tables.dirs[j];
    const int last = tables.last_in_rows(dir, r, tables.last_in_columns(dir, c));
    if (clean && dir.marchable_by_slopes) {
      if (last < dir.first) return 0;  // nothing to take
      const int v = tables.needs_extreme_steps
                        ? clean_march<Mode, true>(tables, centre, z0, dir, last, by_height)
                        : clean_march<Mode, false>(tables, centre, z0, dir, last, by_height);
      if (v != undecided) return v;
    }
    return exact_march<NodataIsNan, Mode>(tables, centre, z0, dir, last, nodata, by_height);
  }

  // direction_value and the step that the value rests on.
  template <bool NodataIsNan>
  int direction_step(const double* centre, std::int64_t r, std::int64_t c, double z0, int j,
                     bool clean, DecidingStep* step) const {
    *step = DecidingStep{0.0, search_distance};
    const Direction& dir = tables.dirs[j];
    const int last = tables.last_in_rows(dir, r, tables.last_in_columns(dir, c));
    if (clean && dir.marchable_by_slopes) {
      if (last < dir.first) return 0;
      int k = 0;
      const int v =
          tables.needs_extreme_steps
              ? clean_march<Mode, true, true>(tables, centre, z0, dir, last, by_height, &k)
              : clean_march<Mode, false, true>(tables, centre, z0, dir, last, by_height, &k);
      if (v != undecided) {
        if (v != 0) *step = DecidingStep{centre[k * dir.stride] - z0, dir.rules[k].distance};
        return v;
      }
    }
    return exact_march<NodataIsNan, Mode>(tables, centre, z0, dir, last, nodata, by_height, step);
  }
};

// The fast kernel at several radii: the same marches, each to the largest
// radius, with the value at every radius taken on the way.
template <int Mode>
struct FastRadiusKernel {
  static constexpr bool uses_clean_scan = true;
  static constexpr bool has_batches = true;
  static constexpr bool gives_steps = false;
  static constexpr int most_radii = max_radii;
  const StepTables& tables;
  double nodata;
  bool by_height;
  LanePath lanes;  // the width of the batched march
  bool codes;      // the ternary code is asked for: batches add up the codes too

  std::int64_t reach() const { return tables.reach; }
  int radius_count() const { return tables.radius_count; }
  bool batches() const { return tables.all_marchable_by_slopes; }
  // every row inside the border: radius batches go on lane by lane where
  // marches leave the grid
  std::int64_t batch_first_row() const { return tables.dirs[0].first; }
  std::int64_t batch_last_row() const { return tables.nrows - 1 - tables.dirs[0].first; }
  // (with the counts of every radius, and the codes when asked for)
  static constexpr bool counts_batches = true;
  bool batch_values(const double* centre, std::int64_t r, std::int64_t c,
                    int (&value)[max_radii][8][batch], BatchCounts (&counts)[max_radii]) const {
    const int n = tables.radius_count;
#if QUORVALE_WIDE_LANES
    if (lanes == LanePath::avx512) {
      return avx512_radius_batch_values<Mode>(tables, centre, r, c, by_height, codes, n, value, counts);
    }
    if (lanes == LanePath::avx2) {
      return avx2_radius_batch_values<Mode>(tables, centre, r, c, by_height, codes, n, value, counts);
    }
#endif
    return radius_batch_on_lanes<Mode, f64x2>(tables, centre, r, c, by_height, codes, n, value, counts);
  }

  template <bool NodataIsNan>
  void direction_values(const double* centre, std::int64_t r, std::int64_t c, double z0, int j,
                        bool clean, int* value) const {
    const Direction& dir = tables.dirs[j];
    const int n = tables.radius_count;
    const int all = tables.last_in_rows(dir, r, tables.last_in_columns(dir, c));
    int last[max_radii];
    for (int i = 0; i < n; ++i) last[i] = std::min(dir.radius_last[i], all);
    if (clean && dir.marchable_by_slopes) {
      if (tables.needs_extreme_steps) {
        clean_march_radii<Mode, true>(tables, centre, z0, dir, last, n, by_height, value);
      } else {
        clean_march_radii<Mode, false>(tables, centre, z0, dir, last, n, by_height, value);
      }
      bool decided = true;
      for (int i = 0; i < n; ++i) decided = decided && value[i] != undecided;
      if (decided) return;
      // the rare cell whose slopes cannot decide some radius: the general march
      int exact[max_radii];
      exact_march_radii<NodataIsNan, Mode>(tables, centre, z0, dir, last, n, nodata, by_height,
                                           exact);
      for (int i = 0; i < n; ++i) {
        if (value[i] == undecided) value[i] = exact[i];
      }
      return;
    }
    exact_march_radii<NodataIsNan, Mode>(tables, centre, z0, dir, last, n, nodata, by_height,
                                         value);
  }
};

template <int Mode>
void classify_radii(const KernelInput& in, const StepTables& tables,
                    const std::vector<OutputWriter>& writers, const ColumnRange& columns,
                    LanePath lanes, std::size_t begin, std::size_t end) {
  const FastRadiusKernel<Mode> kernel{tables, in.nodata, in.elevation_threshold > tolerance,
                                      lanes, in.want_ternary > 0};
  if (std::isnan(in.nodata)) {
    classify_rows<true>(in, writers.data(), kernel, columns, begin, end);
  } else {
    classify_rows<false>(in, writers.data(), kernel, columns, begin, end);
  }
}

template <int Mode>
void classify(const KernelInput& in, const StepTables& tables, const OutputWriter& out,
              const ColumnRange& columns, LanePath lanes, std::size_t begin, std::size_t end) {
  const FastKernel<Mode> kernel{tables, in.nodata, in.elevation_threshold > tolerance, lanes,
                                in.search_distance};
  if (std::isnan(in.nodata)) {
    classify_rows<true>(in, &out, kernel, columns, begin, end);
  } else {
    classify_rows<false>(in, &out, kernel, columns, begin, end);
  }
}

// The lanes of the geometry outputs of batches, those of the march.
GeometryOfBatch geometry_lanes_of(LanePath lanes) {
#if QUORVALE_WIDE_LANES
  if (lanes == LanePath::avx512) return avx512_geometry_of_batch;
  if (lanes == LanePath::avx2) return avx2_geometry_of_batch;
#endif
  static_cast<void>(lanes);
  return pair_geometry_of_batch;
}

const KernelInput& with_codes(const KernelInput& input) {
  if (input.want_ternary > 0) generate_ternary_codes();
  return input;
}

}  // namespace

FastGeomorphonWorker::FastGeomorphonWorker(const KernelInput& input)
    : in_(with_codes(input)), tables_(input), out_(input, true), columns_{0, input.ncols, nullptr},
      lanes_(active_lane_path()) {}

FastGeomorphonWorker::FastGeomorphonWorker(const KernelInput& input,
                                           const IntegerOutputs& outputs)
    : in_(with_codes(input)),
      tables_(input),
      out_(input, outputs),
      columns_{std::max<std::int64_t>(0, outputs.first_col),
               std::min<std::int64_t>(input.ncols, outputs.end_col), nullptr},
      lanes_(active_lane_path()) {
  out_.use_geometry_lanes(geometry_lanes_of(lanes_));
}

FastGeomorphonWorker::FastGeomorphonWorker(const KernelInput& input,
                                           const std::vector<IntegerOutputs>& per_radius)
    : in_(with_codes(input)),
      tables_(input),
      out_(input, per_radius.at(0)),
      columns_{std::max<std::int64_t>(0, per_radius[0].first_col),
               std::min<std::int64_t>(input.ncols, per_radius[0].end_col), nullptr},
      lanes_(active_lane_path()) {
  if (per_radius.size() > 1) {
    for (const IntegerOutputs& o : per_radius) radius_out_.emplace_back(input, o);
  }
}

void FastGeomorphonWorker::operator()(std::size_t begin, std::size_t end) {
  if (!radius_out_.empty()) {
    switch (in_.comparison_mode) {
      case CMP_ANGLEV1:
        classify_radii<CMP_ANGLEV1>(in_, tables_, radius_out_, columns_, lanes_, begin, end);
        break;
      case CMP_ANGLEV2:
        classify_radii<CMP_ANGLEV2>(in_, tables_, radius_out_, columns_, lanes_, begin, end);
        break;
      default:
        classify_radii<CMP_ANGLEV2_DISTANCE>(in_, tables_, radius_out_, columns_, lanes_, begin, end);
        break;
    }
    return;
  }
  // the one dispatch on the comparison mode
  switch (in_.comparison_mode) {
    case CMP_ANGLEV1: classify<CMP_ANGLEV1>(in_, tables_, out_, columns_, lanes_, begin, end); break;
    case CMP_ANGLEV2: classify<CMP_ANGLEV2>(in_, tables_, out_, columns_, lanes_, begin, end); break;
    default: classify<CMP_ANGLEV2_DISTANCE>(in_, tables_, out_, columns_, lanes_, begin, end); break;
  }
}
