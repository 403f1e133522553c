# Tiles classified as futures: identical to a whole run under every plan,
# resumable after a worker error, a killed worker or a killed session.
#
# The plans come from QUORVALE_TILE_PLANS (comma-separated: sequential,
# multisession, slurm; default sequential; none skips the file);
# tools/check.sh runs this file under all three against the cluster of
# tools/slurm.sh.

tile_plans <- strsplit(Sys.getenv("QUORVALE_TILE_PLANS", "sequential"), ",")[[1]]
skip_if(identical(tile_plans, "none"), "tile tests switched off (QUORVALE_TILE_PLANS=none)")

slurm_template <- function() system.file("batchtools", "slurm.tmpl", package = "quorvale")

# Sets the named plan until the calling test ends.
local_tile_plan <- function(name, env = parent.frame()) {
  old <- future::plan()
  withr::defer(future::plan(old), envir = env)
  withr::local_options(future.wait.interval = 0.1, .local_envir = env)
  switch(name,
    sequential = future::plan(future::sequential),
    multisession = future::plan(future::multisession, workers = 2),
    slurm = {
      withr::local_envvar(USER = Sys.getenv("USER", unset = Sys.info()[["user"]]),
                          .local_envir = env)
      # the registries of failed jobs go too
      withr::local_options(future.cache.path = file.path(local_folder(env), ".future"),
                           future.delete = TRUE, .local_envir = env)
      suppressWarnings(future::plan(
        future.batchtools::batchtools_slurm, template = slurm_template(),
        resources = list(ncpus = 2), scheduler.latency = 0.1, fs.latency = 0
      ))
    },
    stop("unknown plan ", name)
  )
}

# A DEM file: volcano on 10 x 20 m cells with a hole of missing cells.
volcano_file <- function(folder) {
  path <- file.path(folder, "volcano.tif")
  terra::writeRaster(volcano_raster(), path, datatype = "FLT8S")
  path
}

# Runs `code`, recording where each tile of the run was classified.
record_tiles <- function(code) {
  ran <- list()
  withr::local_options(quorvale.after_tile = function(t, where) ran[[length(ran) + 1]] <<- where)
  force(code)
  ran
}

expect_ran_on_plan <- function(ran, plan) {
  pids <- vapply(ran, `[[`, integer(1), "pid")
  jobs <- vapply(ran, `[[`, character(1), "slurm_job")
  if (plan == "sequential") expect_true(all(pids == Sys.getpid()))
  if (plan == "multisession") expect_true(all(pids != Sys.getpid()))
  if (plan == "slurm") {
    expect_true(all(nzchar(jobs)))
    expect_false(anyDuplicated(jobs) > 0)
  }
}

expect_same_raster <- function(tiled, whole) {
  expect_identical(layer_values(tiled), layer_values(whole))
  expect_identical(names(tiled), names(whole))
  expect_identical(terra::levels(tiled), terra::levels(whole))
  # a file's colour table has 256 entries, one in memory those of the codes
  expect_identical(lapply(terra::coltab(tiled), landform_colours),
                   lapply(terra::coltab(whole), landform_colours))
}

landform_colours <- function(table) {
  if (is.null(table)) return(NULL)
  table <- table[table$value %in% landform_classes()$code, ]
  rownames(table) <- NULL
  table
}

all_outputs <- c("forms", "ternary", "positive", "negative")

test_that("tiles give the whole-raster result bit for bit under every plan", {
  folder <- local_folder()
  cases <- list(
    list(dem = "volcano", search = 9, skip = 2, tile_rows = 13, outputs = all_outputs, ext = "tif"),
    list(dem = "volcano", search = 95, dist = 50, use_meters = TRUE, tile_rows = 40,
         outputs = "forms", ext = "tif"),
    # lon/lat: tiles cross the latitude zones of a whole run
    list(dem = "elev", search = 4000, use_meters = TRUE, tile_rows = 31,
         outputs = c("forms", "negative"), ext = "tif"),
    list(dem = "volcano", search = 5, tile_rows = 30, outputs = all_outputs, ext = "vrt"),
    list(dem = "volcano", search = 3, tile_rows = 200, outputs = "forms", ext = "vrt")
  )
  dems <- list(volcano = volcano_file(folder), elev = elev_path())
  # terra attached, as in most sessions: its functions must not stand in
  # for the package's own in the workers
  withr::local_package("terra")
  for (plan in tile_plans) {
    for (i in seq_along(cases)) {
      args <- cases[[i]]
      args$x <- dems[[args$dem]]
      ext <- args$ext
      args$dem <- args$ext <- NULL
      whole <- do.call(geomorphons, c(args[names(args) != "tile_rows"],
                                      filename = file.path(folder, paste0("whole-", plan, i, ".tif"))))
      target <- file.path(folder, paste0("tiled-", plan, i, ".", ext))
      local_tile_plan(plan)
      ran <- record_tiles(tiled <- do.call(geomorphons, c(args, filename = target)))
      future::plan(future::sequential)
      info <- paste(plan, "case", i)
      expect_length(ran, ceiling(terra::nrow(whole) / args$tile_rows))
      expect_ran_on_plan(ran, plan)
      expect_same_raster(tiled, whole)
      expect_identical(terra::sources(tiled), target, info = info)
      expect_false(dir.exists(file.path(folder, paste0(".", basename(target), ".tiles"))))
    }
  }
})

# geomorphons() in an Rscript of its own whose tile 2 kills its process. The
# child takes this session's library paths, wherever the package was found.
kill_in_session <- function(dem, target) {
  code <- c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf(paste(
      "library(quorvale)",
      "options(quorvale.tile_fault = list(tile = 2, action = 'kill'))",
      "geomorphons('%s', search = 5, outputs = c('forms', 'ternary', 'positive', 'negative'),",
      "            filename = '%s', tile_rows = 20)", sep = "\n"), dem, target))
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  on.exit(unlink(script))
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script,
                           stdout = FALSE, stderr = FALSE))
}

test_that("a run stopped by a failing tile resumes with the missing tiles only", {
  folder <- local_folder()
  dem <- volcano_file(folder)
  whole <- geomorphons(dem, search = 5, outputs = all_outputs,
                       filename = file.path(folder, "whole.tif"))
  faults <- c("error", "kill")
  for (plan in tile_plans) {
    for (fault in faults) {
      target <- file.path(folder, paste0(plan, "-", fault, ".tif"))
      work <- file.path(folder, paste0(".", basename(target), ".tiles"))
      run <- function(...) {
        geomorphons(dem, search = 5, outputs = all_outputs, filename = target,
                    tile_rows = 20, ...)
      }
      local_tile_plan(plan)
      withr::with_options(list(quorvale.tile_fault = list(tile = 2, action = fault)), {
        if (plan == "sequential" && fault == "kill") {
          # the tiles run in this session: kill a session of its own instead
          skip_if(find.package("quorvale", lib.loc = .libPaths(), quiet = TRUE) == "",
                  "quorvale is not installed for a session of its own")
          status <- kill_in_session(dem, target)
          expect_false(status == 0)
        } else {
          expect_error(run(), "tile 2 of 5 \\(rows 21 to 40\\) failed")
        }
      })
      info <- paste(plan, fault)
      expect_false(file.exists(target), info = info)
      expect_true(file.exists(file.path(work, "settings.rds")), info = info)
      kept <- list.files(work, pattern = "^tile-.*\\.tif$")
      expect_false("tile-000002.tif" %in% kept, info = info)
      expect_true(length(kept) >= 1, info = info)
      expect_length(list.files(work, pattern = "^\\."), 0)
      # a fresh set of workers after a lost one
      future::plan(future::sequential)
      local_tile_plan(plan)
      ran <- record_tiles(resumed <- run())
      future::plan(future::sequential)
      redone <- vapply(ran, `[[`, integer(1), "tile")
      expect_setequal(redone, setdiff(1:5, as.integer(sub("tile-0*(\\d+)\\.tif", "\\1", kept))))
      expect_same_raster(resumed, whole)
      expect_false(dir.exists(work))
    }
  }
})

test_that("other settings or another source start afresh", {
  folder <- local_folder()
  dem <- volcano_file(folder)
  other <- file.path(folder, "other.tif")
  file.copy(dem, other)
  target <- file.path(folder, "out.tif")
  work <- file.path(folder, ".out.tif.tiles")
  cases <- list(
    list(x = dem, search = 5, tile_rows = 20, redone = 4),
    list(x = dem, search = 6, tile_rows = 20, redone = 5),
    list(x = dem, search = 5, tile_rows = 30, redone = 3),
    list(x = other, search = 5, tile_rows = 20, redone = 5)
  )
  for (case in cases) {
    # a finished tile 1 of the first settings
    withr::with_options(list(quorvale.tile_fault = list(tile = 2, action = "error")),
      expect_error(geomorphons(dem, search = 5, filename = target, tile_rows = 20),
                   "tile 2"))
    ran <- record_tiles(g <- geomorphons(case$x, search = case$search,
                                         filename = target, tile_rows = case$tile_rows))
    expect_length(ran, case$redone)
    expect_identical(layer_values(g), layer_values(
      geomorphons(case$x, search = case$search, filename = file.path(folder, "whole.tif"),
                  overwrite = TRUE)))
    unlink(target)
  }
})

test_that("progress is reported once per finished tile", {
  folder <- local_folder()
  withr::local_options(progressr.enable = TRUE)
  updates <- 0
  withCallingHandlers(
    geomorphons(volcano_file(folder), filename = file.path(folder, "out.tif"), tile_rows = 30),
    progression = function(p) if (identical(p$type, "update")) updates <<- updates + 1
  )
  expect_identical(updates, 3)
})

test_that("a raster in memory goes to the workers of a local plan only", {
  skip_if_not_installed("future.batchtools")
  folder <- local_folder()
  r <- volcano_raster()
  whole <- geomorphons(r, search = 4, filename = file.path(folder, "whole.tif"))
  tiled <- geomorphons(r * 1, search = 4, filename = file.path(folder, "tiled.tif"),
                       tile_rows = 20)
  expect_same_raster(tiled, whole)
  old <- future::plan()
  withr::defer(future::plan(old))
  suppressWarnings(future::plan(future.batchtools::batchtools_slurm,
                                template = slurm_template()))
  expect_error(
    geomorphons(r, filename = file.path(folder, "remote.tif"), tile_rows = 20),
    "held in memory.*write it to a file on a filesystem that they share"
  )
  expect_false(file.exists(file.path(folder, "remote.tif")))
  expect_false(dir.exists(file.path(folder, ".remote.tif.tiles")))
})

test_that("tile_rows is checked", {
  folder <- local_folder()
  for (bad in list(0, -3, NA, "10", c(10, 20), Inf)) {
    expect_error(geomorphons(volcano_raster(), filename = file.path(folder, "x.tif"),
                             tile_rows = bad), "`tile_rows` must be NULL")
  }
})
