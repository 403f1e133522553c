// Checking of the run parameters and their conversion between cells and map
// units. Free of R so that it can be tested on its own; the R-facing routine
// turns a parameter_error into an R error with the same message.
#ifndef QUORVALE_RUN_SETUP_H
#define QUORVALE_RUN_SETUP_H

#include <stdexcept>
#include <string>

enum ComparisonMode : int {
  CMP_ANGLEV1 = 0,
  CMP_ANGLEV2 = 1,
  CMP_ANGLEV2_DISTANCE = 2
};

// The absolute tolerance of every floating point comparison of a run.
inline constexpr double tolerance = 1e-9;

class parameter_error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr const char* flat_distance_reset_message =
    "Flatness distance ('dist') is not between skip distance and search "
    "distance. Planimetric distance set to 0.";

struct RunSettings {
  int search_cells = 0;
  int skip_cells = 0;
  double search_distance = 0.0;
  double skip_distance = 0.0;
  double flat_angle = 0.0;
  double flat_distance = 0.0;
  double flat_height = 0.0;
  int comparison_mode = CMP_ANGLEV1;
  bool flat_distance_reset = false;  // the caller reports it on the console
};

// Truncates toward zero; NaN, infinite and out-of-range values give the most
// negative int, which the radius checks then reject.
int truncate_to_int(double value);

// The comparison mode named by the whole string; anything else is mode 0.
int parse_comparison_mode(const std::string& mode);

// Runs the checks in their fixed order and throws parameter_error at the
// first failure.
RunSettings setup_run(double search, double skip, double flat, double dist,
                      const std::string& comparison_mode, bool use_meters,
                      double x_res, double y_res);

#endif
