// The unit of parallel work of one classification run: the DEM, the four
// output matrices and the run parameters, and the per-cell line-of-sight
// kernel applied to a range of rows.
#ifndef QUORVALE_GEOMORPHON_WORKER_H
#define QUORVALE_GEOMORPHON_WORKER_H

#include <RcppParallel/Common.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matrix_view.h"
#include "run_setup.h"

// What a run asks for beyond the DEM and the derived settings.
struct OutputRequest {
  int forms_type = 10;    // > 0: write forms, with this table selector
  int want_ternary = 0;   // > 0: write the canonical ternary code
  int want_positive = 0;  // > 0: write the number of +1 directions
  int want_negative = 0;  // > 0: write the number of -1 directions
};

struct GeomorphonWorker : public RcppParallel::Worker {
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
  // Direction j steps row_offsets[j] rows and col_offsets[j] columns: north-east
  // first, then counter-clockwise when row 0 is the northern edge.
  int row_offsets[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  int col_offsets[8] = {1, 0, -1, -1, -1, 0, 1, 1};

  GeomorphonWorker(View dem, View forms_out, View ternary_out, View positive_out,
                   View negative_out, const RunSettings& settings, double x_res,
                   double y_res, double elevation_threshold,
                   const OutputRequest& outputs, double nodata);
  ~GeomorphonWorker() override = default;

  // Classifies rows [begin, end): every requested output of those rows gets a
  // result or nodata; nothing else is written.
  void operator()(std::size_t begin, std::size_t end) override;

  bool is_missing(double value) const;

 private:
  int direction_value(std::int64_t row, std::int64_t col, double z0, int j) const;
};

#endif
