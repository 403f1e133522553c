// Entry point, registration table and .Call wrappers.
//
// Every wrapper runs the same sequence: enter Rcpp's random-number scope,
// convert the arguments one at a time from the last to the first, call the
// routine, and turn any exception into an R condition raised through base R's
// `stop`. The conversions are separate statements, so their order does not
// depend on the order in which a compiler evaluates function arguments.
#include <R_ext/Rdynload.h>

#include "routines.h"

// Must be paired with QUORVALE_WRAPPER_END in the same function, because BEGIN_RCPP opens a try
// block that END_RCPP closes. rcpp_result is declared before the scope so that it is destroyed
// after it: leaving the scope writes R's random-number state back, which can allocate, and the
// result must still be protected from the garbage collector then.
#define QUORVALE_WRAPPER_BEGIN \
  BEGIN_RCPP                   \
  Rcpp::RObject rcpp_result;   \
  Rcpp::RNGScope rcpp_rng_scope;

// Rcpp::wrap needs a value to convert, so a routine that returns void would not compile here. The
// commas of a call stand inside its own parentheses, so it still counts as one macro argument.
#define QUORVALE_WRAPPER_END(call) \
  rcpp_result = Rcpp::wrap(call);  \
  return rcpp_result;              \
  END_RCPP

extern "C" SEXP _quorvale_get_forms_grass_enum() {
  QUORVALE_WRAPPER_BEGIN
  QUORVALE_WRAPPER_END(get_forms_grass_enum())
}

extern "C" SEXP _quorvale_get_forms_matrix_cpp(SEXP forms_typeSEXP) {
  // Rcpp::as throws for a scalar unless the R vector has length one, so an empty or longer
  // argument does not reach the routine.
  QUORVALE_WRAPPER_BEGIN
  const int forms_type = Rcpp::as<int>(forms_typeSEXP);
  QUORVALE_WRAPPER_END(get_forms_matrix_cpp(forms_type))
}

extern "C" SEXP _quorvale_geomorphons_cpp_worker(
    SEXP demSEXP, SEXP searchSEXP, SEXP skipSEXP, SEXP flatSEXP, SEXP distSEXP,
    SEXP comparison_modeSEXP, SEXP elevation_thresholdSEXP, SEXP use_metersSEXP,
    SEXP x_resSEXP, SEXP y_resSEXP, SEXP forms_typeSEXP, SEXP want_ternarySEXP,
    SEXP want_positiveSEXP, SEXP want_negativeSEXP, SEXP nodataSEXP) {
  // Conversions have to follow this macro, inside its try block, or a failure would escape as a
  // C++ exception into R's C code. With the last argument first, a call whose nodata and search
  // are both unusable fails on nodata.
  QUORVALE_WRAPPER_BEGIN
  const double nodata = Rcpp::as<double>(nodataSEXP);
  const int want_negative = Rcpp::as<int>(want_negativeSEXP);
  const int want_positive = Rcpp::as<int>(want_positiveSEXP);
  const int want_ternary = Rcpp::as<int>(want_ternarySEXP);
  const int forms_type = Rcpp::as<int>(forms_typeSEXP);
  const double y_res = Rcpp::as<double>(y_resSEXP);
  const double x_res = Rcpp::as<double>(x_resSEXP);
  const bool use_meters = Rcpp::as<bool>(use_metersSEXP);
  const double elevation_threshold = Rcpp::as<double>(elevation_thresholdSEXP);
  const std::string comparison_mode = Rcpp::as<std::string>(comparison_modeSEXP);
  const double dist = Rcpp::as<double>(distSEXP);
  const double flat = Rcpp::as<double>(flatSEXP);
  const double skip = Rcpp::as<double>(skipSEXP);
  const double search = Rcpp::as<double>(searchSEXP);
  // A matrix of doubles is wrapped without copying, so the routine works on R's own memory and
  // must not write to it; an integer matrix is coerced into a new one. An object that is not a
  // matrix throws.
  const Rcpp::NumericMatrix dem = Rcpp::as<Rcpp::NumericMatrix>(demSEXP);
  QUORVALE_WRAPPER_END(geomorphons_cpp_worker(
      dem, search, skip, flat, dist, comparison_mode, elevation_threshold, use_meters, x_res,
      y_res, forms_type, want_ternary, want_positive, want_negative, nodata))
}

namespace {

// The arguments of the lean routines, converted one at a time from the last
// to the first.
LeanArguments lean_arguments(SEXP demSEXP, SEXP nrowsSEXP, SEXP ncolsSEXP, SEXP row_majorSEXP,
                             SEXP zone_firstSEXP, SEXP zone_lastSEXP, SEXP zone_x_resSEXP,
                             SEXP zone_y_resSEXP, SEXP searchSEXP, SEXP skipSEXP, SEXP flatSEXP,
                             SEXP distSEXP, SEXP comparison_modeSEXP,
                             SEXP elevation_thresholdSEXP, SEXP use_metersSEXP,
                             SEXP outputsSEXP, SEXP threadsSEXP) {
  LeanArguments args;
  args.threads = Rcpp::as<int>(threadsSEXP);
  args.outputs = Rcpp::as<Rcpp::IntegerVector>(outputsSEXP);
  args.use_meters = Rcpp::as<bool>(use_metersSEXP);
  args.elevation_threshold = Rcpp::as<double>(elevation_thresholdSEXP);
  args.comparison_mode = Rcpp::as<std::string>(comparison_modeSEXP);
  args.dist = Rcpp::as<double>(distSEXP);
  args.flat = Rcpp::as<double>(flatSEXP);
  args.skip = Rcpp::as<double>(skipSEXP);
  // A vector here, where the wrapper above takes a single double, so one call can carry several
  // search values. It shares R's memory if it already holds doubles, and otherwise holds a coerced
  // copy.
  args.search = Rcpp::as<Rcpp::NumericVector>(searchSEXP);
  args.zone_y_res = Rcpp::as<Rcpp::NumericVector>(zone_y_resSEXP);
  args.zone_x_res = Rcpp::as<Rcpp::NumericVector>(zone_x_resSEXP);
  args.zone_last = Rcpp::as<Rcpp::IntegerVector>(zone_lastSEXP);
  args.zone_first = Rcpp::as<Rcpp::IntegerVector>(zone_firstSEXP);
  args.row_major = Rcpp::as<bool>(row_majorSEXP);
  args.ncols = Rcpp::as<int>(ncolsSEXP);
  args.nrows = Rcpp::as<int>(nrowsSEXP);
  // Assigned without Rcpp::as, unlike the other fields, so no matrix check happens here; the shape
  // travels beside it in nrows, ncols and row_major.
  args.dem = demSEXP;
  return args;
}

}  // namespace

extern "C" SEXP _quorvale_geomorphons_lean(
    SEXP demSEXP, SEXP nrowsSEXP, SEXP ncolsSEXP, SEXP row_majorSEXP, SEXP zone_firstSEXP,
    SEXP zone_lastSEXP, SEXP zone_x_resSEXP, SEXP zone_y_resSEXP, SEXP searchSEXP,
    SEXP skipSEXP, SEXP flatSEXP, SEXP distSEXP, SEXP comparison_modeSEXP,
    SEXP elevation_thresholdSEXP, SEXP use_metersSEXP, SEXP outputsSEXP, SEXP threadsSEXP) {
  QUORVALE_WRAPPER_BEGIN
  const LeanArguments args =
      lean_arguments(demSEXP, nrowsSEXP, ncolsSEXP, row_majorSEXP, zone_firstSEXP, zone_lastSEXP,
                     zone_x_resSEXP, zone_y_resSEXP, searchSEXP, skipSEXP, flatSEXP, distSEXP,
                     comparison_modeSEXP, elevation_thresholdSEXP, use_metersSEXP,
                     outputsSEXP, threadsSEXP);
  QUORVALE_WRAPPER_END(geomorphons_lean(args))
}

extern "C" SEXP _quorvale_geomorphons_lean_start(
    SEXP demSEXP, SEXP nrowsSEXP, SEXP ncolsSEXP, SEXP row_majorSEXP, SEXP zone_firstSEXP,
    SEXP zone_lastSEXP, SEXP zone_x_resSEXP, SEXP zone_y_resSEXP, SEXP searchSEXP,
    SEXP skipSEXP, SEXP flatSEXP, SEXP distSEXP, SEXP comparison_modeSEXP,
    SEXP elevation_thresholdSEXP, SEXP use_metersSEXP, SEXP outputsSEXP, SEXP threadsSEXP,
    SEXP heights_bufferSEXP, SEXP intoSEXP) {
  QUORVALE_WRAPPER_BEGIN
  const LeanArguments args =
      lean_arguments(demSEXP, nrowsSEXP, ncolsSEXP, row_majorSEXP, zone_firstSEXP, zone_lastSEXP,
                     zone_x_resSEXP, zone_y_resSEXP, searchSEXP, skipSEXP, flatSEXP, distSEXP,
                     comparison_modeSEXP, elevation_thresholdSEXP, use_metersSEXP,
                     outputsSEXP, threadsSEXP);
  // The two extra arguments go on as bare SEXPs, which makes 19 in the table against the 17 of
  // geomorphons_lean.
  QUORVALE_WRAPPER_END(geomorphons_lean_start(args, heights_bufferSEXP, intoSEXP))
}

extern "C" SEXP _quorvale_geomorphons_lean_finish(SEXP jobSEXP) {
  // The job passes through unconverted, so the wrapper itself accepts an object of any type; the
  // same holds for cancel below.
  QUORVALE_WRAPPER_BEGIN
  QUORVALE_WRAPPER_END(geomorphons_lean_finish(jobSEXP))
}

extern "C" SEXP _quorvale_geomorphons_lean_cancel(SEXP jobSEXP) {
  QUORVALE_WRAPPER_BEGIN
  QUORVALE_WRAPPER_END(geomorphons_lean_cancel(jobSEXP))
}

extern "C" SEXP _quorvale_geomorphons_lean_buffers(SEXP lengthsSEXP) {
  // Doubles can state a length above 2147483647, the largest R integer.
  QUORVALE_WRAPPER_BEGIN
  const Rcpp::NumericVector lengths = Rcpp::as<Rcpp::NumericVector>(lengthsSEXP);
  QUORVALE_WRAPPER_END(geomorphons_lean_buffers(lengths))
}

extern "C" SEXP _quorvale_geomorphons_keep_freed_blocks() {
  QUORVALE_WRAPPER_BEGIN
  QUORVALE_WRAPPER_END(geomorphons_keep_freed_blocks())
}

// Each count must equal the number of SEXP parameters of its wrapper: R checks a call against it,
// and the cast to DL_FUNC hides a mismatch from the compiler. The row of nulls ends the table, so
// new entries go above it.
static const R_CallMethodDef call_entries[] = {
    {"_quorvale_get_forms_grass_enum", (DL_FUNC)&_quorvale_get_forms_grass_enum, 0},
    {"_quorvale_get_forms_matrix_cpp", (DL_FUNC)&_quorvale_get_forms_matrix_cpp, 1},
    {"_quorvale_geomorphons_cpp_worker", (DL_FUNC)&_quorvale_geomorphons_cpp_worker, 15},
    {"_quorvale_geomorphons_lean", (DL_FUNC)&_quorvale_geomorphons_lean, 17},
    {"_quorvale_geomorphons_lean_start", (DL_FUNC)&_quorvale_geomorphons_lean_start, 19},
    {"_quorvale_geomorphons_lean_finish", (DL_FUNC)&_quorvale_geomorphons_lean_finish, 1},
    {"_quorvale_geomorphons_lean_cancel", (DL_FUNC)&_quorvale_geomorphons_lean_cancel, 1},
    {"_quorvale_geomorphons_lean_buffers", (DL_FUNC)&_quorvale_geomorphons_lean_buffers, 1},
    {"_quorvale_geomorphons_keep_freed_blocks", (DL_FUNC)&_quorvale_geomorphons_keep_freed_blocks, 0},
    {NULL, NULL, 0}};

// R finds this function by name when it loads the library, so the part after R_init_ has to match
// the library's name.
extern "C" void R_init_quorvale(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  // Turns off the search for exported symbols, so a .Call by name into this library reaches a
  // wrapper only through its table row.
  R_useDynamicSymbols(dll, FALSE);
}
