# The geometry outputs against the forms alone, in the same run:
#   Rscript bench/geometry.R [LIB [N [ROUNDS [THREADS]]]]
# (LIB the library the package is installed in, N the side of the DEM,
# default 2048; THREADS the thread counts, comma-separated, default 1 and
# all cores). Each round times geomorphons() on one matrix with forms alone,
# with forms and all eight geometry outputs, and with the eight alone, one
# after the other, so that a slow spell of the machine falls on all of them
# alike; each figure is the median of its rounds, and the ratio is to forms
# alone of the same round.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1 && nzchar(args[[1]])) .libPaths(c(args[[1]], .libPaths()))
n <- if (length(args) >= 2) as.integer(args[[2]]) else 2048L
rounds <- if (length(args) >= 3) as.integer(args[[3]]) else 5L
threads <- if (length(args) >= 4) as.integer(strsplit(args[[4]], ",")[[1]]) else
  c(1L, parallel::detectCores())
library(quorvale)

# a smooth relief with small-scale roughness, 10 m cells
set.seed(42)
dem <- outer(seq_len(n), seq_len(n), function(r, c) {
  300 * sin(r / 170) * cos(c / 230) + 40 * sin(r / 23 + c / 31) + 8 * cos(r / 7 - c / 5)
})
dem <- dem + matrix(stats::rnorm(n * n, 0, 0.3), n)

geometry <- c("intensity", "exposition", "range", "variance", "extend",
              "elongation", "azimuth", "width")
variants <- list(forms = "forms", `forms + eight` = c("forms", geometry),
                 eight = geometry)
time_one <- function(outputs, search, th) {
  gc(verbose = FALSE)
  t <- system.time(r <- geomorphons(dem, search = search, cell_size = 10,
                                    outputs = outputs, threads = th))[["elapsed"]]
  rm(r)
  t
}

cat(sprintf("geomorphons() on a %d^2 matrix, median of %d interleaved rounds\n", n, rounds))
cat(sprintf("%6s %7s %10s %16s %6s %10s %6s\n", "search", "threads", "forms s",
            "forms + eight s", "ratio", "eight s", "ratio"))
for (search in c(3, 10, 30)) {
  for (th in threads) {
    time_one("forms", search, th)  # warm up
    t <- matrix(NA_real_, rounds, length(variants))
    for (round in seq_len(rounds)) {
      for (v in seq_along(variants)) t[round, v] <- time_one(variants[[v]], search, th)
    }
    ratio <- t / t[, 1]
    m <- apply(t, 2, stats::median)
    q <- apply(ratio, 2, stats::median)
    cat(sprintf("%6d %7d %10.3f %16.3f %6.2f %10.3f %6.2f\n", search, th, m[1], m[2], q[2],
                m[3], q[3]))
  }
}
