# The registered routines, called the way R code of the package calls them.
forms_codes <- function() .Call(quorvale:::`_quorvale_get_forms_grass_enum`)
forms_matrix <- function(forms_type) .Call(quorvale:::`_quorvale_get_forms_matrix_cpp`, forms_type)

# The main routine with defaults for every argument but the DEM.
classify <- function(dem, search = 3, skip = 0, flat = 1, dist = 0,
                     comparison_mode = "anglev1", elevation_threshold = 0,
                     use_meters = FALSE, x_res = 1, y_res = 1, forms_type = 10L,
                     want_ternary = 1L, want_positive = 1L, want_negative = 1L,
                     nodata = NA_real_) {
  .Call(quorvale:::`_quorvale_geomorphons_cpp_worker`, dem, search, skip, flat,
        dist, comparison_mode, elevation_threshold, use_meters, x_res, y_res,
        forms_type, want_ternary, want_positive, want_negative, nodata)
}

# Runs `code` with RCPP_PARALLEL_NUM_THREADS set, restoring the old value.
with_threads <- function(threads, code) {
  old <- Sys.getenv("RCPP_PARALLEL_NUM_THREADS", unset = NA)
  Sys.setenv(RCPP_PARALLEL_NUM_THREADS = threads)
  on.exit(if (is.na(old)) Sys.unsetenv("RCPP_PARALLEL_NUM_THREADS")
          else Sys.setenv(RCPP_PARALLEL_NUM_THREADS = old))
  force(code)
}

# Every condition signalled while evaluating `code` (and the console text).
conditions_of <- function(code) {
  signalled <- list()
  output <- utils::capture.output(
    invisible(withCallingHandlers(code, condition = function(c) {
      signalled[[length(signalled) + 1]] <<- c
      if (inherits(c, "message")) invokeRestart("muffleMessage")
      if (inherits(c, "warning")) invokeRestart("muffleWarning")
    }))
  )
  list(conditions = signalled, output = output)
}
