# The whole .Call from R, the fast build against the reference build, each
# measurement in an Rscript process of its own (one_call.R).
#   Rscript calls.R WORK_DIR CORES
# WORK_DIR holds lib-fast/, lib-ref/, floor.so and dem_N.bin (see run.sh).
args <- commandArgs(trailingOnly = TRUE)
work <- args[[1]]
cores <- as.integer(args[[2]])
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
one_call <- file.path(here, "one_call.R")

measure <- function(build, n, search, variant, threads = 1, reps = 3) {
  lib <- file.path(work, paste0("lib-", build))
  floor_so <- if (build == "floor") file.path(work, "floor.so") else character()
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(one_call, lib, file.path(work, sprintf("dem_%d.bin", n)), n, search,
                   variant, reps, floor_so),
                 stdout = TRUE, env = sprintf("RCPP_PARALLEL_NUM_THREADS=%d", threads))
  line <- grep("^seconds=", out, value = TRUE)
  if (length(line) != 1) stop("measurement failed: ", paste(out, collapse = "\n"))
  value <- function(key) as.numeric(sub(paste0(".*", key, "=([0-9.]+).*"), "\\1", line))
  list(seconds = value("seconds"), extra_mb = value("extra_mb"), dem_mb = value("dem_mb"))
}

# Calls of the fast build per measurement, of which the median counts: more
# of the short ones, for a median that the machine's hiccups do not move, and
# never a single call, which alone pays for first touching memory that the
# process has not used before.
fast_reps <- function(n, search) {
  if (n == 512L) 15 else if (n == 2048L) 5 else 3
}

variants <- c("v1", "v1+et", "v1+dist", "v1+dist+et", "v2d", "v2d+et", "v2d+dist", "v2d+dist+et")
rows <- list()
for (n in c(512L, 2048L, 4096L)) {
  for (search in c(3, 10, 30)) {
    for (v in variants) {
      fast <- measure("fast", n, search, v, reps = fast_reps(n, search))
      # the reference build at 4096^2 would take tens of minutes: its cost per
      # cell is taken from 2048^2 (same search and variant), marked "~"
      ref <- if (n < 4096L) measure("ref", n, search, v, reps = 1)$seconds else NA
      rows[[length(rows) + 1]] <- data.frame(n = n, search = search, variant = v,
                                             ref = ref, fast = fast$seconds)
    }
  }
}
calls <- do.call(rbind, rows)
cells <- as.numeric(calls$n)^2
calls$ref_ns <- 1e9 * calls$ref / cells
calls$fast_ns <- 1e9 * calls$fast / cells
est <- calls$n == 4096L
key <- paste(calls$search, calls$variant)
from_2048 <- calls[calls$n == 2048L, ]
calls$ref_ns[est] <- from_2048$ref_ns[match(key[est], paste(from_2048$search, from_2048$variant))]

cat("\nWhole .Call of _quorvale_geomorphons_cpp_worker, 1 thread, all four outputs,\n")
cat("10 m cells, flat 1 degree; dist = half the search radius; et = elevation threshold 0.05;\n")
cat("v1 = anglev1, v2d = anglev2_distance. Reference build: 1 call; fast build: median of\n")
cat("15 calls at 512^2, 5 at 2048^2, 3 at 4096^2.\n")
cat("~ : reference cost per cell taken from 2048^2 (not run at 4096^2).\n\n")
cat(sprintf("%-6s %6s %-12s %10s %10s %12s %12s %8s\n", "size", "search", "variant",
            "ref s", "fast s", "ref ns/cell", "fast ns/cell", "ratio"))
for (i in seq_len(nrow(calls))) {
  x <- calls[i, ]
  e <- x$n == 4096L
  cat(sprintf("%4d^2 %6d %-12s %10s %10.3f %12s %12.1f %8s\n", x$n, as.integer(x$search),
              x$variant, if (e) "-" else sprintf("%.2f", x$ref), x$fast,
              sprintf("%s%.0f", if (e) "~" else "", x$ref_ns), x$fast_ns,
              sprintf("%s%.1fx", if (e) "~" else "", x$ref_ns / x$fast_ns)))
}

# The sizes of one search and variant back to back, in three rounds, the
# fastest of each kept: the machine's speed may drift over the minutes of
# the table above.
cat("\nCost per cell of the fast build at 512^2, 2048^2 and 4096^2, measured back to back\n")
cat("(three rounds; the fastest kept), and the largest over the smallest:\n")
for (search in c(3, 10, 30)) {
  for (v in c("v1", "v2d+dist+et")) {
    ns <- c(Inf, Inf, Inf)
    for (round in 1:3) {
      for (i in 1:3) {
        n <- c(512L, 2048L, 4096L)[[i]]
        ns[[i]] <- min(ns[[i]], 1e9 * measure("fast", n, search, v, reps = fast_reps(n, search))$seconds / n^2)
      }
    }
    cat(sprintf("  search %2d %-12s %s ns/cell: spread %.2f\n", as.integer(search), v,
                paste(sprintf("%.1f", ns), collapse = " / "), max(ns) / min(ns)))
  }
}

# Every thread count in turn, in three rounds, so that a slow spell of the
# machine falls on all of them alike; each figure is the median of its rounds
# (each round the median of 3 calls).
threads <- unique(c(2^(0:floor(log2(cores))), cores))
cat(sprintf("\nThread scaling, 4096^2, search 10, v1, fast build; streaming floor on the same\n"))
cat("DEM and threads: allocate four outputs, one pass reading the DEM and writing each\n")
cat("output once. Thread counts taken in turn, three rounds, the median of each kept.\n")
cat("'of floor' = floor time / call time; the floor's own speed-up shows how far the\n")
cat("memory traffic of a call scales.\n\n")
call_s <- matrix(NA, length(threads), 3)
floor_s <- matrix(NA, length(threads), 3)
for (round in 1:3) {
  for (i in seq_along(threads)) {
    call_s[i, round] <- measure("fast", 4096L, 10, "v1", threads = threads[[i]])$seconds
    floor_s[i, round] <- measure("floor", 4096L, 10, "v1", threads = threads[[i]])$seconds
  }
}
call_s <- apply(call_s, 1, median)
floor_s <- apply(floor_s, 1, median)
cat(sprintf("%7s %9s %9s %11s %9s %9s %9s\n", "threads", "call s", "speed-up", "efficiency",
            "floor s", "floor up", "of floor"))
for (i in seq_along(threads)) {
  up <- call_s[[1]] / call_s[[i]]
  cat(sprintf("%7d %9.3f %8.2fx %11.2f %9.3f %8.2fx %8.0f%%\n", threads[[i]], call_s[[i]],
              up, up / threads[[i]], floor_s[[i]], floor_s[[1]] / floor_s[[i]],
              100 * floor_s[[i]] / call_s[[i]]))
}

cat("\nPeak memory of one call at 4096^2, search 10, v1, all cores (VmHWM less the size\n")
cat("before the call, which already holds the DEM):\n")
for (build in c("fast", "ref")) {
  m <- measure(build, 4096L, 10, "v1", threads = cores, reps = 1)
  cat(sprintf("  %-4s build: %.0f MB over the DEM of %.0f MB; four outputs + 64 MB = %.0f MB\n",
              build, m$extra_mb, m$dem_mb, 4 * m$dem_mb + 64))
}
