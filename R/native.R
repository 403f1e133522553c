# Thin callers of the native routines. They pass their arguments unchanged;
# the user-facing functions check them first.

native_forms_codes <- function() {
  .Call(`_quorvale_get_forms_grass_enum`)
}

native_forms_matrix <- function(forms_type) {
  .Call(`_quorvale_get_forms_matrix_cpp`, forms_type)
}

native_geomorphons <- function(dem, search, skip, flat, dist, comparison_mode,
                               elevation_threshold, use_meters, x_res, y_res,
                               forms_type, want_ternary, want_positive,
                               want_negative, nodata) {
  .Call(`_quorvale_geomorphons_cpp_worker`, dem, search, skip, flat, dist,
        comparison_mode, elevation_threshold, use_meters, x_res, y_res,
        forms_type, want_ternary, want_positive, want_negative, nodata)
}

native_geomorphons_lean <- function(dem, nrows, ncols, row_major, zone_first,
                                    zone_last, zone_x_res, zone_y_res, search,
                                    skip, flat, dist, comparison_mode,
                                    elevation_threshold, use_meters, outputs,
                                    threads) {
  .Call(`_quorvale_geomorphons_lean`, dem, nrows, ncols, row_major,
        zone_first, zone_last, zone_x_res, zone_y_res, search, skip, flat, dist,
        comparison_mode, elevation_threshold, use_meters, outputs, threads)
}

# The lean routine in two calls: _start returns a job while threads classify,
# _finish waits for it and returns the outputs (as doubles into the vectors
# of `into`, when given), _cancel stops it.
native_geomorphons_lean_start <- function(dem, nrows, ncols, row_major,
                                          zone_first, zone_last, zone_x_res,
                                          zone_y_res, search, skip, flat, dist,
                                          comparison_mode, elevation_threshold,
                                          use_meters, outputs, threads,
                                          heights_buffer = NULL, into = NULL) {
  .Call(`_quorvale_geomorphons_lean_start`, dem, nrows, ncols, row_major,
        zone_first, zone_last, zone_x_res, zone_y_res, search, skip, flat, dist,
        comparison_mode, elevation_threshold, use_meters, outputs, threads,
        heights_buffer, into)
}

native_geomorphons_lean_finish <- function(job) {
  .Call(`_quorvale_geomorphons_lean_finish`, job)
}

native_geomorphons_lean_cancel <- function(job) {
  invisible(.Call(`_quorvale_geomorphons_lean_cancel`, job))
}

# Double vectors of the given lengths, not filled.
native_geomorphons_lean_buffers <- function(lengths) {
  .Call(`_quorvale_geomorphons_lean_buffers`, lengths)
}

# Freed blocks of up to 31 MB kept for the next allocations of R and terra.
native_keep_freed_blocks <- function() {
  invisible(.Call(`_quorvale_geomorphons_keep_freed_blocks`))
}
