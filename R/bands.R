# Banded classification of a SpatRaster.
#
# A cell's result depends only on the cells within `search` cells of it and
# on the unclassified border of the whole raster. Each band of core rows is
# therefore read with a halo of `search` cells (plus one row) above and
# below, clipped at the raster's edges so that the first and last bands see
# the real border; the native routine classifies the core rows alone, and
# they equal those of a run on the whole raster. A band may hold rows of
# several latitude zones: each zone's rows are classified with its cell size.

# Bytes held per cell of a band: the heights read (8 per cell, halos
# included), and per core cell and requested output the integer result,
# terra's double copy of it while writing, and, with several outputs, their
# concatenation.
band_bytes <- function(ncols, core_rows, halo, n_outputs, doubles = FALSE) {
  per_core <- n_outputs * (4 + 8) + if (n_outputs > 1) 4 * n_outputs else 0
  # the result as doubles too, and its concatenation in doubles
  if (doubles) per_core <- per_core + 8 * n_outputs + if (n_outputs > 1) 4 * n_outputs else 0
  ncols * (8 * (core_rows + 2 * halo) + per_core * core_rows)
}

# The outputs as band_bytes counts them: a geometry output (a double, 8
# bytes, and its copies) weighs one and a half integer outputs.
output_weight <- function(layers) {
  length(layers) + sum(layers %in% geometry_outputs) / 2
}

# Bytes of the heights of overlapped bands that R may hold uncollected.
overlap_garbage <- 2^25

# Cells of a band's core at most, whatever the budget: a band of this size
# keeps the copies made while writing small beside the result, and is large
# enough that reading its halos and starting its threads cost little.
max_band_cells <- 2^20

# terra's own memory allowance: memfrac of the free RAM, or of memmax.
terra_memory_bytes <- function() {
  opt <- terra::terraOptions(print = FALSE)
  available <- terra::free_RAM() * 1024
  if (!is.null(opt$memmax) && is.finite(opt$memmax) && opt$memmax > 0) {
    available <- min(available, opt$memmax * 1024^3)
  }
  opt$memfrac * available
}

# Rows of the cores of the bands of a raster of `nrows` rows: runs of
# `core_rows` rows; the zones do not cut them.
plan_bands <- function(nrows, core_rows) {
  first <- seq(1, nrows, by = core_rows)
  data.frame(first = first, last = pmin(first + core_rows - 1, nrows))
}

# Core rows per band within a budget of `budget` bytes for the band with its
# halos. A core is never shorter than its halo, so that the halos read at
# most twice the rows classified; when even that does not fit, the budget is
# exceeded, with a message saying by how much.
core_rows_for <- function(budget, ncols, halo, n_outputs, nrows) {
  forced <- getOption("quorvale.band_rows")
  if (!is.null(forced)) return(max(1, as.integer(forced)))
  per_row <- band_bytes(ncols, 1, 0, n_outputs)
  rows <- floor((budget - band_bytes(ncols, 0, halo, n_outputs)) / per_row)
  rows <- min(rows, max(1, floor(max_band_cells / ncols)), nrows)
  least <- min(halo, nrows)
  if (rows < least) {
    need <- band_bytes(ncols, least, halo, n_outputs)
    message(sprintf(paste0(
      "geomorphons(): bands of %d rows with halos of %d rows need %.1f MB, ",
      "%.1f MB more than the memory budget."),
      least, halo, need / 1024^2, (need - budget) / 1024^2))
    rows <- least
  }
  max(1, rows)
}

# The selectors of the native routines: the forms type or 0, then 0 or 1 for
# the ternary code and the two counts.
# With geometry outputs, eight more: 0 or 1 for each of them.
output_selectors <- function(outputs, forms) {
  selectors <- c(if ("forms" %in% outputs) forms else 0L,
                 c("ternary", "positive", "negative") %in% outputs)
  if (any(outputs %in% geometry_outputs)) {
    selectors <- c(selectors, geometry_outputs %in% outputs)
  }
  as.integer(selectors)
}

# The native routine's results (the classification outputs, then the
# geometry outputs, each in its fixed order) in the order of `outputs`,
# which with geometry outputs is the order asked.
in_asked_order <- function(result, outputs) {
  if (any(outputs %in% geometry_outputs)) result[outputs] else result
}

# The arguments of the lean routine for the heights of the rows [top, bottom]
# of a raster of `nc` columns, with the zones that the core rows
# [first, last] cut out of `zones`.
band_arguments <- function(heights, nc, top, bottom, first, last, zones,
                           params, outputs, threads) {
  z <- zones[zones$last >= first & zones$first <= last, , drop = FALSE]
  p <- params
  list(heights, as.integer(bottom - top + 1), as.integer(nc), TRUE,
       as.integer(pmax(z$first, first) - top + 1),
       as.integer(pmin(z$last, last) - top + 1), z$x_res, z$y_res,
       p$search, p$skip, p$flat, p$dist, p$comparison, p$elevation_threshold,
       p$use_meters, output_selectors(outputs, p$forms), threads)
}

read_heights <- function(x, top, bottom) {
  heights <- terra::readValues(x, row = top, nrows = bottom - top + 1)
  if (!is.double(heights)) storage.mode(heights) <- "double"
  heights
}

# The rows [top, bottom] of `x` with the zones that the core rows
# [first, last] cut out of `zones`: the requested outputs of the core rows,
# as integer vectors in row-major order, the order of terra's writeValues().
classify_band <- function(x, top, bottom, first, last, zones, params, outputs,
                          threads) {
  result <- do.call(native_geomorphons_lean, band_arguments(
    read_heights(x, top, bottom), terra::ncol(x), top, bottom, first, last,
    zones, params, outputs, threads
  ))
  in_asked_order(result, outputs)
}

# Classifies the bands in turn and writes their outputs to `out`. When two
# bands fit the budget at once (`overlap`), terra's reading of band b + 1 and
# its writing of band b - 1 run while threads classify band b: the native
# routine classifies a band in the background between its start and finish
# calls. The threads give the results as doubles, which terra's
# writeValues() takes at half the cost of integers (it would convert them on
# R's thread into a vector of doubles of the same size before its own copy).
# The results are the same either way; an error or interrupt cancels
# the band under way and joins its threads before the error goes on.
run_bands <- function(x, out, zones, bands, halo, params, outputs, threads,
                      overlap = TRUE) {
  nr <- terra::nrow(x)
  nc <- terra::ncol(x)
  after_band <- getOption("quorvale.after_band")
  show_progress <- interactive() && nrow(bands) > 1
  if (show_progress) {
    cli::cli_progress_bar("Classifying landforms", total = nrow(bands),
                          .envir = environment())
  }
  n <- nrow(bands)
  rows <- function(b) {
    first <- bands$first[b]
    last <- bands$last[b]
    reach <- max(halo[zones$last >= first & zones$first <= last])
    c(top = max(1, first - reach), bottom = min(nr, last + reach),
      first = first, last = last)
  }
  read <- function(b) {
    r <- rows(b)
    read_heights(x, r[["top"]], r[["bottom"]])
  }
  # With overlap, each band's heights are copied into one buffer, and its
  # results go to one of two sets of buffers in turn (the last band, if
  # shorter, to its own): R can then collect each band's vectors at the
  # collection below, instead of finding them still in use, keeping them
  # and letting them pile up until a full collection.
  n_results <- length(outputs) * length(params$search)
  # (not filled: the job writes them before anything reads them)
  heights_buffer <- if (overlap && n > 0) {
    native_geomorphons_lean_buffers(max(vapply(seq_len(n), function(b) {
      r <- rows(b)
      (r[["bottom"]] - r[["top"]] + 1) * nc
    }, numeric(1))))[[1]]
  }
  # Without overlap, one set serves every band: a band's results are written
  # before the next band starts.
  result_buffers <- list(list(), list())
  into <- function(b) {
    cells <- (bands$last[b] - bands$first[b] + 1) * nc
    k <- if (overlap) b %% 2 + 1 else 1
    set <- result_buffers[[k]]
    if (length(set) == 0 || length(set[[1]]) != cells) {
      set <- native_geomorphons_lean_buffers(rep(cells, n_results))
      result_buffers[[k]] <<- set
    }
    set
  }
  start <- function(b, heights) {
    r <- rows(b)
    args <- band_arguments(
      heights, nc, r[["top"]], r[["bottom"]], r[["first"]], r[["last"]],
      zones, params, outputs, threads
    )
    args <- c(args, list(if (overlap) heights_buffer, into(b)))
    do.call(native_geomorphons_lean_start, args)
  }
  # the bands' vectors of heights, freed at the collections below, are then
  # reused by the next bands instead of faulted in afresh
  native_keep_freed_blocks()
  garbage <- 0
  job <- NULL
  on.exit(if (!is.null(job)) native_geomorphons_lean_cancel(job), add = TRUE)
  if (n > 0) job <- start(1, read(1))
  for (b in seq_len(n)) {
    following <- if (overlap && b < n) read(b + 1)
    result <- in_asked_order(native_geomorphons_lean_finish(job), outputs)
    job <- NULL
    if (overlap && b < n) job <- start(b + 1, following)
    rm(following)
    values <- if (length(result) == 1) result[[1]] else
      unlist(result, use.names = FALSE)
    rm(result)
    terra::writeValues(out, values, bands$first[b], bands$last[b] - bands$first[b] + 1)
    rm(values)
    # release a large band's copies now rather than let several bands pile
    # up (a young-generation collection is enough and takes milliseconds);
    # overlapped bands, whose budget holds two bands and more, collect once
    # their heights read since the last collection reach overlap_garbage
    r <- rows(b)
    band_cells <- (r[["bottom"]] - r[["top"]] + 1) * nc
    garbage <- garbage + 8 * band_cells
    if (if (overlap) garbage >= overlap_garbage else band_cells >= 2^19) {
      gc(verbose = FALSE, full = FALSE)
      garbage <- 0
    }
    if (is.function(after_band)) after_band(b)
    if (show_progress) cli::cli_progress_update(.envir = environment())
    if (!overlap && b < n) job <- start(b + 1, read(b + 1))
  }
  invisible(out)
}
