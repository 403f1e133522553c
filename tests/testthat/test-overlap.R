# Bands read and written while the next one is classified: the same results
# as bands in turn, and nothing left running when a run stops.

all_outputs <- c("forms", "ternary", "positive", "negative")

test_that("overlapped bands give the results of bands in turn, in memory and in files", {
  cases <- list(
    list(x = volcano_raster(), search = 9, outputs = all_outputs, rows = 7),
    list(x = volcano_raster(), search = c(3, 9), outputs = c("forms", "negative"), rows = 10),
    list(x = terra::rast(elev_path()), search = 4000, use_meters = TRUE, outputs = "forms",
         rows = 5),
    list(x = terra::rast(elev_path()), search = 5, outputs = c("ternary", "positive"), rows = 1),
    # doubles of their own, in the order asked
    list(x = volcano_raster(), search = 7, outputs = c("azimuth", "forms", "intensity"), rows = 9)
  )
  folder <- local_folder()
  for (i in seq_along(cases)) {
    args <- cases[[i]]
    rows <- args$rows
    args$rows <- NULL
    # in memory and in files (which hold the geometry outputs as 32-bit floats)
    for (to_file in c(FALSE, TRUE)) {
      target <- function(name) if (to_file) file.path(folder, sprintf("%s_%d.tif", name, i)) else ""
      whole <- do.call(geomorphons, c(args, list(filename = target("whole"))))
      for (overlap in c(TRUE, FALSE)) {
        withr::local_options(quorvale.band_rows = rows, quorvale.overlap_bands = overlap)
        got <- do.call(geomorphons, c(args, list(filename = target(overlap))))
        withr::local_options(quorvale.band_rows = NULL, quorvale.overlap_bands = NULL)
        expect_identical(layer_values(got), layer_values(whole), info = paste(i, overlap, to_file))
      }
    }
  }
})

test_that("a run stopped by an error or an interrupt after a band leaves no thread running", {
  skip_if_not(dir.exists("/proc/self/task"))
  set.seed(7)
  # a band takes a tenth of a second or more, so that the next band is still
  # under way when the hook stops the run
  dem <- terra::rast(matrix(cumsum(rnorm(400 * 400)), 400, 400))
  before <- length(list.files("/proc/self/task"))
  folder <- local_folder()
  # the next band is being classified when the hook stops the run
  stops <- list(
    error = function(b) if (b == 2) stop("stopped here"),
    interrupt = function(b) if (b == 2) {
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(1)
    }
  )
  for (way in names(stops)) {
    if (way == "interrupt") skip_if_not(.Platform$OS.type == "unix")
    for (filename in c("", file.path(folder, "forms.tif"))) {
      withr::local_options(quorvale.band_rows = 40, quorvale.overlap_bands = TRUE,
                           quorvale.after_band = stops[[way]])
      outcome <- tryCatch(geomorphons(dem, search = 290, threads = 2, filename = filename),
                          error = function(e) conditionMessage(e),
                          interrupt = function(e) "interrupted")
      expect_identical(outcome, if (way == "error") "stopped here" else "interrupted")
      expect_identical(length(list.files("/proc/self/task")), before, info = paste(way, filename))
      expect_false(file.exists(file.path(folder, "forms.tif")))
    }
  }
})
