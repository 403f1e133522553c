# Stress run: a 15000 x 15000 DEM classified by geomorphons() once whole and
# once in bands under a small memory budget, each in a fresh Rscript. The two
# results must be identical; time and peak resident memory (VmHWM) of each
# run are reported. Not part of the checks: it needs about 15 GB of memory
# and a few minutes.
#
#   R_LIBS=build/lib Rscript bench/stress.R [side] [budget_mb] [search] [outputs]
#
# Defaults: side 15000 cells, a budget of 256 MB for the banded run, search
# radius 10 cells, the forms output ("all" for all four: the whole run then
# needs about 30 GB). Linux only.

status_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

child <- function(dem, out, budget, search, outputs) {
  suppressPackageStartupMessages({
    library(terra)
    library(quorvale)
  })
  setGDALconfig("GDAL_CACHEMAX", "64")
  bands <- 0
  options(quorvale.after_band = function(b) bands <<- b)
  seconds <- system.time(
    geomorphons(dem, search = search, outputs = outputs, filename = out, overwrite = TRUE,
                memory_mb = if (budget > 0) budget else 1e6)
  )[["elapsed"]]
  cat(sprintf("%.1f %d %.1f\n", status_mb("VmHWM"), bands, seconds))
}

# Rolling terrain with ridges and valleys at several scales and a little
# deterministic roughness, in blocks so that the DEM is never whole in memory.
make_dem <- function(path, side) {
  suppressPackageStartupMessages(library(terra))
  r <- rast(nrows = side, ncols = side, xmin = 0, xmax = side * 10,
            ymin = 0, ymax = side * 10, crs = "EPSG:32632")
  b <- writeStart(r, path, overwrite = TRUE, datatype = "FLT4S")
  x <- seq_len(side)
  for (i in seq_len(b$n)) {
    y <- b$row[i] + seq_len(b$nrows[i]) - 1
    z <- outer(y, x, function(y, x) {
      800 + 300 * sin(x / 1500) * cos(y / 2100) + 90 * sin((x + 2 * y) / 370) +
        30 * cos((3 * x - y) / 110) + 8 * sin(x / 23 + cos(y / 17)) +
        ((x * 7919 + y * 104729) %% 1000) / 500
    })
    writeValues(r, as.vector(t(z)), b$row[i], b$nrows[i])
  }
  writeStop(r)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0 && args[1] == "--child") {
  child(args[2], args[3], as.numeric(args[4]), as.numeric(args[5]),
        strsplit(args[6], ",")[[1]])
  quit(save = "no")
}

side <- if (length(args) > 0) as.numeric(args[1]) else 15000
budget <- if (length(args) > 1) as.numeric(args[2]) else 256
search <- if (length(args) > 2) as.numeric(args[3]) else 10
outputs <- if (length(args) > 3) args[4] else "forms"
if (outputs == "all") outputs <- "forms,ternary,positive,negative"

folder <- tempfile("quorvale-stress-")
dir.create(folder)
on.exit(unlink(folder, recursive = TRUE), add = TRUE)
dem <- file.path(folder, "dem.tif")
cat(sprintf("making a %d x %d DEM ...\n", side, side))
made <- system.time(make_dem(dem, side))[["elapsed"]]
cat(sprintf("  %.0f s\n", made))

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(label, budget) {
  out <- file.path(folder, paste0(label, ".tif"))
  line <- system2(rscript, c(self, "--child", dem, out, budget, search, outputs), stdout = TRUE)
  fields <- as.numeric(strsplit(line[length(line)], " ")[[1]])
  list(label = label, out = out, peak_mb = fields[1], bands = fields[2], seconds = fields[3])
}
runs <- list(run("whole", 0), run("banded", budget))

suppressPackageStartupMessages(library(terra))
a <- rast(runs[[1]]$out)
b <- rast(runs[[2]]$out)
differing <- sum(global(a != b, "sum", na.rm = TRUE)[[1]]) +
  sum(global(xor(is.na(a), is.na(b)), "sum")[[1]])

cat(sprintf("\n%d x %d cells (%.0f MB as doubles), search %d cells, outputs %s, %s threads\n",
            side, side, side^2 * 8 / 2^20, search, outputs,
            Sys.getenv("RCPP_PARALLEL_NUM_THREADS", unset = "all")))
cat(sprintf("%-8s %12s %8s %10s\n", "run", "budget (MB)", "bands", "seconds"), sep = "")
cat(sprintf("%-8s %12s %8d %10.1f   peak %8.0f MB\n", runs[[1]]$label, "none",
            as.integer(runs[[1]]$bands), runs[[1]]$seconds, runs[[1]]$peak_mb))
cat(sprintf("%-8s %12.0f %8d %10.1f   peak %8.0f MB\n", runs[[2]]$label, budget,
            as.integer(runs[[2]]$bands), runs[[2]]$seconds, runs[[2]]$peak_mb))
cat(sprintf("cells that differ between the two runs: %.0f\n", differing))
if (differing != 0) quit(status = 1)
