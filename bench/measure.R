# Shared by the benchmark scripts that time one path in a process of their
# own (one_call.R, user_call.R): the memory figures of this process, and the
# timed calls.

# A field of /proc/self/status (VmRSS, VmHWM, ...) in MB.
status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) / 1024
}

# Times `reps` calls of `run`: the median seconds, and the memory that the
# first call added at its peak (the peak is reset to the current size first,
# on Linux).
time_calls <- function(run, reps) {
  times <- numeric(reps)
  extra <- NA
  for (i in seq_len(reps)) {
    invisible(gc())
    if (i == 1) {
      writeLines("5", "/proc/self/clear_refs")
      before <- status_mb("VmRSS")
    }
    times[i] <- system.time(result <- run())[["elapsed"]]
    if (i == 1) extra <- status_mb("VmHWM") - before
    rm(result)
  }
  list(seconds = median(times), extra_mb = extra)
}

# Times two paths warm, in turn: each is called once untimed (R compiles the
# functions it calls, terra's among them, on their first calls), then `a`
# and `b` alternate `reps` times. The median seconds of each.
time_pair <- function(a, b, reps) {
  invisible(a())
  invisible(b())
  times <- matrix(NA_real_, reps, 2)
  for (i in seq_len(reps)) {
    for (k in 1:2) {
      invisible(gc())
      times[i, k] <- system.time(result <- (if (k == 1) a else b)())[["elapsed"]]
      rm(result)
    }
  }
  apply(times, 2, stats::median)
}
