# One timed measurement of the user path, in a process of its own:
#   Rscript user_call.R LIB DEM_FILE N SEARCH PATH THREADS REPS [TIF]
# PATH is one of
#   call    the .Call of _quorvale_geomorphons_cpp_worker, forms only
#   matrix  geomorphons() on the matrix
#   raster  geomorphons() on an in-memory SpatRaster
#   file    geomorphons() on the GeoTIFF TIF, to a GeoTIFF file
#   banded  geomorphons() on the in-memory SpatRaster with memory_mb = 3
#   lonlat  geomorphons() on the DEM as 30" lon/lat cells (use_meters, SEARCH in cells
#           of about 926 m), and "projected": the same grid on 926 m cells
# and prints the median seconds of REPS calls and the memory that the first
# call added at its peak (VmHWM less VmRSS before the call, which holds the
# input). PATH may also be two paths A,B (such as banded,raster): both are
# then timed warm in this one process, each called once untimed first, then
# in turn REPS times; it prints the median seconds of each.
args <- commandArgs(trailingOnly = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])))
source(file.path(here, "measure.R"))
lib <- args[[1]]
dem_file <- args[[2]]
n <- as.integer(args[[3]])
search <- as.numeric(args[[4]])
path <- args[[5]]
threads <- as.integer(args[[6]])
reps <- as.integer(args[[7]])
tif <- if (length(args) >= 8) args[[8]] else ""

suppressPackageStartupMessages({
  library(terra)
  library(quorvale, lib.loc = lib)
})
terraOptions(progress = 0)

dem <- readBin(dem_file, "double", n * n)
dim(dem) <- c(n, n)
cell <- 30 / 3600
metres <- 926.6  # about 30" of latitude
make_run <- function(path) switch(
  path,
  call = {
    classify <- get("_quorvale_geomorphons_cpp_worker", envir = asNamespace("quorvale"))
    function() .Call(classify, dem, search, 0, 1, 0, "anglev1", 0, FALSE, 10, 10,
                     10L, 0L, 0L, 0L, NA_real_)
  },
  matrix = function() geomorphons(dem, search = search, cell_size = 10, threads = threads),
  raster = {
    x <- rast(dem, extent = ext(0, 10 * n, 0, 10 * n), crs = "EPSG:32632")
    function() geomorphons(x, search = search, threads = threads)
  },
  file = {
    x <- rast(tif)
    out <- tempfile(fileext = ".tif")
    function() geomorphons(x, search = search, filename = out, overwrite = TRUE,
                           threads = threads)
  },
  banded = {
    x <- rast(dem, extent = ext(0, 10 * n, 0, 10 * n), crs = "EPSG:32632")
    function() geomorphons(x, search = search, memory_mb = 3, threads = threads)
  },
  lonlat = {
    x <- rast(dem, extent = ext(10, 10 + n * cell, 45, 45 + n * cell), crs = "EPSG:4326")
    function() geomorphons(x, search = search * metres, use_meters = TRUE, threads = threads)
  },
  projected = {
    x <- rast(dem, extent = ext(0, n * metres, 0, n * metres), crs = "EPSG:32632")
    function() geomorphons(x, search = search * metres, use_meters = TRUE, threads = threads)
  },
  stop("unknown path ", path)
)
paths <- strsplit(path, ",")[[1]]
if ("call" %in% paths && threads > 0) Sys.setenv(RCPP_PARALLEL_NUM_THREADS = threads)
if (threads == 0) threads <- NULL

if (length(paths) == 1) {
  run <- make_run(path)
  # these rasters hold their own copy of the heights
  if (path %in% c("raster", "banded", "lonlat", "projected")) rm(dem)
  timed <- time_calls(run, reps)
  cat(sprintf("seconds=%.6f extra_mb=%.1f\n", timed$seconds, timed$extra_mb))
} else {
  runs <- lapply(paths, make_run)
  if (!any(paths %in% c("call", "matrix"))) rm(dem)
  timed <- time_pair(runs[[1]], runs[[2]], reps)
  cat(sprintf("seconds=%.6f seconds_b=%.6f\n", timed[[1]], timed[[2]]))
}
