# Determinism of geomorphons(): the same result for any thread count and band height.

test_that("results are identical for any thread count and band height", {
  hole <- volcano * 1.0
  hole[20:25, 30:33] <- NA
  all_outputs <- c("forms", "ternary", "positive", "negative")
  cases <- list(
    raster = list(volcano_raster(), search = 7, skip = 1, dist = 4, comparison = "anglev2_distance",
                  elevation_threshold = 0.05, outputs = all_outputs),
    matrix = list(hole, search = 10, dist = 5, cell_size = 10, comparison = "anglev2_distance",
                  elevation_threshold = 0.2, outputs = all_outputs)
  )
  values_of <- function(result) {
    if (inherits(result, "SpatRaster")) layer_values(result) else unname(result)
  }
  threads <- unique(c(2, 3, 7, RcppParallel::defaultNumThreads()))
  for (case in names(cases)) {
    params <- cases[[case]]
    reference <- with_threads(1, values_of(do.call(geomorphons, params)))
    for (n in threads) {
      expect_identical(with_threads(n, values_of(do.call(geomorphons, params))), reference,
                       info = paste(case, n, "threads"))
    }
    for (rows in c(1, 2, 5, 13, nrow(params[[1]]))) {
      withr::with_options(list(quorvale.band_rows = rows), {
        expect_identical(values_of(do.call(geomorphons, params)), reference,
                         info = paste(case, rows, "rows per band"))
      })
    }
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

test_that("a call leaves R's JIT level as it found it, after a result or an error", {
  r <- volcano_raster()
  reference <- layer_values(geomorphons(r, search = 7))
  old <- compiler::enableJIT(-1)
  withr::defer(compiler::enableJIT(old))
  for (level in c(0L, 3L)) {
    compiler::enableJIT(level)
    during <- NA
    withr::with_options(list(quorvale.after_band = function(b) during <<- compiler::enableJIT(-1)), {
      expect_identical(layer_values(geomorphons(r, search = 7, memory_mb = 0.05)), reference)
    })
    expect_identical(during, 0L, info = paste("level", level))
    expect_identical(compiler::enableJIT(-1), level)
    # an error raised within the classification of the bands
    withr::with_options(list(quorvale.after_band = function(b) stop("band failed")), {
      expect_error(geomorphons(r, search = 7), "band failed")
    })
    expect_identical(compiler::enableJIT(-1), level)
    expect_identical(geomorphons(volcano, search = 7), geomorphons(volcano, search = 7, threads = 1))
    expect_identical(compiler::enableJIT(-1), level)
  }
})

test_that("an interrupt stops a classification under way, with no result", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix")
  # on one thread this takes well over a minute; the interrupt comes after 1 s
  set.seed(3)
  dem <- matrix(cumsum(rnorm(1500^2)), 1500)
  withr::local_envvar(RCPP_PARALLEL_NUM_THREADS = "2")
  jit <- compiler::enableJIT(-1)
  system(sprintf("sleep 1 && kill -INT %d", Sys.getpid()), wait = FALSE)
  started <- proc.time()[["elapsed"]]
  outcome <- tryCatch(geomorphons(dem, search = 400, threads = 1),
                      interrupt = function(e) "interrupted")
  took <- proc.time()[["elapsed"]] - started
  expect_identical(outcome, "interrupted")
  expect_lt(took, 30)  # stopped in the run, not after it
  expect_identical(Sys.getenv("RCPP_PARALLEL_NUM_THREADS"), "2")
  expect_identical(compiler::enableJIT(-1), jit)
  expect_identical(geomorphons(volcano, threads = 2), geomorphons(volcano))
})
