# The batched march on each lane path this CPU runs against the SSE2 path, in
# one run: whole .Call of _quorvale_geomorphons_cpp_worker, one thread, all
# four outputs, each measurement an Rscript process of its own (one_call.R)
# with QUORVALE_LANES naming the path, the paths taken in turn in every round
# and the median of the rounds kept.
#   Rscript bench/lanes.R LIB WORK [ROUNDS]
# LIB holds the installed package, WORK the DEMs dem_N.bin of kernel_bench.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
work <- args[[2]]
rounds <- if (length(args) >= 3) as.integer(args[[3]]) else 3L
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
one_call <- file.path(here, "one_call.R")

flags <- readLines("/proc/cpuinfo", n = 40)
flags <- strsplit(sub("^flags\\s*:\\s*", "", grep("^flags", flags, value = TRUE)[1]), " ")[[1]]
paths <- c("sse2", if ("avx2" %in% flags) "avx2", if ("avx512f" %in% flags) "avx512")

measure <- function(path, n, search, variant, reps) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(one_call, lib, file.path(work, sprintf("dem_%d.bin", n)), n, search,
                   variant, reps),
                 stdout = TRUE,
                 env = c("RCPP_PARALLEL_NUM_THREADS=1", paste0("QUORVALE_LANES=", path)))
  as.numeric(sub("^seconds=([0-9.]+).*$", "\\1", out[length(out)]))
}

cases <- expand.grid(variant = c("v1", "v2d_dist", "v1_et"), n = c(1000L, 4096L),
                     stringsAsFactors = FALSE)
cat(sprintf("Lane paths, whole .Call, 1 thread, search 10, %d rounds; paths: %s\n", rounds,
            paste(paths, collapse = " ")))
cat(sprintf("%6s %-9s %-7s %9s %9s\n", "n", "variant", "path", "seconds", "vs sse2"))
for (k in seq_len(nrow(cases))) {
  n <- cases$n[[k]]
  variant <- cases$variant[[k]]
  reps <- if (n > 2000) 1L else 3L
  s <- matrix(NA, length(paths), rounds)
  for (round in seq_len(rounds)) {
    for (i in seq_along(paths)) s[i, round] <- measure(paths[[i]], n, 10, variant, reps)
  }
  med <- apply(s, 1, median)
  for (i in seq_along(paths)) {
    cat(sprintf("%6d %-9s %-7s %9.3f %8.2fx\n", n, variant, paths[[i]], med[[i]],
                med[[1]] / med[[i]]))
  }
}
