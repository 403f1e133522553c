// A small DEM with its four outputs in plain buffers, classified by the
// reference kernel over all rows.
#ifndef QUORVALE_TEST_GRID_FIXTURE_H
#define QUORVALE_TEST_GRID_FIXTURE_H

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry_outputs.h"
#include "geomorphon_worker.h"
#include "output_writer.h"
#include "run_setup.h"
#include "ternary_codes.h"

struct RunOptions {
  double search = 3;
  double skip = 0;
  double flat = 1;
  double dist = 0;
  std::string mode = "anglev1";
  double elevation_threshold = 0;
  bool use_meters = false;
  double x_res = 1;
  double y_res = 1;
  OutputRequest outputs{10, 1, 1, 1};
  double nodata = std::numeric_limits<double>::quiet_NaN();
};

struct Grid {
  int nrows;
  int ncols;
  std::vector<double> dem;
  std::vector<double> forms, ternary, positive, negative;

  Grid(int rows, int cols, double height = 0.0)
      : nrows(rows), ncols(cols), dem(static_cast<std::size_t>(rows) * cols, height) {}

  std::size_t at(int r, int c) const { return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * nrows; }
  double& z(int r, int c) { return dem[at(r, c)]; }

  // Outputs start as the routine leaves them: requested ones hold nodata,
  // the others zeros.
  void classify(const RunOptions& o) {
    const RunSettings s = setup_run(o.search, o.skip, o.flat, o.dist, o.mode, o.use_meters,
                                    o.x_res, o.y_res);
    const std::size_t n = dem.size();
    forms.assign(n, o.outputs.forms_type > 0 ? o.nodata : 0.0);
    ternary.assign(n, o.outputs.want_ternary > 0 ? o.nodata : 0.0);
    positive.assign(n, o.outputs.want_positive > 0 ? o.nodata : 0.0);
    negative.assign(n, o.outputs.want_negative > 0 ? o.nodata : 0.0);
    if (o.outputs.want_ternary > 0) generate_ternary_codes();
    GeomorphonWorker worker(view(dem), view(forms), view(ternary), view(positive), view(negative),
                            s, o.x_res, o.y_res, o.elevation_threshold, o.outputs, o.nodata);
    worker(0, static_cast<std::size_t>(nrows));
  }

  // The eight geometry outputs (GeometryOutput order) and the four integer
  // ones of every cell, by the reference kernel over all rows.
  std::vector<double> geometry[geometry_count];
  std::vector<int> integer[4];
  void classify_geometry(const RunOptions& o) {
    const RunSettings s = setup_run(o.search, o.skip, o.flat, o.dist, o.mode, o.use_meters,
                                    o.x_res, o.y_res);
    if (o.outputs.want_ternary > 0) generate_ternary_codes();
    const MatrixView none(nullptr, 0, 0);
    const GeomorphonWorker worker(view(dem), none, none, none, none, s, o.x_res, o.y_res,
                                  o.elevation_threshold, o.outputs, o.nodata);
    reference_rows(worker, integer_outputs(), 0, static_cast<std::size_t>(nrows));
  }
  // Fresh outputs for all twelve, as IntegerOutputs of every column.
  IntegerOutputs integer_outputs() {
    IntegerOutputs io;
    for (int o = 0; o < 4; ++o) {
      integer[o].assign(dem.size(), 12345);
      io.out[o] = integer[o].data();
    }
    for (int o = 0; o < geometry_count; ++o) {
      geometry[o].assign(dem.size(), -12345.0);
      io.geometry[o] = geometry[o].data();
    }
    io.first_col = 0;
    io.end_col = ncols;
    return io;
  }

  MatrixView view(std::vector<double>& v) const {
    return MatrixView(v.data(), static_cast<std::size_t>(nrows), static_cast<std::size_t>(ncols));
  }
};

#endif
