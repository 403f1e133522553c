# Tiles of rows classified as futures under the user's future::plan().
#
# A tile is a run of whole rows. Its worker opens the source file itself,
# reads the tile's rows with a halo of `search` cells (plus one row) above
# and below, band by band and zone by zone exactly as a whole run does, and
# writes the tile's rows to a GeoTIFF of its own in a work folder beside the
# target; the main process then copies the tiles into the target. The work
# folder holds a record of the settings the tiles were made with, so that a
# rerun with the same settings does only the tiles that are missing.

# Whether a run with this target and tile size goes through tiles: a file
# target under a plan other than the sequential one, a tile size given, or
# a .vrt target.
use_tiles <- function(filename, tile_rows) {
  filename != "" && (!is.null(tile_rows) || is_vrt(filename) ||
                       !inherits(future::plan("next"), "sequential"))
}

check_tile_rows <- function(tile_rows) {
  if (!is.null(tile_rows) && !(is_number(tile_rows) && tile_rows >= 1)) {
    fail("`tile_rows` must be NULL (a size chosen from the plan's workers) or ",
         "a number of rows of at least 1.")
  }
  if (is.null(tile_rows)) NULL else floor(tile_rows)
}

# Rows per tile when the user leaves it open: four tiles per worker, so that
# the last tiles do not leave workers idle for long, and at least 64 rows.
default_tile_rows <- function(nrows) {
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (!is.finite(workers) || workers < 1) workers <- 1
  max(64, ceiling(nrows / (4 * workers)))
}

# Whether the workers of the current plan run on this machine and so can
# read a temporary file of it.
plan_is_local <- function() {
  p <- future::plan("next")
  local <- c("sequential", "multisession", "multicore", "uniprocess",
             "batchtools_local", "batchtools_multicore", "batchtools_interactive")
  if (inherits(p, local)) return(TRUE)
  if (inherits(p, "cluster")) {
    workers <- formals(p)$workers
    if (is.numeric(workers)) return(TRUE)
    if (is.character(workers)) {
      return(all(workers %in% c("localhost", "127.0.0.1", Sys.info()[["nodename"]])))
    }
  }
  FALSE
}

# The file a worker can open to get exactly `x`: its one source when that
# is a whole single-layer file without changes in memory; NULL otherwise.
tile_source <- function(x) {
  src <- terra::sources(x)
  if (length(src) != 1 || src == "" || !file.exists(src) || any(terra::inMemory(x))) {
    return(NULL)
  }
  whole <- tryCatch(terra::rast(src), error = function(e) NULL)
  if (is.null(whole) || terra::nlyr(whole) != 1 ||
      !isTRUE(terra::compareGeom(whole, x, stopOnError = FALSE, messages = FALSE))) {
    return(NULL)
  }
  normalizePath(src)
}

# The work folder of a target: hidden, beside it, named after it so that a
# rerun finds it.
tile_folder <- function(filename) {
  file.path(dirname(filename), paste0(".", basename(filename), ".tiles"))
}

tile_file_names <- function(work, n) {
  file.path(work, sprintf("tile-%06d.tif", seq_len(n)))
}

# Keeps the work folder when it was made with `settings`; empties it else.
prepare_tile_folder <- function(work, settings) {
  record <- file.path(work, "settings.rds")
  if (dir.exists(work)) {
    old <- tryCatch(readRDS(record), error = function(e) NULL)
    if (identical(old, settings)) return(invisible(work))
    unlink(work, recursive = TRUE)
  }
  if (!dir.create(work, showWarnings = FALSE) && !dir.exists(work)) {
    fail("could not create the work folder ", work, ".")
  }
  saveRDS(settings, paste0(record, ".part"))
  file.rename(paste0(record, ".part"), record)
  invisible(work)
}

# Classifies the tiles that are not yet in the work folder, as futures under
# the current plan; returns the tiles and their files. With `out`, an output
# being written, each tile is copied into it as soon as it and the tiles
# above it are finished, while the workers go on with the others.
run_tiles <- function(x, zones, halo, params, outputs, filename, datatype,
                      tile_rows, memory_mb, threads, out = NULL) {
  nr <- terra::nrow(x)
  source <- tile_source(x)
  if (is.null(source)) {
    if (!plan_is_local()) {
      fail("`x` is held in memory (or is not one whole layer of a file), and ",
           "the workers of this plan may run on other machines: write it to a ",
           "file on a filesystem that they share (terra::writeRaster()) and ",
           "pass that file.")
    }
    # the workers of a local plan read a copy in a temporary file
    source <- tempfile("quorvale-source-", fileext = ".tif")
    terra::writeRaster(x, source, datatype = "FLT8S", names = "elevation")
    on.exit(unlink(source), add = TRUE)
  }
  if (is.null(tile_rows)) tile_rows <- default_tile_rows(nr)
  first <- seq(1, nr, by = tile_rows)
  tiles <- data.frame(first = first, last = pmin(first + tile_rows - 1, nr))
  info <- file.info(source)
  settings <- list(
    source = source, size = info$size, modified = as.numeric(info$mtime),
    nrow = nr, ncol = terra::ncol(x), zones = zones, params = params,
    outputs = outputs, datatype = datatype, tiles = tiles,
    version = as.character(utils::packageVersion("quorvale"))
  )
  work <- tile_folder(filename)
  prepare_tile_folder(work, settings)
  files <- tile_file_names(work, nrow(tiles))
  todo <- which(!file.exists(files))

  band_rows <- getOption("quorvale.band_rows")
  fault <- getOption("quorvale.tile_fault")
  after_tile <- getOption("quorvale.after_tile")
  local_workers <- if (plan_is_local()) max(1, future::nbrOfWorkers()) else 1
  progress <- if (length(todo) > 0) progressr::progressor(steps = length(todo))
  jobs <- lapply(todo, function(t) list(
    tile = t, first = tiles$first[t], last = tiles$last[t], file = files[t],
    source = source, zones = zones, halo = halo, params = params,
    outputs = outputs, datatype = datatype, band_rows = band_rows,
    memory_mb = memory_mb, local_workers = local_workers, threads = threads,
    fault = if (!is.null(fault) && fault$tile == t) fault$action
  ))
  pending <- list()
  copied <- 0
  copy_ready <- function() {
    while (!is.null(out) && copied < nrow(tiles) && file.exists(files[copied + 1])) {
      copy_tile(out, tiles$first[copied + 1], files[copied + 1])
      copied <<- copied + 1
    }
  }
  # a lost worker may fail the check itself; its value then says why
  is_resolved <- function(p) tryCatch(future::resolved(p$future), error = function(e) TRUE)
  outcome <- function(p) tryCatch(future::value(p$future), error = function(e) e)
  collect <- function(wait) {
    repeat {
      done <- vapply(pending, is_resolved, logical(1))
      if (any(done) || !wait || length(pending) == 0) break
      Sys.sleep(0.02)
    }
    for (k in which(done)) {
      job <- pending[[k]]$job
      result <- outcome(pending[[k]])
      if (inherits(result, "error")) fail_tile(job, result, pending[-k])
      progress(paste("tile", job$tile))
      if (is.function(after_tile)) after_tile(job$tile, result)
    }
    pending <<- pending[!done]
    copy_ready()
  }
  fail_tile <- function(job, error, others) {
    # the tiles under way are finished and kept for a rerun
    for (other in others) outcome(other)
    fail("tile ", job$tile, " of ", nrow(tiles), " (rows ", job$first, " to ",
         job$last, ") failed: ", conditionMessage(error))
  }
  copy_ready()
  # a global of a name that no attached package has: future would take an
  # attached package's function of the same name instead
  expr <- quote(quorvale_classify_tile(job))
  for (job in jobs) {
    f <- tryCatch(
      future::future(expr, substitute = FALSE,
                     globals = list(quorvale_classify_tile = classify_tile, job = job),
                     packages = "quorvale", seed = NULL, lazy = FALSE),
      error = function(e) e
    )
    if (inherits(f, "error")) {
      # a lost worker can show when the next tile asks for a worker: name
      # the tile whose worker it was, else this one
      for (k in seq_along(pending)) {
        result <- outcome(pending[[k]])
        if (inherits(result, "error")) fail_tile(pending[[k]]$job, result, pending[-k])
      }
      fail_tile(job, f, pending)
    }
    pending[[length(pending) + 1]] <- list(future = f, job = job)
    collect(wait = FALSE)
  }
  while (length(pending) > 0) collect(wait = TRUE)
  list(tiles = tiles, files = files, work = work)
}

# The work of one tile, in the worker: classifies its rows and writes them
# to the tile's file, which appears only when complete. Returns where and
# how it ran (process, Slurm job, threads, bands, seconds, memory).
classify_tile <- function(job) {
  start <- proc.time()[["elapsed"]]
  rss_start <- memory_mb("VmRSS")
  # the threads asked for, else all cores given to this worker, or as many
  # as a nested plan's workers
  threads <- if (job$threads > 0) job$threads else
    as.integer(max(1, parallelly::availableCores(), future::nbrOfWorkers()))

  x <- terra::rast(job$source)
  nr <- terra::nrow(x)
  nc <- terra::ncol(x)
  top_y <- terra::ymax(x) - (job$first - 1) * terra::yres(x)
  bottom_y <- terra::ymax(x) - job$last * terra::yres(x)
  out <- terra::rast(nrows = job$last - job$first + 1, ncols = nc,
                     nlyrs = length(job$outputs), crs = terra::crs(x),
                     extent = terra::ext(terra::xmin(x), terra::xmax(x), bottom_y, top_y))
  names(out) <- job$outputs

  # at most the tile with its halo and four outputs, as doubles, at a time
  tile_bytes <- 8 * 5 * nc * (job$last - job$first + 1 + 2 * max(job$halo))
  budget <- if (is.null(job$memory_mb)) {
    min(tile_bytes, terra_memory_bytes() / job$local_workers)
  } else {
    job$memory_mb * 1024^2
  }
  rows <- if (is.null(job$band_rows)) {
    suppressMessages(core_rows_for(budget, nc, max(job$halo), output_weight(job$outputs),
                                   job$last - job$first + 1))
  } else {
    max(1, as.integer(job$band_rows))
  }
  bands <- plan_bands(job$last - job$first + 1, rows) + (job$first - 1)

  partial <- temporary_target(job$file)
  on.exit(unlink(written_files(partial)), add = TRUE)
  terra::readStart(x)
  on.exit(terra::readStop(x), add = TRUE)
  terra::writeStart(out, partial$path, overwrite = TRUE, datatype = job$datatype,
                    names = job$outputs, filetype = "GTiff")
  finished <- FALSE
  on.exit(if (!finished) try(terra::writeStop(out), silent = TRUE), add = TRUE,
          after = FALSE)
  zones <- job$zones
  for (b in seq_len(nrow(bands))) {
    first <- bands$first[b]
    last <- bands$last[b]
    inside <- zones$last >= first & zones$first <= last
    reach <- max(job$halo[inside])
    top <- max(1, first - reach)
    bottom <- min(nr, last + reach)
    result <- classify_band(x, top, bottom, first, last, zones, job$params,
                            job$outputs, threads)
    values <- if (length(result) == 1) result[[1]] else unlist(result, use.names = FALSE)
    rm(result)
    terra::writeValues(out, values, first - job$first + 1, last - first + 1)
    rm(values)
    if ((bottom - top + 1) * nc >= 2^19) gc(verbose = FALSE, full = FALSE)
    if (b == 1 && !is.null(job$fault)) tile_fault(job$fault)
  }
  terra::writeStop(out)
  finished <- TRUE
  unlink(setdiff(written_files(partial), partial$path))
  if (!file.rename(partial$path, job$file)) {
    stop("could not move the tile into place as ", job$file, call. = FALSE)
  }
  list(tile = job$tile, pid = Sys.getpid(), host = Sys.info()[["nodename"]],
       slurm_job = Sys.getenv("SLURM_JOB_ID"), threads = threads,
       bands = nrow(bands), seconds = as.numeric(proc.time()[["elapsed"]] - start),
       rss_mb = c(start = rss_start, peak = memory_mb("VmHWM")))
}

# Resident memory of this process in MB (Linux; NA elsewhere): "VmRSS" now,
# "VmHWM" at its peak.
memory_mb <- function(field) {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# Faults injected by the tests: an error in the worker, or the worker's
# process killed outright.
tile_fault <- function(action) {
  if (identical(action, "error")) stop("injected fault", call. = FALSE)
  if (identical(action, "kill")) tools::pskill(Sys.getpid(), tools::SIGKILL)
}

# Copies a tile's rows into the output that is being written from row
# `first` on, a band of rows at a time.
copy_tile <- function(out, first, file, rows = 256) {
  tile <- terra::rast(file)
  terra::readStart(tile)
  on.exit(terra::readStop(tile))
  n <- terra::nrow(tile)
  for (row in seq(1, n, by = rows)) {
    k <- min(rows, n - row + 1)
    values <- terra::readValues(tile, row = row, nrows = k)
    terra::writeValues(out, values, first + row - 1, k)
  }
  invisible(out)
}

is_vrt <- function(filename) grepl("\\.vrt$", filename, ignore.case = TRUE)

# A .vrt target: the tiles move to a folder beside it, named after it, and
# the .vrt refers to them by relative paths; categories and colours are on
# the returned SpatRaster.
tiles_to_vrt <- function(tiled, filename, outputs, forms) {
  folder <- file.path(dirname(filename),
                      paste0(tools::file_path_sans_ext(basename(filename)), "_tiles"))
  unlink(folder, recursive = TRUE)
  if (!file.rename(tiled$work, folder)) {
    fail("could not move the tiles into place as ", folder, ".")
  }
  unlink(file.path(folder, "settings.rds"))
  files <- file.path(folder, basename(tiled$files))
  partial <- temporary_target(filename)
  on.exit(unlink(written_files(partial)), add = TRUE)
  terra::vrt(files, partial$path)
  finish_file(partial, filename)
  out <- terra::rast(filename)
  names(out) <- outputs
  set_forms_categories(out, outputs, forms)
}
