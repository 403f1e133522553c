// The one row driver of both kernels, at one search radius or several. It
// owns what they share: the border and missing centres, the scan for clean
// surroundings, the eight direction values to a pattern code and counts per
// radius, and one output writer per radius. A kernel supplies only how the
// values of a direction are found, at every radius of its run in one march:
//
//   static constexpr bool uses_clean_scan, has_batches;
//   static constexpr int most_radii;  // 1, or max_radii for a run of several
//   int radius_count() const;         // 1 to most_radii
//   template <bool NodataIsNan>
//   void direction_values(const double* centre, std::int64_t r, std::int64_t c,
//                         double z0, int j, bool clean, int* value) const;  // per radius
//   // with uses_clean_scan: std::int64_t reach() const (most steps of any direction)
//   // with gives_steps (for the geometry outputs, at one radius): the value of
//   //   a direction and the step it rests on,
//   //   int direction_step(const double* centre, std::int64_t r, std::int64_t c,
//   //                      double z0, int j, bool clean, DecidingStep* step) const
//   //   and with has_batches: step_batch_first_row(), step_batch_last_row(),
//   //   void batch_steps(const double* centre, std::int64_t r, std::int64_t c,
//   //                    int (&value)[8][batch], double (&dz)[8][batch],
//   //                    double (&d)[8][batch]) const  (the deciding steps' dz and distances)
//   // with has_batches: bool batches() const, batch_first_row(), batch_last_row(),
//   //   bool batch_values(const double* centre, std::int64_t r, std::int64_t c,
//   //                     int (&value)[most_radii][8][batch]) const
//   //   (per radius, `undecided` allowed; false: no value is `undecided`)
//   // static constexpr bool counts_batches: batch_values takes a further
//   //   BatchCounts (&counts)[most_radii] and gives there the codes and counts
//   //   of each radius's values as batch_counts would (used only when no
//   //   value is `undecided`)
//
// The values of a cell at one radius add up to a CellCounts, those of a
// batch to a BatchCounts, which the radius's writer takes.
//
// Cells are visited column by column within blocks of rows: consecutive rows
// of a column are neighbours in memory, and a block with its halo stays in
// cache.
#ifndef QUORVALE_ROW_DRIVER_H
#define QUORVALE_ROW_DRIVER_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_input.h"
#include "output_writer.h"
#include "slope_decision.h"
#include "vector_lanes.h"

inline constexpr std::int64_t row_block = 256;

// Whether any of the n heights from p is missing, NaN or infinite. Two at a
// time: v - v is NaN exactly for a NaN or infinite v, and a NaN stays in a sum.
template <bool NodataIsNan>
bool any_missing_or_nonfinite(const double* p, std::int64_t n, double nodata) {
  f64x2 sum = splat(0.0);
  f64x2 found = splat(0.0);  // a mask: a missing value was seen
  std::int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    const f64x2 v = load2(p + i);
    sum += v - v;
    if (!NodataIsNan) found = any(found, less(magnitude(v - splat(nodata)), splat(tolerance)));
  }
  bool unusable = std::isnan(sum[0] + sum[1]) || either(found);
  for (; i < n; ++i) unusable |= !std::isfinite(p[i]) || is_missing_height<NodataIsNan>(p[i], nodata);
  return unusable;
}

// The values of the 8 directions of a batch at every radius to their codes
// and counts, and these to the outputs (radius i to out[i]); a lane left
// undecided at some radius (`maybe_undecided`: there may be one) takes the
// kernel's general way first (`clean` false), one march for all radii. The
// lanes are looked at and added up four at a time.
// With `counts` (the kernel's, for values none of which is `undecided`) the
// codes and counts are not added up again.
template <bool NodataIsNan, class Kernel, int MostRadii>
void finish_batch(const Kernel& kernel, const OutputWriter* out, int n, const double* dem,
                  const double* centre, std::int64_t r, std::int64_t c,
                  int (&value)[MostRadii][8][batch], bool maybe_undecided,
                  const BatchCounts* counts = nullptr) {
  i32x4 undecided_lanes = {0, 0, 0, 0};
  const i32x4 undecided_value = {undecided, undecided, undecided, undecided};
  for (int k = 0; maybe_undecided && k < n; ++k) {
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < batch; i += 4) {
        i32x4 v;
        std::memcpy(&v, value[k][j] + i, sizeof v);
        undecided_lanes |= v == undecided_value;
      }
    }
  }
  if ((undecided_lanes[0] | undecided_lanes[1] | undecided_lanes[2] | undecided_lanes[3]) != 0) {
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < batch; ++i) {
        bool undecided_lane = false;
        for (int k = 0; k < n; ++k) undecided_lane |= value[k][j][i] == undecided;
        if (!undecided_lane) continue;
        int v[MostRadii];
        kernel.template direction_values<NodataIsNan>(centre + i, r + i, c, centre[i], j, false, v);
        for (int k = 0; k < n; ++k) {
          if (value[k][j][i] == undecided) value[k][j][i] = v[k];
        }
      }
    }
    counts = nullptr;
  }
  // (the kernel's counts by reference: a conditional expression would copy them)
  if (counts != nullptr) {
    for (int k = 0; k < n; ++k) out[k].write_batch(centre - dem, counts[k]);
  } else {
    for (int k = 0; k < n; ++k) out[k].write_batch(centre - dem, batch_counts(value[k]));
  }
}

// finish_batch with the geometry outputs: the undecided lanes take the
// kernel's general way with their steps.
template <bool NodataIsNan, class Kernel>
void finish_step_batch(const Kernel& kernel, const OutputWriter& out, const double* dem,
                       const double* centre, std::int64_t r, std::int64_t c,
                       int (&value)[8][batch], double (&dz)[8][batch],
                       double (&d)[8][batch]) {
  // the lanes looked at four at a time, as in finish_batch
  i32x4 undecided_lanes = {0, 0, 0, 0};
  const i32x4 undecided_value = {undecided, undecided, undecided, undecided};
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < batch; i += 4) {
      i32x4 v;
      std::memcpy(&v, value[j] + i, sizeof v);
      undecided_lanes |= v == undecided_value;
    }
  }
  const bool any_undecided =
      (undecided_lanes[0] | undecided_lanes[1] | undecided_lanes[2] | undecided_lanes[3]) != 0;
  for (int j = 0; any_undecided && j < 8; ++j) {
    for (int i = 0; i < batch; ++i) {
      if (value[j][i] == undecided) {
        DecidingStep step;
        value[j][i] = kernel.template direction_step<NodataIsNan>(centre + i, r + i, c, centre[i],
                                                                  j, false, &step);
        dz[j][i] = step.dz;
        d[j][i] = step.distance;
      }
    }
  }
  out.write_batch(centre - dem, batch_counts(value));
  out.write_geometry_batch(centre - dem, dz, d);
}

// The columns that a run classifies, and a flag that stops it: when it
// becomes true the rows are left unfinished, at the next column.
struct ColumnRange {
  std::int64_t first = 0;
  std::int64_t end = 0;
  const std::atomic<bool>* stop = nullptr;
};

// Classifies rows [begin, end) of `in` with `kernel`, in the columns of
// `columns`, at every radius of the kernel's run: radius i goes to out[i].
// Every cell of those columns gets a result or the fill of an unclassified
// cell (see OutputWriter).
template <bool NodataIsNan, class Kernel>
void classify_rows(const KernelInput& in, const OutputWriter* out, const Kernel& kernel,
                   const ColumnRange& columns, std::size_t begin, std::size_t end) {
  if (begin >= end || in.ncols <= 0) return;
  constexpr int most_radii = Kernel::most_radii;
  static_assert(most_radii >= 1 && most_radii <= max_radii, "1 to max_radii radii");
  const int n = most_radii == 1 ? 1 : kernel.radius_count();
  // the geometry outputs come with one radius
  const bool geometry = n == 1 && out[0].geometry();
  const std::int64_t rows = in.nrows;
  const std::int64_t cols = in.ncols;
  const std::int64_t s = in.skip_cells;
  const double* dem = in.dem.begin();
  std::int64_t reach = 0;
  if constexpr (Kernel::uses_clean_scan) reach = kernel.reach();

  // Columns whose rows within reach of the block hold a height that is
  // missing, NaN or infinite (prefix counts): a cell whose reach contains
  // none of them is clean and needs no test of those per step.
  std::vector<std::int64_t> unclean_columns_before;
  if (Kernel::uses_clean_scan) unclean_columns_before.assign(static_cast<std::size_t>(cols) + 1, 0);

  // only the columns within reach of those classified are looked at
  const std::int64_t scan_first = std::max<std::int64_t>(0, columns.first - reach);
  const std::int64_t scan_end = std::min<std::int64_t>(cols, columns.end + reach);
  for (std::int64_t r0 = static_cast<std::int64_t>(begin); r0 < static_cast<std::int64_t>(end);
       r0 += row_block) {
    const std::int64_t r1 = std::min<std::int64_t>(static_cast<std::int64_t>(end), r0 + row_block);
    const std::int64_t top = std::max<std::int64_t>(0, r0 - reach);
    const std::int64_t bottom = std::min<std::int64_t>(rows, r1 + reach);
    // Each column is scanned just before the first cell whose reach takes it
    // in, not the whole width of the block first: a thread then holds a few
    // columns of the block in cache instead of all of them, which on a wide
    // grid and many threads overflow the shared cache before the marches
    // read them again.
    std::int64_t scanned = scan_first;

    for (std::int64_t c = std::max<std::int64_t>(0, columns.first);
         c < std::min<std::int64_t>(cols, columns.end); ++c) {
      if (columns.stop != nullptr && columns.stop->load(std::memory_order_relaxed)) {
        OutputWriter::finish();
        return;
      }
      if (Kernel::uses_clean_scan) {
        for (; scanned < std::min(scan_end, c + reach + 1); ++scanned) {
          unclean_columns_before[scanned + 1] =
              unclean_columns_before[scanned] +
              any_missing_or_nonfinite<NodataIsNan>(dem + scanned * rows + top, bottom - top,
                                                    in.nodata);
        }
      }
      const std::int64_t base = c * rows;
      const bool border_column = c <= s || c >= cols - s - 1;
      const bool clean = Kernel::uses_clean_scan &&
                         unclean_columns_before[std::min(cols, c + reach + 1)] ==
                             unclean_columns_before[std::max<std::int64_t>(0, c - reach)];
      bool batch_column = false;
      std::int64_t batch_begin = 0, batch_end = 0;
      if constexpr (Kernel::has_batches) {
        batch_column = clean && !border_column && kernel.batches();
        // Batches go in [batch_begin, batch_end); the last one of a column is
        // moved up to end there, so that it covers the rows left over instead
        // of sending them the long way (the rows it covers twice get the same
        // values again).
        batch_begin = std::max(r0, kernel.batch_first_row());
        batch_end = std::min(r1, kernel.batch_last_row() + 1);
        if (geometry) {
          if constexpr (Kernel::gives_steps) {
            batch_begin = std::max(r0, kernel.step_batch_first_row());
            batch_end = std::min(r1, kernel.step_batch_last_row() + 1);
          } else {
            batch_column = false;
          }
        }
      }
      for (std::int64_t r = r0; r < r1; ++r) {
        if constexpr (Kernel::has_batches) {
          if (batch_column && r >= batch_begin && r < batch_end && batch_end - batch_begin >= batch) {
            const std::int64_t first = std::min(r, batch_end - batch);
            int value[most_radii][8][batch];
            if constexpr (Kernel::gives_steps) {
              if (geometry) {
                double dz[8][batch], d[8][batch];
                kernel.batch_steps(dem + base + first, first, c, value[0], dz, d);
                finish_step_batch<NodataIsNan>(kernel, out[0], dem, dem + base + first, first, c,
                                               value[0], dz, d);
                r = first + batch - 1;
                continue;
              }
            }
            if constexpr (Kernel::counts_batches) {
              BatchCounts counts[most_radii];
              const bool maybe_undecided =
                  kernel.batch_values(dem + base + first, first, c, value, counts);
              finish_batch<NodataIsNan>(kernel, out, n, dem, dem + base + first, first, c, value,
                                        maybe_undecided, counts);
            } else {
              const bool maybe_undecided = kernel.batch_values(dem + base + first, first, c, value);
              finish_batch<NodataIsNan>(kernel, out, n, dem, dem + base + first, first, c, value,
                                        maybe_undecided);
            }
            r = first + batch - 1;
            continue;
          }
        }
        const std::int64_t at = base + r;
        const double z0 = dem[at];
        if (border_column || r <= s || r >= rows - s - 1 ||
            is_missing_height<NodataIsNan>(z0, in.nodata)) {
          for (int k = 0; k < n; ++k) out[k].fill(at);
          continue;
        }
        CellCounts counts[most_radii];
        if constexpr (Kernel::gives_steps) {
          if (geometry) {
            DecidingStep step[8];
            for (int j = 7; j >= 0; --j) {
              counts[0].take(kernel.template direction_step<NodataIsNan>(dem + at, r, c, z0, j,
                                                                         clean, &step[j]));
            }
            out[0].write(at, counts[0]);
            out[0].write_geometry(at, step);
            continue;
          }
        }
        for (int j = 7; j >= 0; --j) {
          int v[most_radii];
          kernel.template direction_values<NodataIsNan>(dem + at, r, c, z0, j, clean, v);
          for (int k = 0; k < n; ++k) counts[k].take(v[k]);
        }
        for (int k = 0; k < n; ++k) out[k].write(at, counts[k]);
      }
    }
  }
  OutputWriter::finish();
}

#endif
