test_that("a failed value check is an Rcpp::exception condition", {
  err <- tryCatch(classify(volcano, search = 0), error = identity)
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_identical(names(unclass(err)), c("message", "call", "cppstack"))
  expect_identical(conditionMessage(err), "Search radius must be at least 1 cell")
  expect_null(err$cppstack)
})

test_that("conversion failures are Rcpp::not_compatible conditions", {
  cases <- list(
    list(arg = 1:2, message = "Expecting a single value: [extent=2]."),
    list(arg = NULL, message = "Expecting a single value: [extent=0]."),
    list(arg = "a", message = "Not compatible with requested type: [type=character; target=integer]."),
    list(arg = list(1), message = "Not compatible with requested type: [type=list; target=integer].")
  )
  for (case in cases) {
    err <- tryCatch(forms_matrix(case$arg), error = identity)
    expect_identical(class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
    expect_identical(conditionMessage(err), case$message)
    expect_null(err$cppstack)
  }
})

test_that("a stop() in the global environment does not change the error", {
  assign("stop", function(...) "caught by the wrong stop", envir = globalenv())
  on.exit(rm("stop", envir = globalenv()))
  expect_error(forms_matrix("a"), "target=integer", class = "Rcpp::not_compatible")
  expect_error(classify(volcano, flat = 0), "Flatness threshold", class = "Rcpp::exception")
})

test_that("R refuses a wrong argument count and unregistered names", {
  expect_error(.Call(quorvale:::`_quorvale_get_forms_matrix_cpp`), "Incorrect number of arguments \\(0\\), expecting 1")
  expect_error(.Call(quorvale:::`_quorvale_get_forms_grass_enum`, 1), "Incorrect number of arguments \\(1\\), expecting 0")
  expect_error(.Call("geomorphons_cpp_worker", PACKAGE = "quorvale"))
  expect_error(.Call("_quorvale_minimize_ternary_code", PACKAGE = "quorvale"))
})
