# The main routine, _quorvale_geomorphons_cpp_worker, as R sees it.

test_that("the result is a named list of four matrices of the DEM's shape", {
  dem <- volcano * 1.0
  r <- classify(dem, search = 10, x_res = 10, y_res = 10)
  expect_identical(names(attributes(r)), "names")
  expect_identical(names(r), c("forms", "ternary", "positive", "negative"))
  for (m in r) {
    expect_type(m, "double")
    expect_identical(dim(m), dim(dem))
  }
  classified <- !is.na(r$forms)
  expect_true(all(r$forms[classified] %in% 1:10))
  expect_true(all(r$positive[classified] + r$negative[classified] <= 8))
})

test_that("value checks run in order with their messages", {
  cases <- list(
    list(args = list(x_res = 0), message = "Cell resolutions (x_res, y_res) must be positive"),
    list(args = list(y_res = NaN), message = "Cell resolutions (x_res, y_res) must be positive"),
    list(args = list(x_res = -1, search = 0, flat = 0), message = "Cell resolutions (x_res, y_res) must be positive"),
    list(args = list(search = 0.9), message = "Search radius must be at least 1 cell"),
    list(args = list(search = NA), message = "Search radius must be at least 1 cell"),
    list(args = list(search = 0, skip = -1), message = "Search radius must be at least 1 cell"),
    list(args = list(search = 29, use_meters = TRUE, x_res = 10, y_res = 30),
         message = "Search radius must be at least 1 cell"),
    list(args = list(search = 3, skip = 3), message = "Skip radius (cells) must be less than search radius (cells)"),
    list(args = list(search = 3, skip = -1), message = "Skip radius (cells) must be >= 0"),
    list(args = list(flat = 1e-9), message = "Flatness threshold (degrees) must be > 0"),
    list(args = list(flat = NaN), message = "Flatness threshold (degrees) must be > 0")
  )
  for (case in cases) {
    err <- tryCatch(do.call(classify, c(list(volcano), case$args)), error = identity)
    expect_s3_class(err, "Rcpp::exception")
    expect_identical(conditionMessage(err), case$message, info = deparse(case$args))
  }
})

# A flat DEM with one spike `k` cells north of the centre (row 0 is north).
spike_north <- function(k, n = 21) {
  dem <- matrix(0, n, n)
  centre <- (n + 1) / 2
  dem[centre - k, centre] <- 100
  list(dem = dem, centre = centre)
}

sees_spike <- function(k, ...) {
  s <- spike_north(k)
  r <- classify(s$dem, ...)
  r$positive[s$centre, s$centre] == 1
}

test_that("radii in cells are truncated and scaled by the row resolution", {
  # 3.9 cells: steps 1 and 2 only
  expect_true(sees_spike(2, search = 3.9))
  expect_false(sees_spike(3, search = 3.9))
  # -0.5 truncates to a skip of 0
  expect_identical(classify(volcano, skip = -0.5), classify(volcano, skip = 0))
  # y_res alone sets the search distance: 3 cells of 30 stop before the third
  expect_false(sees_spike(3, search = 3, x_res = 10, y_res = 30))
})

test_that("radii in map units keep their distance", {
  # 100 over 10 x 30 cells: 3 cells, but the search distance stays 100, so
  # north sees the third step at 90
  expect_true(sees_spike(3, search = 100, use_meters = TRUE, x_res = 10, y_res = 30))
  expect_false(sees_spike(4, search = 100, use_meters = TRUE, x_res = 10, y_res = 30))
})

test_that("a flatness distance outside the radii is reset with a console note", {
  text <- "Flatness distance ('dist') is not between skip distance and search distance. Planimetric distance set to 0."
  for (dist in c(2, 2 + 0.5e-9, 10, 10 - 0.5e-9)) {
    seen <- conditions_of(r <- classify(volcano, search = 10, skip = 2, dist = dist))
    expect_identical(seen$output, text, info = dist)
    expect_length(seen$conditions, 0)
    expect_identical(r, classify(volcano, search = 10, skip = 2, dist = 0))
  }
  for (dist in c(0, -3, 5)) {
    seen <- conditions_of(classify(volcano, search = 10, skip = 2, dist = dist))
    expect_identical(seen$output, character(), info = dist)
    expect_length(seen$conditions, 0)
  }
})

test_that("the comparison mode is matched as a whole string", {
  dem <- volcano * 1.0
  v1 <- classify(dem, comparison_mode = "anglev1")
  v2 <- classify(dem, comparison_mode = "anglev2")
  expect_false(identical(v1, v2))
  for (mode in c("ANGLEV2", "anglev2 ", "", NA_character_)) {
    expect_identical(classify(dem, comparison_mode = mode), v1, info = mode)
  }
})

test_that("arguments are converted from the last to the first", {
  # search (position 2) is converted before the DEM (position 1)
  err <- tryCatch(classify(matrix("a", 3, 3), search = c(1, 2)), error = identity)
  expect_s3_class(err, "Rcpp::not_compatible")
  expect_identical(conditionMessage(err), "Expecting a single value: [extent=2].")
  # nodata (position 15) before want_ternary (position 12)
  err <- tryCatch(classify(volcano, want_ternary = "a", nodata = NULL), error = identity)
  expect_identical(conditionMessage(err), "Expecting a single value: [extent=0].")
  # no value check runs before every conversion has succeeded
  err <- tryCatch(classify("a", search = 0), error = identity)
  expect_identical(conditionMessage(err), "Not compatible with requested type: [type=character; target=double].")
})

test_that("conversions accept and reject what R's coercion rules say", {
  dem <- volcano * 1.0
  expect_identical(classify(volcano), classify(dem))  # integer DEM
  logical_dem <- matrix(c(TRUE, FALSE), 9, 8)
  expect_identical(classify(logical_dem), classify(logical_dem * 1.0))

  cases <- list(
    list(args = list(dem = as.vector(dem)), class = "Rcpp::not_a_matrix", message = "Not a matrix."),
    list(args = list(dem = as.data.frame(dem)), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=list; target=double]."),
    list(args = list(dem = dem, comparison_mode = factor("anglev2")), class = "Rcpp::not_compatible",
         message = "Expecting a single string value: [type=integer; extent=1]."),
    list(args = list(dem = dem, comparison_mode = c("anglev1", "anglev2")), class = "Rcpp::not_compatible",
         message = "Expecting a single string value: [type=character; extent=2]."),
    list(args = list(dem = dem, use_meters = "a"), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=logical].")
  )
  for (case in cases) {
    err <- tryCatch(do.call(classify, case$args), error = identity)
    expect_s3_class(err, case$class)
    expect_identical(conditionMessage(err), case$message)
  }

  # use_meters: NA is true, 0 is false
  in_cells <- classify(dem, search = 10, x_res = 10, y_res = 10)
  in_metres <- classify(dem, search = 100, use_meters = TRUE, x_res = 10, y_res = 10)
  expect_identical(classify(dem, search = 100, use_meters = NA, x_res = 10, y_res = 10), in_metres)
  expect_identical(classify(dem, search = 10, use_meters = 0, x_res = 10, y_res = 10), in_cells)
  expect_identical(classify(dem, search = 10, use_meters = 0.0, x_res = 10, y_res = 10), in_cells)
  # forms_type 4.9 is 4; NA is not requested
  expect_identical(classify(dem, forms_type = 4.9)$forms, classify(dem, forms_type = 4L)$forms)
  expect_true(all(classify(dem, forms_type = NA)$forms == 0))
})

test_that("unclassified cells hold the nodata value bit for bit", {
  dem <- volcano * 1.0
  dem[40, 30] <- NA
  r <- classify(dem)
  na_not_nan <- function(x) is.na(x) & !is.nan(x)
  for (m in r) {
    expect_true(all(na_not_nan(m[c(1, nrow(m)), ])))
    expect_true(na_not_nan(m[40, 30]))
  }
  r <- classify(dem, nodata = -9999)
  expect_true(all(r$forms[1, ] == -9999))
  # with a numeric nodata the NA centre is classified, as flat
  expect_identical(r$forms[40, 30], 1)
})

test_that("edge shapes: no rows, no classified cells, no outputs", {
  r <- classify(matrix(numeric(), 0, 5))
  for (m in r) expect_identical(dim(m), c(0L, 5L))

  r <- classify(matrix(1, 4, 40), skip = 1)
  for (m in r) expect_true(all(is.na(m)))

  r <- classify(volcano, forms_type = 0L, want_ternary = 0L, want_positive = -1L, want_negative = 0L)
  for (m in r) {
    expect_identical(dim(m), dim(volcano))
    expect_true(all(m == 0))
  }
})
