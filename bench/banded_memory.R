# Peak memory of a banded classification: a synthetic DEM four times the
# memory budget is classified from a GeoTIFF into a GeoTIFF, each run in a
# fresh Rscript whose peak resident memory (VmHWM of /proc/self/status) is
# reported next to its resident memory just before the classification.
#
#   R_LIBS=build/lib Rscript bench/banded_memory.R [budget_mb] [factor]
#
# Defaults: a budget of 64 MB and a DEM (as doubles) of 4 x 64 MB. A run
# without a budget (the whole DEM in memory) is shown for comparison. GDAL's
# block cache is limited to 16 MB in the runs, since it comes on top of the
# budget (it defaults to 5% of the RAM). Linux only.

status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

child <- function(dem, out, budget) {
  suppressPackageStartupMessages({
    library(terra)
    library(quorvale)
  })
  setGDALconfig("GDAL_CACHEMAX", "16")
  bands <- 0
  options(quorvale.after_band = function(b) bands <<- b)
  before <- status_mb("VmRSS")
  seconds <- system.time(
    geomorphons(dem, search = 5, filename = out, overwrite = TRUE,
                memory_mb = if (budget > 0) budget else NULL)
  )[["elapsed"]]
  cat(sprintf("%.1f %.1f %d %.1f\n", before, status_mb("VmHWM"), bands, seconds))
}

make_dem <- function(path, cells) {
  library(terra)
  side <- ceiling(sqrt(cells))
  r <- rast(nrows = side, ncols = side, xmin = 0, xmax = side * 10,
            ymin = 0, ymax = side * 10, crs = "EPSG:32632")
  b <- writeStart(r, path, overwrite = TRUE, datatype = "FLT4S")
  cols <- seq_len(side)
  for (i in seq_len(b$n)) {
    rows <- b$row[i] + seq_len(b$nrows[i]) - 1
    z <- outer(rows, cols, function(y, x) {
      300 + 80 * sin(x / 150) * cos(y / 210) + 25 * sin((x + 2 * y) / 37) +
        5 * cos((3 * x - y) / 11)
    })
    writeValues(r, as.vector(t(z)), b$row[i], b$nrows[i])
  }
  writeStop(r)
  invisible(side)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0 && args[1] == "--child") {
  child(args[2], args[3], as.numeric(args[4]))
  quit(save = "no")
}

budget <- if (length(args) > 0) as.numeric(args[1]) else 64
factor <- if (length(args) > 1) as.numeric(args[2]) else 4
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
work <- tempfile("banded-memory-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))
dem <- file.path(work, "dem.tif")
cells <- factor * budget * 1024^2 / 8
side <- make_dem(dem, cells)
cat(sprintf("DEM: %d x %d cells, %.0f MB as doubles (%.0f x the budget of %.0f MB)\n",
            side, side, side^2 * 8 / 1024^2, side^2 * 8 / 1024^2 / budget, budget))

rscript <- file.path(R.home("bin"), "Rscript")
for (b in c(budget, 0)) {
  res <- system2(rscript, c(script, "--child", dem, file.path(work, "forms.tif"), b),
                 stdout = TRUE)
  v <- as.numeric(strsplit(tail(res, 1), " ")[[1]])
  cat(sprintf("%-22s before %6.1f MB  peak %7.1f MB  peak - before %7.1f MB  bands %4d  %5.1f s\n",
              if (b > 0) sprintf("budget %.0f MB:", b) else "no budget (whole):",
              v[1], v[2], v[2] - v[1], v[3], v[4]))
}
