# Several search radii in one call against single-radius calls, in one run:
#   Rscript bench/radii.R [LIB] [N] [THREADS] [ROUNDS]
# On an N x N matrix of smooth terrain with noise (10 m cells), times
#   one     geomorphons(search = c(3, 10, 30))          (one march to 30)
#   r30     geomorphons(search = 30)                    (the baseline)
#   sum     geomorphons(search = 3), 10 and 30 in turn  (three calls)
# with the cases interleaved in every round, and prints the median seconds of
# each and the ratios one / r30 and one / sum; then the same in loops of
# calls, which pay for R's collections of their outputs. THREADS 0 takes every
# core.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else .libPaths()[1]
n <- if (length(args) >= 2) as.integer(args[[2]]) else 2000L
threads <- if (length(args) >= 3) as.integer(args[[3]]) else 4L
rounds <- if (length(args) >= 4) as.integer(args[[4]]) else 5L
suppressPackageStartupMessages(library(quorvale, lib.loc = lib))
if (threads == 0) threads <- NULL

set.seed(17)
i <- seq_len(n)
dem <- outer(i, i, function(r, c) 200 * sin(r / 150) * cos(c / 110) + 30 * sin((r + c) / 23))
dem <- dem + stats::runif(n * n, 0, 2)
radii <- c(3, 10, 30)
run <- list(
  one = function() geomorphons(dem, search = radii, cell_size = 10, threads = threads),
  r30 = function() geomorphons(dem, search = 30, cell_size = 10, threads = threads),
  sum = function() {
    for (r in radii) geomorphons(dem, search = r, cell_size = 10, threads = threads)
  }
)
for (f in run) f()  # warm up
# Each call timed on its own with a clock finer than system.time()'s (a call
# on many threads takes a few tens of ms), after a collection of R's heap
# (untimed), so that no call pays for the garbage of the one before: R
# collects when its heap fills, which the outputs fill, and a full collection
# takes tens of ms here. The ratios are also given as the median of each
# round's own, whose calls ran next to each other.
spent <- function(f) {
  invisible(gc())
  t0 <- Sys.time()
  f()
  as.numeric(Sys.time() - t0, units = "secs")
}
times <- matrix(NA_real_, rounds, length(run), dimnames = list(NULL, names(run)))
for (k in seq_len(rounds)) {
  for (name in names(run)) times[k, name] <- spent(run[[name]])
}
med <- apply(times, 2, stats::median)
paired <- function(a, b) stats::median(times[, a] / times[, b])
cat(sprintf("%d x %d cells, %s threads, %d rounds, median seconds a call:\n", n, n,
            if (is.null(threads)) "all" else threads, rounds))
cat(sprintf("  %-4s %8.4f\n", names(med), med), sep = "")
cat(sprintf("one / r30 = %.3f (at most 1.25); by rounds %.3f\none / sum = %.3f; by rounds %.3f\n",
            med[["one"]] / med[["r30"]], paired("one", "r30"),
            med[["one"]] / med[["sum"]], paired("one", "sum")))
# The same in loops of calls, R's collections of the garbage of each loop
# within it: each block of `calls` calls after a collection, the blocks of
# the three cases in alternation.
calls <- 10L
blocks <- matrix(NA_real_, 3, length(run), dimnames = list(NULL, names(run)))
for (k in seq_len(nrow(blocks))) {
  for (name in names(run)) {
    f <- run[[name]]
    blocks[k, name] <- spent(function() for (j in seq_len(calls)) f()) / calls
  }
}
loop <- apply(blocks, 2, stats::median)
cat(sprintf("in loops of %d calls, with R's collections, seconds a call: one %.4f, r30 %.4f, sum %.4f\n",
            calls, loop[["one"]], loop[["r30"]], loop[["sum"]]))
cat(sprintf("  one / r30 = %.3f, one / sum = %.3f\n",
            loop[["one"]] / loop[["r30"]], loop[["one"]] / loop[["sum"]]))
