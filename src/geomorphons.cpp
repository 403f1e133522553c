// Set-up and dispatch of a classification run: checks, unit conversion, the
// outputs, and the parallel loop of the kernel over the DEM's rows.
#include <algorithm>

#include "geomorphon_fast.h"
#include "geomorphon_worker.h"
#include "huge_pages.h"
#include "routines.h"
#include "run_setup.h"
#include "ternary_codes.h"
#include "tinythread_rows.h"

namespace {

GeomorphonWorker::View view_of(Rcpp::NumericMatrix& m) {
  return GeomorphonWorker::View(m.begin(), static_cast<std::size_t>(m.nrow()),
                                static_cast<std::size_t>(m.ncol()));
}

#ifndef QUORVALE_REFERENCE_KERNEL
// R reports a failed allocation with a long jump, which would skip the
// destructors of this call's C++ objects (and leave Rcpp's random-number scope
// open). Under unwindProtect the jump becomes a C++ exception: the call
// unwinds normally and the wrapper then lets R go on with its error.
Rcpp::NumericMatrix uninitialised_matrix(int nrows, int ncols) {
  return Rcpp::NumericMatrix(
      Rcpp::unwindProtect([nrows, ncols] { return Rf_allocMatrix(REALSXP, nrows, ncols); }));
}
#endif

#ifdef QUORVALE_REFERENCE_KERNEL
// Copies the 64 bits of `value` into every cell, so R's NA stays NA.
void fill(Rcpp::NumericMatrix& m, double value) { std::fill(m.begin(), m.end(), value); }
#endif

}  // namespace

Rcpp::List geomorphons_cpp_worker(Rcpp::NumericMatrix dem, double search, double skip,
                                  double flat, double dist, std::string comparison_mode,
                                  double elevation_threshold, bool use_meters, double x_res,
                                  double y_res, int forms_type, int want_ternary,
                                  int want_positive, int want_negative, double nodata) {
  RunSettings settings;
  try {
    settings = setup_run(search, skip, flat, dist, comparison_mode, use_meters, x_res, y_res);
  } catch (const parameter_error& e) {
    Rcpp::stop(e.what());
  }
  if (settings.flat_distance_reset) {
    Rcpp::Rcout << flat_distance_reset_message << std::endl;
  }

  const int nrows = dem.nrow();
  const int ncols = dem.ncol();
  OutputRequest outputs;
  outputs.forms_type = forms_type;
  outputs.want_ternary = want_ternary;
  outputs.want_positive = want_positive;
  outputs.want_negative = want_negative;

#ifdef QUORVALE_REFERENCE_KERNEL
  // The plain kernel, for the benchmark: zero-filled outputs, pre-filled with
  // nodata where requested, then written where classified.
  Rcpp::NumericMatrix forms(nrows, ncols);
  Rcpp::NumericMatrix ternary(nrows, ncols);
  Rcpp::NumericMatrix positive(nrows, ncols);
  Rcpp::NumericMatrix negative(nrows, ncols);

  if (want_positive > 0) fill(positive, nodata);
  if (want_negative > 0) fill(negative, nodata);
  if (forms_type > 0) fill(forms, nodata);
  if (want_ternary > 0) {
    generate_ternary_codes();
    fill(ternary, nodata);
  }

  GeomorphonWorker worker(view_of(dem), view_of(forms), view_of(ternary), view_of(positive),
                          view_of(negative), settings, x_res, y_res, elevation_threshold,
                          outputs, nodata);
  parallel_rows(0, static_cast<std::size_t>(nrows), worker);
#else
  // The fast kernel writes every cell of every row (nodata or a result where
  // requested, zero elsewhere), and the loop computes every row, so the
  // outputs are left uninitialised here and filled once, in parallel.
  Rcpp::NumericMatrix forms = uninitialised_matrix(nrows, ncols);
  Rcpp::NumericMatrix ternary = uninitialised_matrix(nrows, ncols);
  Rcpp::NumericMatrix positive = uninitialised_matrix(nrows, ncols);
  Rcpp::NumericMatrix negative = uninitialised_matrix(nrows, ncols);
  for (Rcpp::NumericMatrix* m : {&forms, &ternary, &positive, &negative}) {
    advise_huge_pages(m->begin(), static_cast<std::size_t>(m->size()) * sizeof(double));
  }
  if (want_ternary > 0) generate_ternary_codes();

  GeomorphonWorker worker(view_of(dem), view_of(forms), view_of(ternary), view_of(positive),
                          view_of(negative), settings, x_res, y_res, elevation_threshold,
                          outputs, nodata);
  FastGeomorphonWorker fast(worker);
  parallel_rows(0, static_cast<std::size_t>(nrows), fast);
#endif

  return Rcpp::List::create(Rcpp::Named("forms") = forms, Rcpp::Named("ternary") = ternary,
                            Rcpp::Named("positive") = positive,
                            Rcpp::Named("negative") = negative);
}
