// Set-up and dispatch of a classification run: checks, unit conversion, the
// outputs, and the parallel loop of the kernel over the DEM's rows.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "huge_pages.h"
#include "kernel_choice.h"
#include "kernel_input.h"
#include "routines.h"
#include "run_setup.h"
#include "ternary_codes.h"

// The kernel that the routine runs. The benchmark builds the package once
// with -DQUORVALE_KERNEL=reference to time the reference kernel through the
// whole call.
#ifndef QUORVALE_KERNEL
#define QUORVALE_KERNEL fast
#endif

namespace {

constexpr KernelChoice routine_kernel = KernelChoice::QUORVALE_KERNEL;

KernelInput::View view_of(Rcpp::NumericMatrix& m) {
  return KernelInput::View(m.begin(), static_cast<std::size_t>(m.nrow()),
                           static_cast<std::size_t>(m.ncol()));
}

// R reports a failed allocation with a long jump, which would skip the
// destructors of this call's C++ objects (and leave Rcpp's random-number scope
// open). Under unwindProtect the jump becomes a C++ exception: the call
// unwinds normally and the wrapper then lets R go on with its error.
Rcpp::NumericMatrix uninitialised_matrix(int nrows, int ncols) {
  return Rcpp::NumericMatrix(
      Rcpp::unwindProtect([nrows, ncols] { return Rf_allocMatrix(REALSXP, nrows, ncols); }));
}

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

  // The kernel writes every requested cell of every row (nodata or a result),
  // and the loop computes every row, so the outputs are left uninitialised
  // here and filled once, in parallel. A kernel that leaves the outputs not
  // asked for as they are gets zeros there first.
  Rcpp::NumericMatrix forms = uninitialised_matrix(nrows, ncols);
  Rcpp::NumericMatrix ternary = uninitialised_matrix(nrows, ncols);
  Rcpp::NumericMatrix positive = uninitialised_matrix(nrows, ncols);
  Rcpp::NumericMatrix negative = uninitialised_matrix(nrows, ncols);
  // On one thread the parts of the outputs that stay on 4 KB pages are mapped
  // in here, a system call each instead of a fault per page; on several the
  // threads' first writes fault them in side by side, as before.
  std::vector<MemoryPiece> small_pages;
  for (Rcpp::NumericMatrix* m : {&forms, &ternary, &positive, &negative}) {
    const std::size_t bytes = static_cast<std::size_t>(m->size()) * sizeof(double);
    advise_huge_pages(m->begin(), bytes);
    append_small_page_pieces(m->begin(), bytes, small_pages);
  }
  if (parallel_thread_count() == 1) {
    for (const MemoryPiece& piece : small_pages) prefault_pages(piece.data, piece.bytes);
  }
  if (!writes_every_output(routine_kernel)) {
    const int wants[4] = {forms_type, want_ternary, want_positive, want_negative};
    Rcpp::NumericMatrix* all[4] = {&forms, &ternary, &positive, &negative};
    for (int o = 0; o < 4; ++o) {
      if (wants[o] <= 0) std::fill(all[o]->begin(), all[o]->end(), 0.0);
    }
  }
  if (want_ternary > 0) generate_ternary_codes();

  const KernelInput input(view_of(dem), view_of(forms), view_of(ternary), view_of(positive),
                          view_of(negative), settings, x_res, y_res, elevation_threshold,
                          outputs, nodata);
  classify_all_rows(input, routine_kernel);

  return Rcpp::List::create(Rcpp::Named("forms") = forms, Rcpp::Named("ternary") = ternary,
                            Rcpp::Named("positive") = positive,
                            Rcpp::Named("negative") = negative);
}
