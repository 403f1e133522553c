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

# One of `choices`, or an unambiguous abbreviation of one, as match.arg()
# takes it.
check_comparison <- function(comparison, choices) {
  if (identical(comparison, choices)) return(choices[1])
  i <- if (is.character(comparison) && length(comparison) == 1 &&
           !is.na(comparison) && nzchar(comparison)) {
    pmatch(comparison, choices)
  } else {
    NA
  }
  if (is.na(i)) {
    fail("`comparison` must be one of ",
         paste0('"', choices, '"', collapse = ", "),
         " (or an unambiguous abbreviation).")
  }
  choices[i]
}

# The classification outputs, in the order of their selectors, and the
# geometry outputs of the deciding points, in theirs.
class_outputs <- c("forms", "ternary", "positive", "negative")
geometry_outputs <- c("intensity", "exposition", "range", "variance",
                      "extend", "elongation", "azimuth", "width")

check_outputs <- function(outputs) {
  choices <- c(class_outputs, geometry_outputs)
  if (identical(outputs, "all")) return(choices)
  if (!is.character(outputs) || length(outputs) == 0 || anyNA(outputs) ||
      !all(outputs %in% choices) || anyDuplicated(outputs)) {
    fail("`outputs` must name one or more of ",
         paste0('"', class_outputs, '"', collapse = ", "), ", each once, ",
         "and of the geometry outputs ",
         paste0('"', geometry_outputs, '"', collapse = ", "),
         ' in any mix, or be "all".')
  }
  outputs
}

check_cell_size <- function(cell_size) {
  if (!is.numeric(cell_size) || !length(cell_size) %in% 1:2 ||
      anyNA(cell_size) || any(!is.finite(cell_size)) || any(cell_size <= 0)) {
    fail("`cell_size` must be one positive number, or two: c(x, y), ",
         "the cell width and height in map units.")
  }
  if (any(cell_size <= 1e-9)) {
    fail("`cell_size` must be more than 1e-9 map units; smaller sizes count ",
         "as 0.")
  }
  rep_len(as.numeric(cell_size), 2)
}

# The cell sizes that a raster's rows are classified with (in metres for
# lon/lat rasters, one row per zone) must be positive.
check_raster_cells <- function(x, zones) {
  lonlat <- !is.na(zones$lat[1])
  # one extent (each of terra's ymin() and ymax() makes one)
  e <- if (lonlat) as.vector(terra::ext(x))
  if (lonlat && (e[["ymax"]] > 90 + 1e-9 || e[["ymin"]] < -90 - 1e-9)) {
    fail("`x` is in longitude/latitude, but its extent reaches beyond 90 ",
         "degrees of latitude (from ", signif(e[["ymin"]], 8), " to ",
         signif(e[["ymax"]], 8), "); check its extent or its coordinate ",
         "reference system.")
  }
  if (any(zones$x_res <= 1e-9 | zones$y_res <= 1e-9)) {
    fail("`x` has cells of ", signif(min(zones$x_res), 6), " by ",
         signif(min(zones$y_res), 6), if (lonlat) " metres" else " map units",
         "; cell sizes must be more than 1e-9.")
  }
  invisible(TRUE)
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

check_filename <- function(filename, overwrite, input_files, wopt) {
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
  # a .vrt refers to the tiles of a tiled run
  if (!is_vrt(filename)) output_driver(filename, wopt)
  target <- file.path(normalizePath(folder), basename(filename))
  # the target itself may be a link to an input
  spellings <- unique(c(target, normalizePath(filename, mustWork = FALSE)))
  if (any(spellings %in% files_read(input_files))) {
    fail("`filename` is the input file, or a file that the input reads; ",
         "choose another file for the result.")
  }
  if (dir.exists(filename)) {
    fail("`filename` is a folder: ", filename, ".")
  }
  if (file.exists(filename) && !overwrite) {
    fail("`filename` exists: ", filename, ". Use `overwrite = TRUE` to ",
         "replace it.")
  }
  target
}

# Every file that reading `files` reads, with symbolic links resolved: the
# files themselves and, for virtual rasters (VRT), their members, whose
# names may be relative to the VRT's folder.
files_read <- function(files) {
  files <- normalizePath(files[files != ""], mustWork = FALSE)
  seen <- character()
  while (length(files) > 0) {
    f <- files[1]
    files <- files[-1]
    if (f %in% seen) next
    seen <- c(seen, f)
    files <- c(files, vrt_members(f))
  }
  seen
}

vrt_members <- function(path) {
  if (!file.exists(path) || dir.exists(path)) return(character())
  head <- readBin(path, "raw", 64)
  if (!grepl("<VRTDataset", rawToChar(head[head != as.raw(0)]), fixed = TRUE,
             useBytes = TRUE)) {
    return(character())
  }
  xml <- paste(readLines(path, warn = FALSE), collapse = "\n")
  tags <- regmatches(xml, gregexpr("<SourceFilename[^>]*>[^<]*</SourceFilename>", xml))[[1]]
  if (length(tags) == 0) return(character())
  names <- sub("^<SourceFilename[^>]*>([^<]*)</SourceFilename>$", "\\1", tags)
  names <- xml_text(trimws(names))
  relative <- grepl('relativeToVRT="1"', tags, fixed = TRUE)
  names[relative] <- file.path(dirname(path), names[relative])
  normalizePath(names, mustWork = FALSE)
}

xml_text <- function(x) {
  x <- gsub("&lt;", "<", x, fixed = TRUE)
  x <- gsub("&gt;", ">", x, fixed = TRUE)
  x <- gsub("&quot;", "\"", x, fixed = TRUE)
  x <- gsub("&apos;", "'", x, fixed = TRUE)
  gsub("&amp;", "&", x, fixed = TRUE)
}

# The radii in whole cells and the flatness distance in map units, as the
# native routine derives them from the arguments for cells of x_res by y_res
# (each element for the cell size of the same elements of x_res and y_res).
radii_in_cells <- function(search, skip, dist, use_meters, x_res, y_res) {
  if (use_meters) {
    r <- pmax(x_res, y_res)
    list(search = trunc(search / r), skip = trunc(skip / r),
         search_distance = search, skip_distance = skip, dist = dist)
  } else {
    list(search = trunc(search), skip = trunc(skip),
         search_distance = trunc(search) * y_res,
         skip_distance = trunc(skip) * y_res, dist = dist * y_res)
  }
}

# Checks one or several search radii: distinct and ascending, each with
# skip and dist as check_radii() checks them (so that dist lies below the
# smallest radius).
check_search_radii <- function(search, skip, dist, use_meters, x_res, y_res) {
  if (length(search) > 1) {
    if (!is.numeric(search) || anyNA(search) || any(!is.finite(search))) {
      fail("`search` must be a positive number or a vector of distinct ",
           "radii in ascending order.")
    }
    if (is.unsorted(search, strictly = TRUE)) {
      fail("`search` must hold distinct radii in ascending order, such as ",
           "c(5, 10, 20).")
    }
    if (length(search) > 16) fail("`search` may hold at most 16 radii.")
  }
  for (radius in search) check_radii(radius, skip, dist, use_meters, x_res, y_res)
  invisible(TRUE)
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
  # every cell size at once (the latitude zones of a lon/lat raster are
  # many), then the first that fails, as each is checked in turn
  r <- lapply(radii_in_cells(search, skip, dist, use_meters, x_res, y_res),
              rep_len, length(x_res))
  bad <- r$search < 1 | r$search > .Machine$integer.max | r$skip >= r$search |
    (r$dist > 1e-9 & (r$dist <= r$skip_distance + 1e-9 |
                        r$dist >= r$search_distance - 1e-9))
  for (i in which(bad | is.na(bad))) {
    check_radii_of(lapply(r, `[`, i), use_meters, unit, x_res[i], y_res[i])
  }
  invisible(TRUE)
}

# check_radii() for one cell size, with `r` its radii_in_cells().
check_radii_of <- function(r, use_meters, unit, x_res, y_res) {
  if (r$search < 1) {
    if (use_meters) {
      fail("`search` must be at least one cell size (",
           signif(max(x_res, y_res), 6), " map units) with ",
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

# The number of steps that the search examines along the orthogonal and
# the diagonal directions of cells of x_res by y_res: those beyond the skip
# radius and before the search distance (a step at the search distance
# itself is not examined).
steps_examined <- function(search, skip, use_meters, x_res, y_res) {
  r <- radii_in_cells(search, skip, 0, use_meters, x_res, y_res)
  step <- c(y_res, x_res, sqrt(x_res^2 + y_res^2))
  last <- pmin(r$search, ceiling((r$search_distance - 1e-9) / step) - 1)
  pmax(0, last - r$skip)
}

# Warns when the search examines at most one step in every direction: the
# method then sees only the nearest cell, and with `comparison = "anglev1"`
# a single step is level whatever its slope.
warn_few_steps <- function(search, skip, use_meters, x_res, y_res) {
  # steps_examined() of every cell size at once
  r <- radii_in_cells(search, skip, 0, use_meters, x_res, y_res)
  along <- function(step) {
    pmax(0, pmin(r$search, ceiling((r$search_distance - 1e-9) / step) - 1) - r$skip)
  }
  n <- min(pmax(along(y_res), along(x_res), along(sqrt(x_res^2 + y_res^2))))
  if (n <= 1) {
    warning("`search` examines ", if (n == 0) "no step" else "only one step",
            " in any direction", if (skip > 0) " beyond `skip`", ": the step ",
            "at the search distance itself is not examined, so that a radius ",
            "of 1 cell examines none and 2 cells one. Most cells then come out ",
            "flat; use a larger `search`.", call. = FALSE)
  }
  invisible(n)
}
