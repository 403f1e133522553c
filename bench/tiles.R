# Tiles under a future plan against one process: a synthetic DEM file of
# side x side cells (default 16000), search 10, forms, classified
#   A. in one Rscript with 12 threads (the band loop, no tiles), and
#   B. in tiles under plan(multisession, workers = 4), each worker with 3
#      threads (a nested plan of 3 workers),
# in interleaved rounds, each run in a fresh Rscript. Prints the times and
# their ratio, the per-tile overhead (B's time to its last tile's end beyond
# its tiles' own work spread over the workers, per tile of a worker), the
# time to finish the target after the last tile, and each worker's peak
# resident memory above its resident memory at its first tile, next to the
# bound of its tile with halo and four outputs as doubles plus 64 MB.
# GDAL's block cache is limited to 64 MB in every process. Linux only.
#
#   R_LIBS=build/lib Rscript bench/tiles.R [side] [rounds] [folder]

args <- commandArgs(trailingOnly = TRUE)

child <- function(mode, dem, out) {
  suppressPackageStartupMessages({
    library(terra)
    library(quorvale)
  })
  setGDALconfig("GDAL_CACHEMAX", "64")
  tiles <- list()
  finished <- numeric()
  options(quorvale.after_tile = function(t, where) {
    tiles[[length(tiles) + 1]] <<- where
    finished[length(finished) + 1] <<- proc.time()[["elapsed"]]
  })
  if (mode == "tiles") {
    future::plan(list(future::tweak(future::multisession, workers = 4),
                      future::tweak(future::multisession, workers = 3)))
    # the workers start here, outside the measured time
    invisible(future::value(lapply(1:4, function(i) future::future(i))))
  }
  start <- proc.time()[["elapsed"]]
  geomorphons(dem, search = 10, outputs = "forms", filename = out, overwrite = TRUE)
  seconds <- proc.time()[["elapsed"]] - start
  if (mode == "tiles") {
    work <- sapply(tiles, `[[`, "seconds")
    pid <- sapply(tiles, `[[`, "pid")
    rows <- 16000
    peak <- tapply(sapply(tiles, function(w) w$rss_mb[["peak"]]), pid, max)
    base <- tapply(sapply(tiles, function(w) w$rss_mb[["start"]]), pid, min)
    cat(sprintf("tiles %.2f %d %.2f %.2f %s %s %d\n", seconds, length(tiles),
                sum(work), max(finished) - start,
                paste(round(peak - base), collapse = ","),
                paste(unique(sapply(tiles, `[[`, "threads")), collapse = ","),
                max(sapply(tiles, `[[`, "bands"))))
  } else {
    cat(sprintf("whole %.2f\n", seconds))
  }
}

if (length(args) > 0 && args[1] == "--child") {
  child(args[2], args[3], args[4])
  quit(save = "no")
}

make_dem <- function(path, side) {
  library(terra)
  r <- rast(nrows = side, ncols = side, xmin = 0, xmax = side * 10,
            ymin = 0, ymax = side * 10, crs = "EPSG:32632")
  b <- writeStart(r, path, overwrite = TRUE, datatype = "FLT4S")
  cols <- seq_len(side)
  for (i in seq_len(b$n)) {
    rows <- b$row[i] + seq_len(b$nrows[i]) - 1
    z <- outer(rows, cols, function(y, x) {
      300 + 80 * sin(x / 150) * cos(y / 210) + 25 * sin((x + 2 * y) / 37) +
        5 * cos((3 * x - y) / 11) + 2 * sin(x * y / 5003)
    })
    writeValues(r, as.vector(t(z)), b$row[i], b$nrows[i])
  }
  writeStop(r)
}

side <- if (length(args) > 0) as.integer(args[1]) else 16000L
rounds <- if (length(args) > 1) as.integer(args[2]) else 2L
folder <- if (length(args) > 2) args[3] else tempfile("quorvale-tiles-bench-")
dir.create(folder, showWarnings = FALSE, recursive = TRUE)
dem <- file.path(folder, sprintf("dem-%d.tif", side))
if (!file.exists(dem)) {
  cat("making a", side, "x", side, "DEM in", dem, "\n")
  make_dem(dem, side)
}
rscript <- file.path(R.home("bin"), "Rscript")
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
run <- function(mode, threads) {
  out <- file.path(folder, paste0("forms-", mode, ".tif"))
  line <- system2(rscript, c(script, "--child", mode, dem, out), stdout = TRUE,
                  env = c(sprintf("RCPP_PARALLEL_NUM_THREADS=%d", threads), "GDAL_CACHEMAX=64"))
  on.exit(unlink(c(out, paste0(out, ".aux.xml"))))
  fields <- strsplit(utils::tail(c("", line), 1), " ")[[1]]
  if (length(fields) < 2 || fields[1] != mode) {
    stop("the ", mode, " run failed: ", paste(line, collapse = "\n"))
  }
  fields
}

cat(sprintf("== %d x %d DEM, search 10, forms; %d cores; load %s\n", side, side,
            parallel::detectCores(), paste(utils::tail(scan("/proc/loadavg", what = "", quiet = TRUE), 5)[1:3], collapse = " ")))
whole <- numeric()
tiled <- list()
for (round in seq_len(rounds)) {
  whole[round] <- as.numeric(run("whole", 12)[2])
  tiled[[round]] <- run("tiles", 3)
  cat(sprintf("round %d: one process, 12 threads %.1f s; 4 workers x 3 threads %.1f s (%s tiles)\n",
              round, whole[round], as.numeric(tiled[[round]][2]), tiled[[round]][3]))
}
seconds <- sapply(tiled, function(t) as.numeric(t[2]))
b <- tiled[[which.min(seconds)]]
n_tiles <- as.numeric(b[3])
work <- as.numeric(b[4])
# of the best round: from the start to the last tile's end, beyond the
# tiles' own work spread over the four workers
overhead <- (as.numeric(b[5]) - work / 4) / (n_tiles / 4)
tile_rows <- ceiling(side / n_tiles)
bound_mb <- 8 * 5 * side * (tile_rows + 2 * 11) / 2^20 + 64
cat(sprintf("one process, 12 threads: %s s (best %.1f)\n",
            paste(sprintf("%.1f", whole), collapse = ", "), min(whole)))
cat(sprintf("tiles, 4 x 3 threads:    %s s (best %.1f)\n",
            paste(sprintf("%.1f", seconds), collapse = ", "), min(seconds)))
cat(sprintf("ratio tiles / one process: %.2f (best against best)\n", min(seconds) / min(whole)))
cat(sprintf("best round: %d tiles of %d rows; tiles' own work %.1f s in all; last tile done at %.1f s, then %.1f s to finish the target\n",
            n_tiles, tile_rows, work, as.numeric(b[5]), as.numeric(b[2]) - as.numeric(b[5])))
cat(sprintf("per-tile overhead (to the last tile's end beyond work / 4, per tile of a worker): %.2f s\n", overhead))
cat(sprintf("peak memory per worker above its start: %s MB (bound: tile with halo and 4 outputs as doubles + 64 MB = %.0f MB); threads per worker %s; bands per tile %s\n",
            b[6], bound_mb, b[7], b[8]))
