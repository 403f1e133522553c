# Every argument is checked before any native code runs, with a message that
# names it.

test_that("bad values of each argument give an error naming it", {
  dem <- volcano
  elev <- terra::rast(elev_path())
  cases <- list(
    list(args = list(x = "no-such-file.tif"), message = "`x` names a file that does not exist"),
    list(args = list(x = volcano > 100), message = "`x` must be a numeric or integer matrix.*logical"),
    list(args = list(x = as.vector(volcano)), message = "`x` must be a numeric or integer matrix"),
    list(args = list(x = as.data.frame(volcano)), message = "`x` must be a numeric or integer matrix"),
    list(args = list(x = c(elev, elev)), message = "`x` has 2 layers"),
    list(args = list(search = 0.5), message = "`search` must be at least 1 \\(cells\\)"),
    list(args = list(search = -3), message = "`search` must be a positive number \\(cells\\)"),
    list(args = list(search = NA), message = "`search` must be a positive number"),
    list(args = list(search = c(4, 3)), message = "`search` must hold distinct radii in ascending order"),
    list(args = list(search = "3"), message = "`search` must be a positive number"),
    list(args = list(search = 5, use_meters = TRUE, cell_size = 10),
         message = "`search` must be at least one cell size \\(10 map units\\)"),
    list(args = list(search = 1e10), message = "`search` is too large"),
    list(args = list(skip = -1), message = "`skip` must be a number of at least 0 \\(cells\\)"),
    list(args = list(skip = Inf), message = "`skip` must be a number of at least 0"),
    list(args = list(search = 3.5, skip = 3), message = "`skip` must be smaller than `search` in whole cells \\(here 3 and 3\\)"),
    list(args = list(search = 59, skip = 51, use_meters = TRUE, cell_size = c(5, 10)),
         message = "`skip` must be smaller than `search` in whole cells \\(here 5 and 5\\)"),
    list(args = list(flat = 0), message = "`flat` must be a number of degrees above 0 and below 90"),
    list(args = list(flat = 90), message = "`flat` must be a number of degrees above 0 and below 90"),
    list(args = list(flat = NaN), message = "`flat` must be a number of degrees"),
    list(args = list(dist = -1), message = "`dist` must be a number of at least 0 \\(cells\\)"),
    list(args = list(search = 10, skip = 2, dist = 2),
         message = "`dist` must be 0 \\(off\\) or lie strictly between the skip and the search radius \\(2 and 10 cells here\\)"),
    list(args = list(search = 10, dist = 10.5), message = "`dist` must be 0 \\(off\\) or lie strictly between"),
    list(args = list(search = 100, dist = 100, use_meters = TRUE, cell_size = 10),
         message = "between the skip and the search radius \\(0 and 100 map units here\\)"),
    list(args = list(comparison = "angle"), message = '`comparison` must be one of "anglev1", "anglev2", "anglev2_distance"'),
    list(args = list(comparison = c("anglev1", "anglev2")), message = "`comparison` must be one of"),
    list(args = list(comparison = NA_character_), message = "`comparison` must be one of"),
    list(args = list(elevation_threshold = -0.1), message = "`elevation_threshold` must be a number of at least 0"),
    list(args = list(elevation_threshold = NULL), message = "`elevation_threshold` must be a number"),
    list(args = list(forms = 7), message = "`forms` must be the number of landform classes: 10, 6, 5 or 4"),
    list(args = list(forms = "10"), message = "`forms` must be the number of landform classes"),
    list(args = list(outputs = "slope"), message = '`outputs` must name one or more of "forms", "ternary", "positive", "negative", each once'),
    list(args = list(outputs = character()), message = "`outputs` must name one or more of"),
    list(args = list(outputs = c("forms", "forms")), message = "`outputs` must name one or more of.*each once"),
    list(args = list(use_meters = NA), message = "`use_meters` must be TRUE or FALSE"),
    list(args = list(use_meters = "yes"), message = "`use_meters` must be TRUE or FALSE"),
    list(args = list(cell_size = 0), message = "`cell_size` must be one positive number, or two"),
    list(args = list(cell_size = c(1, 2, 3)), message = "`cell_size` must be one positive number, or two"),
    list(args = list(cell_size = NA_real_), message = "`cell_size` must be one positive number"),
    list(args = list(x = elev, cell_size = 2), message = "`cell_size` applies to matrices only"),
    list(args = list(filename = "out.tif"), message = "`filename` applies to raster input"),
    list(args = list(x = elev, filename = NA_character_), message = "`filename` must be a single file path"),
    list(args = list(x = elev, filename = c("a.tif", "b.tif")), message = "`filename` must be a single file path"),
    list(args = list(x = elev, filename = file.path(tempdir(), "no-such-folder", "a.tif")),
         message = "`filename` is in a folder that does not exist"),
    list(args = list(x = elev, filename = elev_path(), overwrite = TRUE), message = "`filename` is the input file"),
    list(args = list(overwrite = 1), message = "`overwrite` must be TRUE or FALSE"),
    list(args = list(wopt = "INT2U"), message = "`wopt` must be a named list of write options"),
    list(args = list(wopt = list("INT2U")), message = "`wopt` must be a named list of write options"),
    list(args = list(x = elev, wopt = list(filename = "a.tif")), message = "`wopt` must not contain `filename`"),
    list(args = list(memory_mb = 0), message = "`memory_mb` must be NULL \\(use terra's memory settings\\) or a positive number"),
    list(args = list(memory_mb = "1GB"), message = "`memory_mb` must be NULL"),
    list(args = list(threads = 0), message = "`threads` must be NULL \\(all cores, or RCPP_PARALLEL_NUM_THREADS when set\\) or a positive whole number"),
    list(args = list(threads = 1.5), message = "`threads` must be NULL"),
    list(args = list(threads = -2), message = "`threads` must be NULL"),
    list(args = list(threads = NA), message = "`threads` must be NULL"),
    list(args = list(threads = "2"), message = "`threads` must be NULL"),
    list(args = list(threads = c(1, 2)), message = "`threads` must be NULL"),
    list(args = list(x = elev, threads = 2^31), message = "`threads` must be NULL"),
    # values that the native routine would take for 0, with a message naming no argument
    list(args = list(flat = 1e-12), message = "`flat` must be more than 1e-9 degrees"),
    list(args = list(cell_size = c(1, 1e-12)), message = "`cell_size` must be more than 1e-9 map units"),
    list(args = list(x = terra::rast(nrows = 20, ncols = 20, xmin = 0, xmax = 2, ymin = 80, ymax = 95,
                                     crs = "EPSG:4326", vals = 1:400)),
         message = "`x` is in longitude/latitude, but its extent reaches beyond 90 degrees of latitude \\(from 80 to 95\\)"),
    list(args = list(x = terra::rast(nrows = 20, ncols = 20, xmin = 0, xmax = 2e-11, ymin = 0, ymax = 2e-11,
                                     crs = "EPSG:32633", vals = 1:400)),
         message = "`x` has cells of 1e-12 by 1e-12 map units; cell sizes must be more than 1e-9"),
    list(args = list(comparison = "anglev"), message = "`comparison` must be one of .* \\(or an unambiguous abbreviation\\)"),
    list(args = list(comparison = ""), message = "`comparison` must be one of"),
    # a matrix is classified in memory: the options of raster writing do not apply
    list(args = list(overwrite = TRUE), message = "`overwrite` applies to raster input"),
    list(args = list(wopt = list(datatype = "INT2U"), memory_mb = 10),
         message = "`wopt` and `memory_mb` apply to raster input")
  )
  for (case in cases) {
    args <- case$args
    if (is.null(args$x)) args$x <- dem
    err <- tryCatch(do.call(geomorphons, args), error = identity)
    expect_s3_class(err, "simpleError")
    expect_match(conditionMessage(err), case$message, info = deparse(case$args))
    expect_null(conditionCall(err))
  }
})

test_that("lon/lat radii in metres are checked against the cell size in metres", {
  elev <- terra::rast(elev_path())  # cells of about 600 x 927 m
  expect_error(geomorphons(elev, search = 900, use_meters = TRUE),
               "`search` must be at least one cell size \\(92[67]\\.[0-9]+ map units\\)")
  expect_warning(geomorphons(elev, search = 930, use_meters = TRUE), "`search` examines only one step")
})

test_that("arguments at the edges of their ranges are accepted", {
  # radii that examine no step are accepted with a warning
  few <- "`search` examines no step"
  cases <- list(
    list(args = list(search = 1), warning = few),
    list(args = list(search = 3, skip = 2), warning = few),
    list(args = list(search = 3.9, skip = 2.9, dist = 2.5), warning = few),
    list(args = list(flat = 89.9, comparison = "anglev2_distance")),
    list(args = list(search = 10, use_meters = TRUE, cell_size = 10), warning = few),
    list(args = list(cell_size = c(10, 20), elevation_threshold = 0.5, forms = 4)),
    list(args = list(flat = 1e-8, cell_size = 1e-8)),
    list(args = list(threads = 1L)),
    list(args = list(threads = 64))
  )
  for (case in cases) {
    call <- quote(r <- do.call(geomorphons, c(list(volcano), case$args)))
    if (is.null(case$warning)) expect_silent(eval(call)) else expect_warning(eval(call), case$warning)
    expect_named(r, "forms")
  }
})

test_that("`comparison` takes unambiguous abbreviations", {
  for (case in list(c("anglev2_d", "anglev2_distance"), c("anglev2", "anglev2"), c("anglev1", "anglev1"),
                    c("anglev2_", "anglev2_distance"))) {
    expect_identical(geomorphons(volcano, search = 8, comparison = case[1]),
                     geomorphons(volcano, search = 8, comparison = case[2]), info = case[1])
  }
  expect_false(identical(geomorphons(volcano, search = 8, comparison = "anglev2_d"),
                         geomorphons(volcano, search = 8, comparison = "anglev2")))
})

test_that("the radii are checked against many cell sizes as against each in turn", {
  # cell sizes of zones in turn; the first that fails is reported, with its own figures
  sizes <- list(x = c(12, 20, 30, 14, 5), y = c(10, 10, 10, 10, 10))
  one_by_one <- function(search, skip, dist, meters) {
    for (i in seq_along(sizes$x)) {
      m <- tryCatch({
        quorvale:::check_radii(search, skip, dist, meters, sizes$x[i], sizes$y[i])
        ""
      }, error = conditionMessage)
      if (m != "") return(m)
    }
    ""
  }
  cases <- list(
    list(search = 25, skip = 0, dist = 0, meters = TRUE, fails = "at least one cell size \\(30 "),
    list(search = 60, skip = 59, dist = 0, meters = TRUE, fails = "here 4 and 4"),
    list(search = 100, skip = 30, dist = 30, meters = TRUE, fails = "30 and 100 map units"),
    # the first zone's dist before the third zone's search
    list(search = 25, skip = 0, dist = 25, meters = TRUE, fails = "0 and 25 map units"),
    list(search = 5, skip = 1, dist = 60, meters = FALSE, fails = "1 and 5 cells"),
    list(search = 500, skip = 0, dist = 0, meters = TRUE, fails = "^$")
  )
  for (case in cases) {
    want <- do.call(one_by_one, case[1:4])
    expect_match(want, case$fails)
    got <- tryCatch({
      quorvale:::check_radii(case$search, case$skip, case$dist, case$meters, sizes$x, sizes$y)
      ""
    }, error = conditionMessage)
    expect_identical(got, want, info = paste(unlist(case), collapse = " "))
  }
  # the halo and the warning about few steps take every zone's size at once
  r <- quorvale:::radii_in_cells(25, 5, 0, TRUE, sizes$x, sizes$y)
  expect_identical(r$search, trunc(25 / pmax(sizes$x, sizes$y)))
  fewest <- min(vapply(seq_along(sizes$x), function(i) {
    max(quorvale:::steps_examined(100, 0, TRUE, sizes$x[i], sizes$y[i]))
  }, numeric(1)))
  expect_identical(expect_silent(quorvale:::warn_few_steps(100, 0, TRUE, sizes$x, sizes$y)), fewest)
  # two steps in the first zone, none in the second
  expect_warning(quorvale:::warn_few_steps(25, 0, TRUE, c(10, 30), c(10, 10)), "examines no step")
})

test_that("the steps examined stop before the search distance, and too few of them warn", {
  # steps along the columns, the rows and the diagonals
  cases <- list(
    list(search = 1, skip = 0, meters = FALSE, size = c(1, 1), steps = c(0, 0, 0)),
    list(search = 2, skip = 0, meters = FALSE, size = c(1, 1), steps = c(1, 1, 1)),
    list(search = 3, skip = 0, meters = FALSE, size = c(10, 30), steps = c(2, 3, 2)),
    list(search = 4, skip = 2, meters = FALSE, size = c(1, 1), steps = c(1, 1, 0)),
    list(search = 25, skip = 0, meters = TRUE, size = c(10, 10), steps = c(2, 2, 1)),
    list(search = 20, skip = 0, meters = TRUE, size = c(10, 10), steps = c(1, 1, 1))
  )
  for (case in cases) {
    info <- paste(unlist(case), collapse = " ")
    expect_identical(quorvale:::steps_examined(case$search, case$skip, case$meters, case$size[1], case$size[2]),
                     case$steps, info = info)
    call <- quote(geomorphons(volcano, search = case$search, skip = case$skip, use_meters = case$meters,
                              cell_size = case$size))
    if (max(case$steps) <= 1) {
      expect_warning(eval(call), "`search` examines (no step|only one step) in any direction", info = info)
    } else {
      expect_silent(eval(call))
    }
  }
  # under anglev1 a uniform slope of any steepness is level, whatever the radius
  ramp <- outer(1:12, 1:12, function(i, j) 5 * j)
  for (search in c(2, 5)) {
    forms <- allow_few_steps(geomorphons(ramp, search = search))$forms
    expect_true(all(forms[!is.na(forms)] == landform_classes()$code[landform_classes()$name == "flat"]))
  }
})
