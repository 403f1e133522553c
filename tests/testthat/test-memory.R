test_that("outputs too large for memory give R's allocation error, not a crash", {
  skip_if_not(.Platform$OS.type == "unix" && nzchar(Sys.which("bash")))
  # sanitizer runtimes reserve far more address space than any limit allows
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "not under AddressSanitizer")

  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "dem <- matrix(0, 6000, 6000)",  # 275 MB; its four outputs do not fit
    "r <- tryCatch(",
    "  .Call(quorvale:::`_quorvale_geomorphons_cpp_worker`, dem, 3, 0, 1, 0, 'anglev1', 0,",
    "        FALSE, 1, 1, 10L, 1L, 1L, 1L, NA_real_),",
    "  error = function(e) conditionMessage(e))",
    "cat('result:', if (is.character(r)) r else 'completed', '\\n')",
    "rm(dem); invisible(gc())",
    "small <- .Call(quorvale:::`_quorvale_geomorphons_cpp_worker`, volcano, 3, 0, 1, 0,",
    "               'anglev1', 0, FALSE, 1, 1, 10L, 1L, 1L, 1L, NA_real_)",
    "cat('after:', sum(!is.na(small$forms)), '\\n')"
  ), script)
  libs <- paste(.libPaths(), collapse = ":")
  out <- suppressWarnings(system2(
    "bash",
    c("-c", shQuote(sprintf("ulimit -v 1000000; R_LIBS=%s RCPP_PARALLEL_NUM_THREADS=2 %s --vanilla %s 2>&1",
                            shQuote(libs), shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script)))),
    stdout = TRUE, env = "LD_PRELOAD="
  ))
  expect_identical(attr(out, "status"), NULL, info = paste(out, collapse = "\n"))
  expect_true(any(grepl("^result: cannot allocate vector of size", out)), info = paste(out, collapse = "\n"))
  expect_true(any(grepl("^after: [0-9]+", out)), info = paste(out, collapse = "\n"))
})
