# geomorphons() as a user calls it, against the .Call of the classification
# routine in the same run, each measurement in an Rscript process of its own
# (user_call.R):
#   Rscript user_path.R LIB WORK_DIR CORES [ROUNDS [SEARCHES]]
# (SEARCHES: the search radii at 4096^2, comma-separated; default 3,10,30)
# WORK_DIR holds dem_N.bin for N = 1000, 1200 and 4096 (kernel_bench dem N).
# The paths of a configuration are measured one after the other in each
# round, so that a slow spell of the machine falls on all of them alike; each
# figure is the median of its rounds. Peak memory: VmHWM less VmRSS before the
# call, which already holds the input; the result stays alive.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
work <- args[[2]]
cores <- as.integer(args[[3]])
rounds <- if (length(args) >= 4) as.integer(args[[4]]) else 2L
searches <- if (length(args) >= 5) as.numeric(strsplit(args[[5]], ",")[[1]]) else c(3, 10, 30)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
user_call <- file.path(here, "user_call.R")

measure <- function(n, search, path, threads, reps, tif = character()) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(user_call, lib, file.path(work, sprintf("dem_%d.bin", n)), n, search, path,
                   threads, reps, tif),
                 stdout = TRUE)
  line <- grep("^seconds=", out, value = TRUE)
  if (length(line) != 1) stop("measurement failed: ", paste(out, collapse = "\n"))
  value <- function(key) as.numeric(sub(paste0(".*", key, "=([0-9.]+).*"), "\\1", line))
  c(seconds = value("seconds"), extra_mb = value("extra_mb"))
}

tif <- file.path(work, "dem_4096.tif")
if (!file.exists(tif)) {
  dem <- readBin(file.path(work, "dem_4096.bin"), "double", 4096^2)
  dim(dem) <- c(4096, 4096)
  terra::writeRaster(terra::rast(dem, extent = terra::ext(0, 40960, 0, 40960), crs = "EPSG:32632"),
                     tif, datatype = "FLT8S")
  rm(dem)
}

paths <- c("call", "matrix", "raster", "file")
configs <- expand.grid(search = searches, threads = c(1L, cores))
results <- array(NA, c(nrow(configs), length(paths), 2, rounds),
                 dimnames = list(NULL, paths, c("seconds", "extra_mb"), NULL))
for (round in seq_len(rounds)) {
  for (i in seq_len(nrow(configs))) {
    reps <- if (configs$threads[i] == 1L) 2 else 3
    for (p in paths) {
      results[i, p, , round] <- measure(4096L, configs$search[i], p, configs$threads[i], reps,
                                        if (p == "file") tif else character())
    }
  }
}
med <- apply(results, 1:3, median)

cat("\ngeomorphons() on a 4096^2 DEM (10 m cells), forms only, against the .Call of\n")
cat("_quorvale_geomorphons_cpp_worker with forms only (which creates four double\n")
cat(sprintf("matrices), median of %d rounds (each the median of 3 calls, 2 on 1 thread).\n", rounds))
cat("ratio = time / time of the .Call; MB = peak memory added by the first call.\n\n")
cat(sprintf("%6s %7s | %7s %6s | %7s %6s %6s | %7s %6s %6s | %7s %6s %6s\n", "search", "threads",
            ".Call s", "MB", "matrix", "ratio", "MB", "raster", "ratio", "MB", "file", "ratio", "MB"))
for (i in seq_len(nrow(configs))) {
  call <- med[i, "call", "seconds"]
  cells <- vapply(paths[-1], function(p) {
    sprintf("%7.3f %5.2fx %6.0f", med[i, p, "seconds"], med[i, p, "seconds"] / call,
            med[i, p, "extra_mb"])
  }, character(1))
  cat(sprintf("%6d %7d | %7.3f %6.0f | %s\n", as.integer(configs$search[i]), configs$threads[i],
              call, med[i, "call", "extra_mb"], paste(cells, collapse = " | ")))
}

# Bands against the whole raster, lon/lat against the same grid taken as
# projected, and the in-memory SpatRaster against the .Call, all cores.
pairs <- list(
  list(label = "1000^2, search 50: memory_mb = 3 (bands, temporary file) vs whole, in memory",
       n = 1000L, search = 50, a = "banded", b = "raster"),
  list(label = "1200^2 of 30\" cells at 45N, search 100 cells: lon/lat vs projected 926.6 m cells",
       n = 1200L, search = 100, a = "lonlat", b = "projected"),
  list(label = "4096^2, search 10: in-memory SpatRaster vs the .Call, forms only",
       n = 4096L, search = 10, a = "raster", b = "call")
)
# Each pair twice: in fresh processes of their own (the first calls of a
# process included, as a script that calls geomorphons() once sees them), and
# warm, both paths in one process, each called once before the timed calls,
# which alternate between them.
measure_warm <- function(n, search, a, b, reps) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(user_call, lib, file.path(work, sprintf("dem_%d.bin", n)), n, search,
                   paste0(a, ",", b), 0L, reps),
                 stdout = TRUE)
  line <- grep("^seconds=", out, value = TRUE)
  if (length(line) != 1) stop("measurement failed: ", paste(out, collapse = "\n"))
  c(as.numeric(sub(".*seconds=([0-9.]+) .*", "\\1", line)),
    as.numeric(sub(".*seconds_b=([0-9.]+).*", "\\1", line)))
}
cat(sprintf("\nAll cores, median of %d rounds; fresh: 3 calls in a process of their own;\n", rounds))
cat("warm: 7 calls of each in turn in one process, after one untimed call of each:\n")
for (pr in pairs) {
  t <- matrix(NA, rounds, 4)
  for (round in seq_len(rounds)) {
    t[round, 1] <- measure(pr$n, pr$search, pr$a, 0L, 3)[["seconds"]]
    t[round, 2] <- measure(pr$n, pr$search, pr$b, 0L, 3)[["seconds"]]
    t[round, 3:4] <- measure_warm(pr$n, pr$search, pr$a, pr$b, 7)
  }
  t <- apply(t, 2, median)
  cat(sprintf("  %s\n    fresh %.3f s vs %.3f s: %.2fx; warm %.3f s vs %.3f s: %.2fx\n", pr$label,
              t[1], t[2], t[1] / t[2], t[3], t[4], t[3] / t[4]))
}
