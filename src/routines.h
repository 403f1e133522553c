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

#endif
