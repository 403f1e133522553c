# Argument checks of geomorphons(). Each stops with a message that names the
# argument and says what is expected, before any native code runs.

fail <- function(...) stop(..., call. = FALSE)

is_number <- function(x) {
  is.numeric(x) && length(x) == 1 && !is.na(x) && is.finite(x)
}

is_flag <- function(x) is.logical(x) && length(x) == 1 && !is.na(x)

check_flag <- function(x, name) {
  if (!is_flag(x)) fail("`", name, "` must be TRUE or FALSE.")
  x
}

check_comparison <- function(comparison, choices) {
  if (identical(comparison, choices)) return(choices[1])
  if (!is.character(comparison) || length(comparison) != 1 ||
      !comparison %in% choices) {
    fail("`comparison` must be one of ",
         paste0('"', choices, '"', collapse = ", "), ".")
  }
  comparison
}

check_outputs <- function(outputs) {
  choices <- c("forms", "ternary", "positive", "negative")
  if (!is.character(outputs) || length(outputs) == 0 || anyNA(outputs) ||
      !all(outputs %in% choices) || anyDuplicated(outputs)) {
    fail("`outputs` must name one or more of ",
         paste0('"', choices, '"', collapse = ", "), ", each once.")
  }
  outputs
}

check_cell_size <- function(cell_size) {
  if (!is.numeric(cell_size) || !length(cell_size) %in% 1:2 ||
      anyNA(cell_size) || any(!is.finite(cell_size)) || any(cell_size <= 0)) {
    fail("`cell_size` must be one positive number, or two: c(x, y), ",
         "the cell width and height in map units.")
  }
  rep_len(as.numeric(cell_size), 2)
}

check_memory <- function(memory_mb) {
  if (!is.null(memory_mb) && !(is_number(memory_mb) && memory_mb > 0)) {
    fail("`memory_mb` must be NULL (use terra's memory settings) or a ",
         "positive number of megabytes.")
  }
  memory_mb
}

# The thread count of the native routine: 0 for its default (all cores, or
# RCPP_PARALLEL_NUM_THREADS when set).
check_threads <- function(threads) {
  if (is.null(threads)) return(0L)
  if (!is_number(threads) || threads < 1 || threads != round(threads) ||
      threads > .Machine$integer.max) {
    fail("`threads` must be NULL (all cores, or RCPP_PARALLEL_NUM_THREADS ",
         "when set) or a positive whole number.")
  }
  as.integer(threads)
}

check_wopt <- function(wopt) {
  if (!is.list(wopt) || (length(wopt) > 0 &&
      (is.null(names(wopt)) || any(names(wopt) == "")))) {
    fail("`wopt` must be a named list of write options for terra ",
         "(such as `list(datatype = \"INT2U\", gdal = \"COMPRESS=DEFLATE\")`).")
  }
  reserved <- intersect(names(wopt), c("filename", "overwrite"))
  if (length(reserved) > 0) {
    fail("`wopt` must not contain ", paste0("`", reserved, "`", collapse = " or "),
         ": give them as arguments of geomorphons().")
  }
  wopt
}

check_filename <- function(filename, overwrite, input_files) {
  if (!is.character(filename) || length(filename) != 1 || is.na(filename)) {
    fail("`filename` must be a single file path, or \"\" to keep the result ",
         "in memory.")
  }
  if (filename == "") return(filename)
  filename <- path.expand(filename)
  folder <- dirname(filename)
  if (!dir.exists(folder)) {
    fail("`filename` is in a folder that does not exist: ", folder, ".")
  }
  target <- file.path(normalizePath(folder), basename(filename))
  inputs <- normalizePath(input_files[input_files != ""], mustWork = FALSE)
  if (target %in% inputs) {
    fail("`filename` is the input file; choose another file for the result.")
  }
  if (file.exists(filename) && !overwrite) {
    fail("`filename` exists: ", filename, ". Use `overwrite = TRUE` to ",
         "replace it.")
  }
  target
}

# The radii in whole cells and the flatness distance in map units, as the
# native routine derives them from the arguments for cells of x_res by y_res.
radii_in_cells <- function(search, skip, dist, use_meters, x_res, y_res) {
  if (use_meters) {
    r <- max(x_res, y_res)
    list(search = trunc(search / r), skip = trunc(skip / r),
         search_distance = search, skip_distance = skip, dist = dist)
  } else {
    list(search = trunc(search), skip = trunc(skip),
         search_distance = trunc(search) * y_res,
         skip_distance = trunc(skip) * y_res, dist = dist * y_res)
  }
}

# Checks search, skip and dist against the cell sizes they will be used with
# (one row per band for lon/lat rasters, else one).
check_radii <- function(search, skip, dist, use_meters, x_res, y_res) {
  unit <- if (use_meters) "map units" else "cells"
  if (!is_number(search) || search <= 0) {
    fail("`search` must be a positive number (", unit, ").")
  }
  if (!is_number(skip) || skip < 0) {
    fail("`skip` must be a number of at least 0 (", unit, ").")
  }
  if (!is_number(dist) || dist < 0) {
    fail("`dist` must be a number of at least 0 (", unit, "); 0 switches ",
         "the distance-dependent flatness threshold off.")
  }
  for (i in seq_along(x_res)) {
    r <- radii_in_cells(search, skip, dist, use_meters, x_res[i], y_res[i])
    if (r$search < 1) {
      if (use_meters) {
        fail("`search` must be at least one cell size (",
             signif(max(x_res[i], y_res[i]), 6), " map units) with ",
             "`use_meters = TRUE`.")
      }
      fail("`search` must be at least 1 (cells).")
    }
    if (r$search > .Machine$integer.max) {
      fail("`search` is too large.")
    }
    if (r$skip >= r$search) {
      fail("`skip` must be smaller than `search` in whole cells (here ",
           r$skip, " and ", r$search, ").")
    }
    if (r$dist > 1e-9 && (r$dist <= r$skip_distance + 1e-9 ||
                          r$dist >= r$search_distance - 1e-9)) {
      bounds <- if (use_meters) c(r$skip_distance, r$search_distance)
                else c(r$skip, r$search)
      fail("`dist` must be 0 (off) or lie strictly between the skip and the ",
           "search radius (", signif(bounds[1], 6), " and ",
           signif(bounds[2], 6), " ", unit, " here).")
    }
  }
  invisible(TRUE)
}
