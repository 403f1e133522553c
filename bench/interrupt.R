# How soon an interrupt stops geomorphons():
#   Rscript interrupt.R LIB CORES
# A signal is sent to the process 1 s into a classification that would take
# far longer (2000^2 cells, search 300); the figure is the time from the
# signal to the return of the interrupt condition.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(quorvale, lib.loc = args[[1]]))
cores <- as.integer(args[[2]])
set.seed(3)
dem <- matrix(cumsum(rnorm(2000^2)), 2000)
cat("\nInterrupt of geomorphons(2000^2 matrix, search = 300), signal 1 s into the run:\n")
for (threads in unique(c(1L, 4L, cores))) {
  signalled <- tempfile()
  system(sprintf("sleep 1 && date +%%s.%%N > %s && kill -INT %d", signalled, Sys.getpid()),
         wait = FALSE)
  outcome <- tryCatch(geomorphons(dem, search = 300, threads = threads),
                      interrupt = function(e) "interrupted")
  stopped <- unclass(Sys.time())
  at <- as.numeric(readLines(signalled))
  cat(sprintf("  %2d threads: %s %.3f s after the signal\n", threads,
              if (identical(outcome, "interrupted")) "stopped" else "NOT stopped", stopped - at))
}
