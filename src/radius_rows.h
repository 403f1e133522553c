// The row driver of a run at several search radii: the one of row_driver.h,
// with one march per cell and direction to the largest radius that gives the
// direction's value at every radius, and one output writer per radius. A
// kernel supplies, besides uses_clean_scan and reach():
//
//   int radius_count() const;
//   template <bool NodataIsNan>
//   void direction_values(const double* centre, std::int64_t r, std::int64_t c,
//                         double z0, int j, bool clean, int* value) const;  // per radius
//   // with has_batches: bool batches() const, batch_first_row(), batch_last_row(),
//   //   void batch_radius_values(const double* centre, std::int64_t r, std::int64_t c,
//   //                            int (&value)[max_radii][8][batch]) const
//   //   (per radius, `undecided` allowed; batches must not reach past the top
//   //   or bottom row)
#ifndef QUORVALE_RADIUS_ROWS_H
#define QUORVALE_RADIUS_ROWS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel_input.h"
#include "output_writer.h"
#include "row_driver.h"

// The most radii of one run.
inline constexpr int max_radii = 16;

// The undecided lanes of a batch at every radius take the kernel's general
// way (`clean` false), one march per lane and direction for all radii.
template <bool NodataIsNan, class Kernel>
void settle_radius_batch(const Kernel& kernel, const double* centre, std::int64_t r,
                         std::int64_t c, int n, int (&value)[max_radii][8][batch]) {
  int any_undecided = 0;
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < batch; ++i) any_undecided |= value[k][j][i] == undecided;
    }
  }
  if (any_undecided == 0) return;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < batch; ++i) {
      bool undecided_lane = false;
      for (int k = 0; k < n; ++k) undecided_lane |= value[k][j][i] == undecided;
      if (!undecided_lane) continue;
      int v[max_radii];
      kernel.template direction_values<NodataIsNan>(centre + i, r + i, c, centre[i], j, false, v);
      for (int k = 0; k < n; ++k) {
        if (value[k][j][i] == undecided) value[k][j][i] = v[k];
      }
    }
  }
}

// Classifies rows [begin, end) of `in` in the columns of `columns` at every
// radius of `kernel`: radius i goes to writers[i].
template <bool NodataIsNan, class Kernel>
void classify_rows_radii(const KernelInput& in, const std::vector<OutputWriter>& writers,
                         const Kernel& kernel, const ColumnRange& columns, std::size_t begin,
                         std::size_t end) {
  if (begin >= end || in.ncols <= 0) return;
  const int n = kernel.radius_count();
  const std::int64_t rows = in.nrows;
  const std::int64_t cols = in.ncols;
  const std::int64_t s = in.skip_cells;
  const double* dem = in.dem.begin();
  std::int64_t reach = 0;
  if constexpr (Kernel::uses_clean_scan) reach = kernel.reach();
  std::vector<std::int64_t> unclean_columns_before;
  if (Kernel::uses_clean_scan) unclean_columns_before.assign(static_cast<std::size_t>(cols) + 1, 0);

  for (std::int64_t r0 = static_cast<std::int64_t>(begin); r0 < static_cast<std::int64_t>(end);
       r0 += row_block) {
    const std::int64_t r1 = std::min<std::int64_t>(static_cast<std::int64_t>(end), r0 + row_block);
    if (Kernel::uses_clean_scan) {
      const std::int64_t top = std::max<std::int64_t>(0, r0 - reach);
      const std::int64_t bottom = std::min<std::int64_t>(rows, r1 + reach);
      const std::int64_t scan_first = std::max<std::int64_t>(0, columns.first - reach);
      const std::int64_t scan_end = std::min<std::int64_t>(cols, columns.end + reach);
      for (std::int64_t c = scan_first; c < scan_end; ++c) {
        unclean_columns_before[c + 1] =
            unclean_columns_before[c] +
            any_missing_or_nonfinite<NodataIsNan>(dem + c * rows + top, bottom - top, in.nodata);
      }
    }
    for (std::int64_t c = std::max<std::int64_t>(0, columns.first);
         c < std::min<std::int64_t>(cols, columns.end); ++c) {
      if (columns.stop != nullptr && columns.stop->load(std::memory_order_relaxed)) {
        OutputWriter::finish();
        return;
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
        batch_begin = std::max(r0, kernel.batch_first_row());
        batch_end = std::min(r1, kernel.batch_last_row() + 1);
      }
      for (std::int64_t r = r0; r < r1; ++r) {
        if constexpr (Kernel::has_batches) {
          if (batch_column && r >= batch_begin && r < batch_end && batch_end - batch_begin >= batch) {
            const std::int64_t first = std::min(r, batch_end - batch);
            const double* centre = dem + base + first;
            int value[max_radii][8][batch];
            kernel.batch_radius_values(centre, first, c, value);
            settle_radius_batch<NodataIsNan>(kernel, centre, first, c, n, value);
            for (int i = 0; i < n; ++i) {
              BatchCounts counts;
              for (int j = 7; j >= 0; --j) {
                for (int l = 0; l < batch; ++l) {
                  counts.code[l] = counts.code[l] * 3 + (value[i][j][l] + 1);
                  counts.positive[l] += value[i][j][l] == 1;
                  counts.negative[l] += value[i][j][l] == -1;
                }
              }
              writers[i].write_batch(centre - dem, counts);
            }
            r = first + batch - 1;
            continue;
          }
        }
        const std::int64_t at = base + r;
        const double z0 = dem[at];
        if (border_column || r <= s || r >= rows - s - 1 ||
            is_missing_height<NodataIsNan>(z0, in.nodata)) {
          for (int i = 0; i < n; ++i) writers[i].fill(at);
          continue;
        }
        int code[max_radii] = {};
        int positive[max_radii] = {};
        int negative[max_radii] = {};
        for (int j = 7; j >= 0; --j) {
          int v[max_radii];
          kernel.template direction_values<NodataIsNan>(dem + at, r, c, z0, j, clean, v);
          for (int i = 0; i < n; ++i) {
            code[i] = code[i] * 3 + (v[i] + 1);
            positive[i] += v[i] == 1;
            negative[i] += v[i] == -1;
          }
        }
        for (int i = 0; i < n; ++i) writers[i].write(at, code[i], positive[i], negative[i]);
      }
    }
  }
  OutputWriter::finish();
}

#endif
