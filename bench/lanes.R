# The batched march on each lane path this CPU runs against the SSE2 path, in
# one run: whole .Call of _quorvale_geomorphons_cpp_worker, one thread, all
# four outputs, each measurement an Rscript process of its own (one_call.R)
# with QUORVALE_LANES naming the path, the paths taken in turn in every round
# and the median of the rounds kept.
#   Rscript bench/lanes.R LIB WORK [ROUNDS [BASE_LIB]]
# LIB holds the installed package, WORK the DEMs dem_N.bin of kernel_bench.
# BASE_LIB, if given, holds an earlier build of the package: its SSE2 path is
# measured in the same rounds too ("base"), and every path's ratio to it is
# printed beside the ratio to this build's SSE2 path.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]
work <- args[[2]]
rounds <- if (length(args) >= 3) as.integer(args[[3]]) else 3L
base_lib <- if (length(args) >= 4) args[[4]] else ""
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
one_call <- file.path(here, "one_call.R")

flags <- readLines("/proc/cpuinfo", n = 40)
flags <- strsplit(sub("^flags\\s*:\\s*", "", grep("^flags", flags, value = TRUE)[1]), " ")[[1]]
paths <- c("sse2", if ("avx2" %in% flags) "avx2", if ("avx512f" %in% flags) "avx512")

# a run: a lane path of LIB, or "base", the SSE2 path of BASE_LIB
runs <- c(if (nzchar(base_lib)) "base", paths)

measure <- function(run, n, search, variant, reps) {
  path <- if (run == "base") "sse2" else run
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(one_call, if (run == "base") base_lib else lib,
                   file.path(work, sprintf("dem_%d.bin", n)), n, search, variant, reps),
                 stdout = TRUE,
                 env = c("RCPP_PARALLEL_NUM_THREADS=1", paste0("QUORVALE_LANES=", path)))
  as.numeric(sub("^seconds=([0-9.]+).*$", "\\1", out[length(out)]))
}

cases <- expand.grid(variant = c("v1", "v2d_dist", "v1_et"), n = c(1000L, 4096L),
                     stringsAsFactors = FALSE)
cat(sprintf("Lane paths, whole .Call, 1 thread, search 10, %d rounds; paths: %s\n", rounds,
            paste(paths, collapse = " ")))
if (nzchar(base_lib)) cat(sprintf("base: the SSE2 path of the build in %s\n", base_lib))
cat(sprintf("%6s %-9s %-7s %9s %9s%s\n", "n", "variant", "path", "seconds", "vs sse2",
            if (nzchar(base_lib)) "   vs base" else ""))
for (k in seq_len(nrow(cases))) {
  n <- cases$n[[k]]
  variant <- cases$variant[[k]]
  reps <- if (n > 2000) 1L else 3L
  s <- matrix(NA, length(runs), rounds, dimnames = list(runs, NULL))
  for (round in seq_len(rounds)) {
    for (run in runs) s[run, round] <- measure(run, n, 10, variant, reps)
  }
  med <- apply(s, 1, median)
  for (run in runs) {
    cat(sprintf("%6d %-9s %-7s %9.3f %8.2fx%s\n", n, variant, run, med[[run]],
                med[["sse2"]] / med[[run]],
                if (nzchar(base_lib)) sprintf(" %9.2fx", med[["base"]] / med[[run]]) else ""))
  }
}
