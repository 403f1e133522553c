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
