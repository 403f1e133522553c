# What terra's own reading and writing cost on R's thread for an in-memory
# SpatRaster, beside the .Call of the classification routine in the same
# process: the least time that geomorphons() on an in-memory SpatRaster can
# take when every band goes through terra's readValues() and writeValues().
#   Rscript terra_floor.R LIB DEM_FILE N [ROUNDS [SEARCH]]
# Each round runs every case once, the cases in turn; each figure is the median
# of the rounds, with the minor page faults of the case (memory touched for the
# first time, 4 KB each) from /proc/self/stat. The schedules of writeValues()
# append N x N doubles to an empty in-memory raster:
#   bands16   16 equal bands, as geomorphons() writes them
#   half      a first band of half the rows, then 8 bands (terra's vector
#             grows once: its first append reserves what it holds, the next
#             doubles it)
#   two       two halves
#   whole     one call with all the rows
# and reads16 reads the 16 bands with halos of SEARCH + 1 rows, as
# geomorphons() reads them.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
n <- as.integer(args[[3]])
rounds <- if (length(args) >= 4) as.integer(args[[4]]) else 5L
search <- if (length(args) >= 5) as.numeric(args[[5]]) else 10

suppressPackageStartupMessages({
  library(terra)
  library(quorvale, lib.loc = lib)
})
terraOptions(progress = 0)
dem <- readBin(args[[2]], "double", n * n)
dim(dem) <- c(n, n)

minor_faults <- function() as.numeric(strsplit(readLines("/proc/self/stat"), " ")[[1]][10])

band <- n / 16
schedules <- list(bands16 = rep(band, 16), half = c(n / 2, rep(n / 16, 8)),
                  two = c(n / 2, n / 2), whole = n)
# the values of each band size, made before the timed calls
values <- lapply(unique(unlist(schedules)), function(rows) as.double(seq_len(rows * n) %% 11))
names(values) <- unique(unlist(schedules))
write_schedule <- function(rows) {
  out <- rast(nrows = n, ncols = n, ext = ext(0, 10 * n, 0, 10 * n), crs = "EPSG:32632")
  invisible(writeStart(out, ""))
  first <- 1
  for (r in rows) {
    writeValues(out, values[[as.character(r)]], first, r)
    first <- first + r
  }
  writeStop(out)
}
x <- rast(dem, extent = ext(0, 10 * n, 0, 10 * n), crs = "EPSG:32632")
halo <- search + 1
read_bands <- function() {
  for (b in seq_len(16)) {
    top <- max(1, (b - 1) * band + 1 - halo)
    bottom <- min(n, b * band + halo)
    v <- readValues(x, row = top, nrows = bottom - top + 1)
  }
  rm(v)
  NULL
}
classify <- get("_quorvale_geomorphons_cpp_worker", envir = asNamespace("quorvale"))
cases <- c(lapply(schedules, function(rows) function() write_schedule(rows)),
           list(reads16 = read_bands,
                call = function() .Call(classify, dem, search, 0, 1, 0, "anglev1", 0, FALSE,
                                        10, 10, 10L, 0L, 0L, 0L, NA_real_)))
# each case once untimed (R compiles terra's methods on their first calls)
for (f in cases) invisible(f())
seconds <- faults <- matrix(NA_real_, rounds, length(cases), dimnames = list(NULL, names(cases)))
for (round in seq_len(rounds)) {
  for (k in (seq_along(cases) + round - 2) %% length(cases) + 1) {
    invisible(gc())
    f0 <- minor_faults()
    seconds[round, k] <- system.time(result <- cases[[k]]())[["elapsed"]]
    faults[round, k] <- minor_faults() - f0
    rm(result)
  }
}
med <- apply(seconds, 2, stats::median)
cat(sprintf("\n%d^2 doubles, median of %d rounds; MB touched = minor faults x 4 KB\n", n, rounds))
cat(sprintf("%-8s %8s %8s %9s\n", "case", "seconds", "MB", "vs .Call"))
for (k in names(cases)) {
  cat(sprintf("%-8s %8.3f %8.0f %8.2fx\n", k, med[[k]], stats::median(faults[, k]) * 4 / 1024,
              med[[k]] / med[["call"]]))
}
cat(sprintf("0.8 x the .Call: %.3f s; least writing + the reads: %.3f s (%.2fx)\n",
            0.8 * med[["call"]], min(med[names(schedules)]) + med[["reads16"]],
            (min(med[names(schedules)]) + med[["reads16"]]) / med[["call"]]))
