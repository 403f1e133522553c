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

test_that("the threads argument gives the same results and leaves the thread setting alone", {
  r <- volcano_raster()
  params <- list(r, search = 7, skip = 1, outputs = c("forms", "ternary", "positive", "negative"))
  reference <- layer_values(do.call(geomorphons, params))
  for (setting in c(NA, "3")) {
    if (is.na(setting)) withr::local_envvar(RCPP_PARALLEL_NUM_THREADS = NA)
    else withr::local_envvar(RCPP_PARALLEL_NUM_THREADS = setting)
    for (threads in list(NULL, 1, 2L, 5)) {
      got <- do.call(geomorphons, c(params, list(threads = threads)))
      expect_identical(layer_values(got), reference)
      m <- geomorphons(volcano, search = 7, threads = threads)
      expect_identical(m, geomorphons(volcano, search = 7))
      expect_identical(Sys.getenv("RCPP_PARALLEL_NUM_THREADS", unset = NA), setting)
    }
  }
})

test_that("an interrupt stops a classification under way, with no result", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix")
  # on one thread this takes well over a minute; the interrupt comes after 1 s
  set.seed(3)
  dem <- matrix(cumsum(rnorm(1500^2)), 1500)
  withr::local_envvar(RCPP_PARALLEL_NUM_THREADS = "2")
  system(sprintf("sleep 1 && kill -INT %d", Sys.getpid()), wait = FALSE)
  started <- proc.time()[["elapsed"]]
  outcome <- tryCatch(geomorphons(dem, search = 400, threads = 1),
                      interrupt = function(e) "interrupted")
  took <- proc.time()[["elapsed"]] - started
  expect_identical(outcome, "interrupted")
  expect_lt(took, 30)  # stopped in the run, not after it
  expect_identical(Sys.getenv("RCPP_PARALLEL_NUM_THREADS"), "2")
  expect_identical(geomorphons(volcano, threads = 2), geomorphons(volcano))
})
