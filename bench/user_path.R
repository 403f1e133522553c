# geomorphons() as a user calls it, against the .Call of the classification
# routine in the same run, each measurement in an Rscript process of its own
# (user_call.R):
#   Rscript user_path.R LIB WORK_DIR CORES [ROUNDS [SEARCHES [BASE_LIB]]]
# (SEARCHES: the search radii at 4096^2, comma-separated; default 3,10,30;
# "none" for the pairs below alone.) With BASE_LIB, the pairs are measured
# for the package in BASE_LIB too, in the same rounds, the two packages in
# turn, and printed with the ratios of LIB's figures to BASE_LIB's.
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
searches <- if (length(args) >= 5 && args[[5]] != "none") {
  as.numeric(strsplit(args[[5]], ",")[[1]])
} else if (length(args) >= 5) numeric() else c(3, 10, 30)
base_lib <- if (length(args) >= 6) args[[6]] else NULL
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
user_call <- file.path(here, "user_call.R")

measure <- function(n, search, path, threads, reps, tif = character(), lib = get("lib", globalenv())) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(user_call, lib, file.path(work, sprintf("dem_%d.bin", n)), n, search, path,
                   threads, reps, tif),
                 stdout = TRUE)
  line <- grep("^seconds=", out, value = TRUE)
  if (length(line) != 1) stop("measurement failed: ", paste(out, collapse = "\n"))
  value <- function(key) as.numeric(sub(paste0(".*", key, "=([0-9.]+).*"), "\\1", line))
  c(seconds = value("seconds"), extra_mb = value("extra_mb"))
}

if (length(searches) > 0) {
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
measure_warm <- function(n, search, a, b, reps, lib = get("lib", globalenv())) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(user_call, lib, file.path(work, sprintf("dem_%d.bin", n)), n, search,
                   paste0(a, ",", b), 0L, reps),
                 stdout = TRUE)
  line <- grep("^seconds=", out, value = TRUE)
  if (length(line) != 1) stop("measurement failed: ", paste(out, collapse = "\n"))
  c(as.numeric(sub(".*seconds=([0-9.]+) .*", "\\1", line)),
    as.numeric(sub(".*seconds_b=([0-9.]+).*", "\\1", line)))
}
libs <- c(lib, base_lib)
if (length(searches) == 0) pairs <- pairs[1:2]
cat(sprintf("\nAll cores, median of %d rounds; fresh: 3 calls in a process of their own;\n", rounds))
cat("warm: 7 calls of each in turn in one process, after one untimed call of each:\n")
if (!is.null(base_lib)) cat("each round measures LIB, then BASE_LIB (", base_lib, ")\n", sep = "")
for (pr in pairs) {
  t <- array(NA, c(rounds, 4, length(libs)))
  for (round in seq_len(rounds)) {
    for (l in seq_along(libs)) {
      t[round, 1, l] <- measure(pr$n, pr$search, pr$a, 0L, 3, lib = libs[l])[["seconds"]]
      t[round, 2, l] <- measure(pr$n, pr$search, pr$b, 0L, 3, lib = libs[l])[["seconds"]]
      t[round, 3:4, l] <- measure_warm(pr$n, pr$search, pr$a, pr$b, 7, lib = libs[l])
    }
  }
  t <- apply(t, 2:3, median)
  cat(sprintf("  %s\n", pr$label))
  for (l in seq_along(libs)) {
    cat(sprintf("    %-9s fresh %.3f s vs %.3f s: %.2fx; warm %.3f s vs %.3f s: %.2fx\n",
                if (l == 1) "LIB" else "BASE_LIB", t[1, l], t[2, l], t[1, l] / t[2, l],
                t[3, l], t[4, l], t[3, l] / t[4, l]))
  }
}
