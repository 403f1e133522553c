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

test_that("a run stopped by an error after a band leaves no thread running", {
  skip_if_not(dir.exists("/proc/self/task"))
  set.seed(7)
  dem <- terra::rast(matrix(cumsum(rnorm(300 * 200)), 300, 200))
  before <- length(list.files("/proc/self/task"))
  folder <- local_folder()
  for (filename in c("", file.path(folder, "forms.tif"))) {
    # the next band is being classified when the hook fails
    withr::local_options(quorvale.band_rows = 20, quorvale.overlap_bands = TRUE,
                         quorvale.after_band = function(b) if (b == 2) stop("stopped here"))
    expect_error(geomorphons(dem, search = 40, threads = 2, filename = filename), "stopped here")
    expect_identical(length(list.files("/proc/self/task")), before, info = filename)
    expect_false(file.exists(file.path(folder, "forms.tif")))
  }
})
