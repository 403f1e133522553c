// The functions behind the registered .Call routines. They build R objects
// and so are the only part of the computation that includes Rcpp.
#ifndef QUORVALE_ROUTINES_H
#define QUORVALE_ROUTINES_H

#include <Rcpp.h>

#include <string>

Rcpp::IntegerVector get_forms_grass_enum();

Rcpp::NumericMatrix get_forms_matrix_cpp(int forms_type);

Rcpp::List geomorphons_cpp_worker(Rcpp::NumericMatrix dem, double search, double skip,
                                  double flat, double dist, std::string comparison_mode,
                                  double elevation_threshold, bool use_meters, double x_res,
                                  double y_res, int forms_type, int want_ternary,
                                  int want_positive, int want_negative, double nodata);

// geomorphons() in one call per band: the heights in place (row-major, or an
// R matrix), zones of rows with cell sizes of their own, the requested
// outputs only, as integers of the zones' rows, on `threads` threads (0: the
// default count), stopped by a user interrupt. Several ascending search
// radii give every output once per radius, in one march (named like forms_5,
// the radii within each output).
// The arguments of geomorphons_lean and of its start routine, converted
// from R's values (lean_arguments in init.cpp).
struct LeanArguments {
  SEXP dem;
  int nrows;
  int ncols;
  bool row_major;
  Rcpp::IntegerVector zone_first;
  Rcpp::IntegerVector zone_last;
  Rcpp::NumericVector zone_x_res;
  Rcpp::NumericVector zone_y_res;
  Rcpp::NumericVector search;
  double skip;
  double flat;
  double dist;
  std::string comparison_mode;
  double elevation_threshold;
  bool use_meters;
  Rcpp::IntegerVector outputs;
  int threads;
};

Rcpp::List geomorphons_lean(const LeanArguments& args);

// geomorphons_lean in two calls: start checks the arguments, allocates the
// outputs and returns a job (an external pointer that keeps the heights and
// the outputs alive) while threads classify; finish waits for them, stopped
// by a user interrupt, and returns the outputs; cancel stops and joins them.
// A job is finished or cancelled once; its finalizer cancels it. With a
// `heights_buffer` (a double vector at least as long as the heights) the
// heights are copied into it and read from there, so R may collect `dem` at
// once. With `into` (a list of one double vector of the core cells per
// output) the outputs are written there as doubles of the same values (NA
// as NA_real_), converted by the threads, and that list is the result:
// terra takes doubles without a copy of its own, and a band's buffers serve
// the next bands.
SEXP geomorphons_lean_start(const LeanArguments& args, SEXP heights_buffer, SEXP into);

Rcpp::List geomorphons_lean_finish(SEXP job);

SEXP geomorphons_lean_cancel(SEXP job);

// Double vectors of the given lengths, not filled (the buffers of a job's
// heights and outputs, which the job writes before anything reads them).
SEXP geomorphons_lean_buffers(Rcpp::NumericVector lengths);

// Freed blocks of up to 31 MB kept for the next allocations (see
// freed_memory.h); NULL.
SEXP geomorphons_keep_freed_blocks();

#endif
