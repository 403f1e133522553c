# The lean routine behind geomorphons(): heights in place (row-major bands or
# R matrices), zones of rows with their own cell sizes, only the requested
# outputs as integers of the core rows. Every value must be the design
# routine's, bit for bit.

lean <- function(dem, nrows, ncols, row_major, zone_first, zone_last, x_res, y_res,
                 search = 3, skip = 0, flat = 1, dist = 0, comparison = "anglev1",
                 elevation_threshold = 0, use_meters = FALSE,
                 outputs = c(10L, 1L, 1L, 1L), threads = 0L) {
  .Call(quorvale:::`_quorvale_geomorphons_lean`, dem, nrows, ncols, row_major,
        zone_first, zone_last, x_res, y_res, search, skip, flat, dist, comparison,
        elevation_threshold, use_meters, outputs, threads)
}

# Rough terrain with a flat patch, a hole of missing cells and a lone NaN.
lean_fixture <- function() {
  set.seed(14)
  m <- matrix(cumsum(rnorm(70 * 53)), 70, 53) + outer(1:70, 1:53, function(r, c) sin(r / 5) * 20 + c)
  m[10:14, 30:36] <- 100
  m[40:43, 5:8] <- NA
  m[25, 25] <- NaN
  m
}

design <- function(m, x_res, y_res, p) {
  r <- classify(m, search = p$search, skip = p$skip, flat = p$flat, dist = p$dist,
                comparison_mode = p$comparison, elevation_threshold = p$et,
                use_meters = p$use_meters, x_res = x_res, y_res = y_res)
  lapply(r, function(v) { storage.mode(v) <- "integer"; v })
}

settings <- list(
  list(search = 3, skip = 0, flat = 1, dist = 0, comparison = "anglev1", et = 0, use_meters = FALSE),
  list(search = 9, skip = 2, flat = 2, dist = 5, comparison = "anglev2_distance", et = 0.3, use_meters = FALSE),
  list(search = 70, skip = 10, flat = 0.5, dist = 40, comparison = "anglev2", et = 0, use_meters = TRUE),
  list(search = 60, skip = 0, flat = 1, dist = 0, comparison = "anglev1", et = 0, use_meters = FALSE)
)

test_that("an R matrix is classified in place into integer matrices equal to the design routine's", {
  m <- lean_fixture()
  for (p in settings) {
    for (res in list(c(1, 1), c(10, 30), c(30, 10))) {
      want <- design(m, res[1], res[2], p)
      got <- lean(m, nrow(m), ncol(m), FALSE, 1L, nrow(m), res[1], res[2], p$search, p$skip,
                  p$flat, p$dist, p$comparison, p$et, p$use_meters)
      expect_identical(got, want, info = paste(c(unlist(p), res), collapse = " "))
    }
  }
})

test_that("row-major bands give the core rows of the design routine row by row, zone by zone", {
  m <- lean_fixture()
  heights <- row_major(m)
  # zones as first and last rows with cell sizes; the core is their union
  layouts <- list(
    whole = list(first = 1L, last = 70L, x = 10, y = 30),
    core = list(first = 12L, last = 50L, x = 30, y = 10),
    zones = list(first = c(1L, 20L, 21L, 45L), last = c(19L, 20L, 44L, 70L),
                 x = c(10, 11, 12.5, 9), y = c(20, 20, 19, 21))
  )
  for (p in settings) {
    for (name in names(layouts)) {
      z <- layouts[[name]]
      got <- lean(heights, 70L, 53L, TRUE, z$first, z$last, z$x, z$y, p$search, p$skip,
                  p$flat, p$dist, p$comparison, p$et, p$use_meters, threads = 3L)
      want <- lapply(names(got), function(o) {
        unlist(lapply(seq_along(z$first), function(k) {
          rows <- z$first[k]:z$last[k]
          row_major(design(m, z$x[k], z$y[k], p)[[o]][rows, , drop = FALSE])
        }))
      })
      expect_identical(unname(got), want, info = paste(name, paste(unlist(p), collapse = " ")))
    }
  }
})

test_that("only the requested outputs are made, in their order, for any thread count", {
  m <- lean_fixture()
  all <- lean(row_major(m), 70L, 53L, TRUE, 5L, 60L, 10, 10, outputs = c(6L, 1L, 1L, 1L))
  expect_named(all, c("forms", "ternary", "positive", "negative"))
  expect_true(all(vapply(all, is.integer, logical(1))))
  expect_identical(lengths(all, use.names = FALSE), rep(56L * 53L, 4))
  for (selectors in list(c(6L, 0L, 0L, 0L), c(0L, 1L, 0L, 1L), c(0L, 0L, 1L, 0L))) {
    for (threads in c(1L, 2L, 7L)) {
      got <- lean(row_major(m), 70L, 53L, TRUE, 5L, 60L, 10, 10, outputs = selectors,
                  threads = threads)
      expect_identical(got, all[selectors > 0])
    }
  }
  expect_identical(lean(m, 70L, 53L, FALSE, 1L, 70L, 1, 1, outputs = c(0L, 0L, 0L, 0L)),
                   stats::setNames(list(), character()))
})

test_that("the lean routine applies the design routine's checks and refuses inconsistent bands", {
  m <- lean_fixture()
  h <- row_major(m)
  expect_error(lean(h, 70L, 53L, TRUE, 1L, 70L, 0, 1), "Cell resolutions \\(x_res, y_res\\) must be positive")
  expect_error(lean(h, 70L, 53L, TRUE, 1L, 70L, 1, 1, search = 0.5), "Search radius must be at least 1 cell")
  expect_error(lean(h, 70L, 53L, TRUE, 1L, 70L, 1, 1, search = 3, skip = 3),
               "Skip radius \\(cells\\) must be less than search radius \\(cells\\)")
  expect_error(lean(h, 70L, 53L, TRUE, 1L, 70L, 1, 1, flat = 0), "Flatness threshold \\(degrees\\) must be > 0")
  # a bad cell size in any zone stops the call before anything is computed
  expect_error(lean(h, 70L, 53L, TRUE, c(1L, 30L), c(29L, 70L), c(1, NaN), c(1, 1)),
               "Cell resolutions")
  bad <- list(
    list(dem = as.integer(h), message = "must be a double vector"),
    list(nrows = 69L, message = "nrows x ncols"),
    list(first = c(1L, 31L), last = c(29L, 70L), x = c(1, 1), message = "consecutive runs"),
    list(first = 0L, last = 70L, message = "consecutive runs"),
    list(first = 1L, last = 71L, message = "consecutive runs"),
    list(x = c(1, 1), y = 1, message = "a first row, a last row and a cell size"),
    list(row_major = FALSE, dem = m, first = 2L, message = "classified whole"),
    list(outputs = c(10L, 1L), message = "four selectors"),
    list(threads = -1L, message = "thread count")
  )
  for (case in bad) {
    a <- utils::modifyList(list(dem = h, nrows = 70L, row_major = TRUE, first = 1L, last = 70L,
                                x = 1, outputs = c(10L, 0L, 0L, 0L), threads = 0L), case)
    if (is.null(a$y)) a$y <- a$x
    expect_error(lean(a$dem, a$nrows, 53L, a$row_major, a$first, a$last, a$x, a$y,
                      outputs = a$outputs, threads = a$threads),
                 case$message, info = case$message)
  }
})

# The lean routine in two calls: a job started in the background, then
# finished (or cancelled).
lean_start <- function(dem, nrows, ncols, first, last, x_res, y_res, search = 3, skip = 0,
                       outputs = c(10L, 1L, 1L, 1L), threads = 0L, heights_buffer = NULL,
                       into = NULL) {
  .Call(quorvale:::`_quorvale_geomorphons_lean_start`, dem, nrows, ncols, TRUE, first, last,
        x_res, y_res, search, skip, 1, 0, "anglev1", 0, FALSE, outputs, threads,
        heights_buffer, into)
}
lean_finish <- function(job) .Call(quorvale:::`_quorvale_geomorphons_lean_finish`, job)
lean_cancel <- function(job) .Call(quorvale:::`_quorvale_geomorphons_lean_cancel`, job)

# The threads of this process (Linux).
thread_count <- function() length(list.files("/proc/self/task"))

as_doubles <- function(outputs) lapply(outputs, as.double)

test_that("a job gives the lean routine's outputs, as integers or as doubles in the vectors given", {
  m <- lean_fixture()
  h <- row_major(m)
  # zones of a band, radii, outputs, threads; and the buffers
  cases <- list(
    list(first = 1L, last = 70L, x = 10, y = 30, search = 9, outputs = c(10L, 1L, 1L, 1L)),
    list(first = c(5L, 20L), last = c(19L, 60L), x = c(10, 12), y = c(20, 19), search = 3,
         outputs = c(6L, 0L, 0L, 1L), threads = 1L),
    list(first = 12L, last = 50L, x = 1, y = 1, search = c(3, 9), outputs = c(0L, 1L, 1L, 0L),
         threads = 3L)
  )
  for (case in cases) {
    threads <- if (is.null(case$threads)) 0L else case$threads
    want <- lean(h, 70L, 53L, TRUE, case$first, case$last, case$x, case$y, case$search,
                 outputs = case$outputs, threads = threads)
    job <- lean_start(h, 70L, 53L, case$first, case$last, case$x, case$y, case$search,
                      outputs = case$outputs, threads = threads)
    expect_identical(lean_finish(job), want)
    # doubles into given vectors, the heights read from a longer buffer that
    # holds other values beyond them
    cells <- (max(case$last) - min(case$first) + 1) * 53
    into <- replicate(length(want), rep(-1, cells), simplify = FALSE)
    buffer <- rep(NaN, length(h) + 77)
    job <- lean_start(h, 70L, 53L, case$first, case$last, case$x, case$y, case$search,
                      outputs = case$outputs, threads = threads, heights_buffer = buffer,
                      into = into)
    got <- lean_finish(job)
    expect_identical(got, as_doubles(want))
    expect_identical(unname(into), unname(got))  # written in place
    expect_identical(buffer[seq_along(h)], h)
  }
})

test_that("a job is finished or cancelled once, and refuses buffers that do not fit", {
  h <- row_major(lean_fixture())
  job <- lean_start(h, 70L, 53L, 1L, 70L, 1, 1)
  lean_finish(job)
  expect_error(lean_finish(job), "already been finished or cancelled")
  expect_null(lean_cancel(job))
  job <- lean_start(h, 70L, 53L, 1L, 70L, 1, 1)
  expect_null(lean_cancel(job))
  expect_error(lean_finish(job), "already been finished or cancelled")
  expect_error(lean_finish(h), "one that the start routine made")
  cells <- 70 * 53
  bad <- list(
    list(into = list(double(cells)), message = "a double vector of the core cells per output"),
    list(into = list(double(cells), double(cells - 1)), message = "core cells per output"),
    list(into = list(integer(cells), double(cells)), message = "core cells per output"),
    list(into = double(cells), message = "core cells per output"),
    list(heights_buffer = double(cells - 1), message = "heights' buffer"),
    list(heights_buffer = integer(cells), message = "heights' buffer")
  )
  for (case in bad) {
    expect_error(lean_start(h, 70L, 53L, 1L, 70L, 1, 1, outputs = c(10L, 0L, 0L, 1L),
                            heights_buffer = case$heights_buffer, into = case$into),
                 case$message, info = case$message)
  }
  # the checks of the lean routine come first, with its messages
  expect_error(lean_start(h, 70L, 53L, 1L, 70L, 0, 1), "Cell resolutions")
  # buffers of the given lengths, as doubles
  buffers <- .Call(quorvale:::`_quorvale_geomorphons_lean_buffers`, c(3, 0, 5))
  expect_identical(lengths(buffers), c(3L, 0L, 5L))
  expect_true(all(vapply(buffers, is.double, logical(1))))
  for (bad in list(-1, NA_real_, 2^60)) {
    expect_error(.Call(quorvale:::`_quorvale_geomorphons_lean_buffers`, bad), "counts of cells")
  }
})

test_that("a job cancelled, collected or interrupted under way leaves no thread running", {
  skip_on_cran()
  skip_if_not(dir.exists("/proc/self/task"))
  set.seed(5)
  n <- 600L
  h <- cumsum(rnorm(n * n))
  # on two threads this takes well over ten seconds
  long_job <- function() lean_start(h, n, n, 1L, n, 1, 1, search = 290, threads = 2L)
  before <- thread_count()
  ways <- list(
    cancel = function(job) lean_cancel(job),
    # the job's finalizer, once nothing refers to it
    collect = function(job) NULL,
    interrupt = function(job) {
      system(sprintf("sleep 0.5 && kill -INT %d", Sys.getpid()), wait = FALSE)
      tryCatch(lean_finish(job), interrupt = function(e) "interrupted")
    }
  )
  for (way in names(ways)) {
    job <- long_job()
    Sys.sleep(0.2)
    expect_gt(thread_count(), before)
    started <- proc.time()[["elapsed"]]
    outcome <- ways[[way]](job)
    if (way == "collect") {
      rm(job)
      invisible(gc())
    }
    expect_lt(proc.time()[["elapsed"]] - started, 5)
    expect_identical(thread_count(), before, info = way)
    if (way == "interrupt") expect_identical(outcome, "interrupted")
  }
})
