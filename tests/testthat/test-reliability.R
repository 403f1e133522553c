# Failure behaviour and determinism of geomorphons() on rasters.

test_that("an interrupt between bands leaves no file, no temporary and the input untouched", {
  folder <- local_folder()
  input <- file.path(folder, "dem.tif")
  terra::writeRaster(volcano_raster(), input)
  before <- tools::md5sum(input)
  output <- file.path(folder, "forms.tif")
  withr::local_options(
    quorvale.band_rows = 10,
    # a user's interrupt arrives while the third band is being finished
    quorvale.after_band = function(b) if (b == 3) {
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(1)
    }
  )
  outcome <- tryCatch(geomorphons(input, search = 5, filename = output),
                      interrupt = function(e) "interrupted")
  expect_identical(outcome, "interrupted")
  expect_identical(sort(list.files(folder, all.files = TRUE, no.. = TRUE)), "dem.tif")
  expect_identical(tools::md5sum(input), before)
})

test_that("results are identical for any thread count and band height", {
  r <- volcano_raster()
  params <- list(r, search = 7, skip = 1, dist = 4, comparison = "anglev2_distance",
                 elevation_threshold = 0.05, outputs = c("forms", "ternary", "positive", "negative"))
  reference <- with_threads(1, layer_values(do.call(geomorphons, params)))
  threads <- unique(c(2, 3, 7, RcppParallel::defaultNumThreads()))
  for (n in threads) {
    expect_identical(with_threads(n, layer_values(do.call(geomorphons, params))), reference,
                     info = paste(n, "threads"))
  }
  for (rows in c(1, 2, 5, 13, terra::nrow(r))) {
    withr::with_options(list(quorvale.band_rows = rows), {
      expect_identical(layer_values(do.call(geomorphons, params)), reference,
                       info = paste(rows, "rows per band"))
    })
  }
})
