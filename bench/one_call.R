# One timed measurement, in a process of its own:
#   Rscript one_call.R LIB DEM_FILE N SEARCH VARIANT REPS [FLOOR_SO]
# times REPS calls of the classification routine of the package installed in
# LIB (or of the streaming floor in FLOOR_SO) on the N x N DEM, and prints
# the median seconds and the memory that the first call added at its peak.
args <- commandArgs(trailingOnly = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])))
source(file.path(here, "measure.R"))
lib <- args[[1]]
dem_file <- args[[2]]
n <- as.integer(args[[3]])
search <- as.numeric(args[[4]])
variant <- args[[5]]
reps <- as.integer(args[[6]])
floor_so <- if (length(args) >= 7) args[[7]] else ""

dem <- readBin(dem_file, "double", n * n)
dim(dem) <- c(n, n)

dist <- if (grepl("dist", variant)) search / 2 else 0
mode <- if (startsWith(variant, "v2d")) "anglev2_distance" else "anglev1"
elevation <- if (grepl("et", variant)) 0.05 else 0

if (nzchar(floor_so)) {
  dyn.load(floor_so)
  run <- function() .Call("streaming_floor", dem)
} else {
  library(quorvale, lib.loc = lib)
  classify <- get("_quorvale_geomorphons_cpp_worker", envir = asNamespace("quorvale"))
  run <- function() {
    .Call(classify, dem, search, 0, 1, dist, mode, elevation, FALSE, 10, 10,
          10L, 1L, 1L, 1L, NA_real_)
  }
}

timed <- time_calls(run, reps)
cat(sprintf("seconds=%.6f extra_mb=%.1f dem_mb=%.1f\n", timed$seconds, timed$extra_mb,
            8 * n * n / 2^20))
