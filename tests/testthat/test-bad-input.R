# Every argument of the main routine given every kind of bad value ends in a
# documented R error or a sound result; nothing crashes, hangs or succeeds with
# only a warning to show for a wrong result.

arg_names <- c("dem", "search", "skip", "flat", "dist", "comparison_mode",
               "elevation_threshold", "use_meters", "x_res", "y_res",
               "forms_type", "want_ternary", "want_positive", "want_negative",
               "nodata")
targets <- c(dem = "double", search = "double", skip = "double", flat = "double",
             dist = "double", comparison_mode = "string",
             elevation_threshold = "double", use_meters = "logical",
             x_res = "double", y_res = "double", forms_type = "integer",
             want_ternary = "integer", want_positive = "integer",
             want_negative = "integer", nodata = "double")

set.seed(42)
good <- list(dem = matrix(round(runif(144, 0, 20)), 12, 12), search = 4, skip = 0,
             flat = 1, dist = 0, comparison_mode = "anglev1",
             elevation_threshold = 0, use_meters = FALSE, x_res = 1, y_res = 1,
             forms_type = 10L, want_ternary = 1L, want_positive = 1L,
             want_negative = 1L, nodata = NA_real_)

bad_values <- list(
  `NULL` = NULL, empty = numeric(), two = c(1, 2), `NA` = NA, `NaN` = NaN,
  `Inf` = Inf, `-Inf` = -Inf, character = "a", list = list(1),
  `function` = function(x) x, environment = new.env()
)

type_of <- c(`NULL` = "NULL", empty = "double", two = "double", `NA` = "logical",
             `NaN` = "double", `Inf` = "double", `-Inf` = "double",
             character = "character", list = "list", `function` = "closure",
             environment = "environment")
extent_of <- c(`NULL` = 0, empty = 0, two = 2, environment = 0)

incompatible <- function(value, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].",
          type_of[[value]], target)
}

# The documented outcome of giving `value` to `arg`: an error (class and
# message), or "ok" for a sound result, or "warning" where R's own coercion
# warns and the output is simply not requested.
expected_outcome <- function(arg, value) {
  err <- function(class, message) list(kind = "error", class = class, message = message)
  target <- targets[[arg]]
  if (arg == "dem") {
    if (value %in% c("NULL", "character", "list", "function", "environment")) {
      return(err("Rcpp::not_compatible", incompatible(value, "double")))
    }
    return(err("Rcpp::not_a_matrix", "Not a matrix."))
  }
  if (target == "string") {
    extent <- if (value %in% names(extent_of)) extent_of[[value]] else 1
    if (value == "environment") extent <- 0
    if (value == "character") return(list(kind = "ok"))
    return(err("Rcpp::not_compatible",
               sprintf("Expecting a single string value: [type=%s; extent=%d].",
                       type_of[[value]], extent)))
  }
  if (value %in% names(extent_of)) {
    return(err("Rcpp::not_compatible",
               sprintf("Expecting a single value: [extent=%d].", extent_of[[value]])))
  }
  if (value %in% c("character", "list", "function")) {
    return(err("Rcpp::not_compatible", incompatible(value, target)))
  }
  # a single number or NA
  res <- "Cell resolutions (x_res, y_res) must be positive"
  search_msg <- "Search radius must be at least 1 cell"
  skip_msg <- "Skip radius (cells) must be >= 0"
  flat_msg <- "Flatness threshold (degrees) must be > 0"
  ok <- list(kind = "ok")
  switch(arg,
    search = err("Rcpp::exception", search_msg),
    skip = err("Rcpp::exception", skip_msg),
    flat = if (value == "Inf") ok else err("Rcpp::exception", flat_msg),
    x_res = , y_res = if (value == "Inf") ok else err("Rcpp::exception", res),
    forms_type = , want_ternary = , want_positive = , want_negative =
      if (value %in% c("Inf", "-Inf")) list(kind = "warning") else ok,
    ok
  )
}

run_case <- function(arg, value) {
  args <- good
  args[arg] <- list(bad_values[[value]])
  warned <- FALSE
  result <- tryCatch(
    withCallingHandlers(do.call(classify, unname(args[arg_names])),
                        warning = function(w) {
                          warned <<- TRUE
                          invokeRestart("muffleWarning")
                        }),
    error = identity
  )
  list(result = result, warned = warned)
}

# Interior cells (skip 0) hold counts 0..8 and classes 1..10, or zeros where
# an output is not requested.
check_sound <- function(result, info, missing = FALSE) {
  expect_identical(names(result), c("forms", "ternary", "positive", "negative"), info = info)
  for (m in result) expect_identical(dim(m), dim(good$dem), info = info)
  n <- nrow(good$dem)
  interior <- row(good$dem) %in% 2:(n - 1) & col(good$dem) %in% 2:(n - 1) & !missing
  counts <- (result$positive + result$negative)[interior]
  expect_true(all(counts >= 0 & counts <= 8), info = info)
  expect_true(all(result$forms[interior] %in% 0:10), info = info)
}

test_that("every argument rejects or soundly handles every kind of bad value", {
  for (arg in arg_names) {
    for (value in names(bad_values)) {
      info <- paste(arg, "=", value)
      expected <- expected_outcome(arg, value)
      got <- utils::capture.output(run <- run_case(arg, value))
      if (expected$kind == "error") {
        expect_s3_class(run$result, "error")
        expect_identical(class(run$result)[1], expected$class, info = info)
        expect_identical(conditionMessage(run$result), expected$message, info = info)
        expect_null(run$result$cppstack, info = info)
      } else {
        expect_false(inherits(run$result, "error"), info = paste(info, conditionMessage(run$result)))
        if (inherits(run$result, "error")) next
        check_sound(run$result, info)
        expect_identical(run$warned, expected$kind == "warning", info = info)
        if (expected$kind == "warning") {
          # an Inf selector becomes R's integer NA: that output is not requested
          expect_true(all(run$result[[sub("want_|_type", "", arg)]] == 0), info = info)
        }
      }
    }
  }
})

test_that("a 3-d array is not a matrix", {
  err <- tryCatch(classify(array(1, c(4, 4, 2))), error = identity)
  expect_s3_class(err, "Rcpp::not_a_matrix")
  expect_identical(conditionMessage(err), "Not a matrix.")
})

test_that("non-finite heights give a sound result", {
  dem <- good$dem
  dem[3, 3] <- Inf
  dem[5, 7] <- -Inf
  dem[8, 4] <- NaN
  for (nodata in c(NA_real_, -9999, Inf)) {
    r <- classify(dem, nodata = nodata)
    missing <- if (is.na(nodata)) is.nan(dem) else dem %in% nodata
    check_sound(r, nodata, missing)
    expect_true(all(is.na(r$forms[is.nan(dem)]) == is.na(nodata)), info = nodata)
  }
})
