# Banded classification of a SpatRaster.
#
# A cell's result depends only on the cells within `search` cells of it and
# on the unclassified border of the whole raster. Each band of core rows is
# therefore read with a halo of `search` cells (plus one row) above and
# below, clipped at the raster's edges so that the first and last bands see
# the real border; the core rows of the band's result equal those of a run
# on the whole raster.

# Bytes held per cell of a band: the values read, the DEM matrix, the four
# native outputs, and per requested output its rows and their transposition
# for writing plus terra's copy.
band_bytes_per_cell <- function(n_outputs) 8 * (8 + 3 * n_outputs)

# terra's own memory allowance: memfrac of the free RAM, or of memmax.
terra_memory_bytes <- function() {
  opt <- terra::terraOptions(print = FALSE)
  available <- terra::free_RAM() * 1024
  if (!is.null(opt$memmax) && is.finite(opt$memmax) && opt$memmax > 0) {
    available <- min(available, opt$memmax * 1024^3)
  }
  opt$memfrac * available
}

# Rows of the cores of the bands: within each zone, runs of at most
# `core_rows` rows.
plan_bands <- function(zones, core_rows) {
  bands <- lapply(seq_len(nrow(zones)), function(z) {
    first <- seq(zones$first[z], zones$last[z], by = core_rows)
    data.frame(zone = z, first = first,
               last = pmin(first + core_rows - 1, zones$last[z]))
  })
  do.call(rbind, bands)
}

# Core rows per band within a budget of `budget` bytes for the band with its
# halos (at least one row).
core_rows_for <- function(budget, ncols, halo, n_outputs) {
  forced <- getOption("quorvale.band_rows")
  if (!is.null(forced)) return(max(1, as.integer(forced)))
  rows <- floor(budget / (ncols * band_bytes_per_cell(n_outputs))) - 2 * halo
  max(1, rows)
}

run_bands <- function(x, out, zones, bands, halo, params, outputs) {
  nr <- terra::nrow(x)
  nc <- terra::ncol(x)
  after_band <- getOption("quorvale.after_band")
  show_progress <- interactive() && nrow(bands) > 1
  if (show_progress) {
    cli::cli_progress_bar("Classifying landforms", total = nrow(bands),
                          .envir = environment())
  }
  for (b in seq_len(nrow(bands))) {
    zone <- zones[bands$zone[b], ]
    first <- bands$first[b]
    last <- bands$last[b]
    top <- max(1, first - halo[bands$zone[b]])
    bottom <- min(nr, last + halo[bands$zone[b]])
    n <- bottom - top + 1
    dem <- matrix(terra::readValues(x, row = top, nrows = n), nrow = n,
                  ncol = nc, byrow = TRUE)
    result <- classify_matrix(dem, params, outputs, zone$x_res, zone$y_res)
    rm(dem)
    core <- (first - top + 1):(last - top + 1)
    values <- unlist(lapply(result, function(m) t(m[core, , drop = FALSE])),
                     use.names = FALSE)
    rm(result)
    terra::writeValues(out, values, first, last - first + 1)
    rm(values)
    # release a large band's copies now rather than let several bands pile
    # up (a young-generation collection is enough and takes milliseconds)
    if (n * nc >= 2^19) gc(verbose = FALSE, full = FALSE)
    if (is.function(after_band)) after_band(b)
    if (show_progress) cli::cli_progress_update(.envir = environment())
  }
  invisible(out)
}
