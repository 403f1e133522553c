# Bands of rows with halos give exactly the whole-raster result.

all_outputs <- c("forms", "ternary", "positive", "negative")

count_bands <- function(code) {
  n <- 0
  withr::local_options(quorvale.after_band = function(b) n <<- n + 1)
  force(code)
  n
}

test_that("banded results equal whole results bit for bit", {
  r <- volcano_raster()
  cases <- expand.grid(band_rows = c(1, 2, 7, 30), search = c(3, 9), skip = c(0, 2))
  cases <- cases[cases$skip < cases$search, ]
  for (i in seq_len(nrow(cases))) {
    args <- list(r, search = cases$search[i], skip = cases$skip[i], outputs = all_outputs)
    whole <- allow_few_steps(do.call(geomorphons, args))
    withr::local_options(quorvale.band_rows = cases$band_rows[i])
    bands <- count_bands(banded <- allow_few_steps(do.call(geomorphons, args)))
    withr::local_options(quorvale.band_rows = NULL)
    expect_identical(bands, ceiling(nrow(r) / cases$band_rows[i]))
    expect_identical(layer_values(banded), layer_values(whole), info = paste(cases[i, ]))
  }
})

test_that("radii in map units and lon/lat zones band the same way", {
  cases <- list(
    list(x = volcano_raster(), search = 95, skip = 25, dist = 50, use_meters = TRUE),
    list(x = terra::rast(elev_path()), search = 4000, use_meters = TRUE),
    list(x = terra::rast(elev_path()), search = 5, skip = 1)
  )
  for (args in cases) {
    args$outputs <- all_outputs
    whole <- do.call(geomorphons, args)
    for (rows in c(1, 5)) {
      withr::local_options(quorvale.band_rows = rows)
      expect_identical(layer_values(do.call(geomorphons, args)), layer_values(whole))
    }
  }
})

test_that("a small memory budget splits the raster into bands", {
  r <- volcano_raster()
  whole <- geomorphons(r, search = 9, outputs = all_outputs)
  # 0.33 MB hold the result and bands of 37 rows of 61 cells with their
  # halos and integer outputs
  bands <- count_bands(banded <- geomorphons(r, search = 9, outputs = all_outputs, memory_mb = 0.33))
  expect_gt(bands, 2)
  expect_identical(layer_values(banded), layer_values(whole))
  expect_identical(count_bands(geomorphons(r, search = 9)), 1)
  # a result larger than the budget goes to a temporary file
  folder <- local_folder()
  withr::local_options(quorvale.band_rows = 4)
  g <- geomorphons(r, search = 9, outputs = all_outputs, memory_mb = 0.01)
  expect_false(terra::inMemory(g)[1])
  expect_identical(layer_values(g), layer_values(whole))
})

test_that("a result too large for memory is written and checked in terra's temporary folder under its own name", {
  r <- volcano_raster()
  whole <- geomorphons(r, search = 9, outputs = all_outputs)
  folder <- local_folder()
  old <- terra::terraOptions(print = FALSE)$tempdir
  terra::terraOptions(tempdir = folder)
  withr::defer(terra::terraOptions(tempdir = old))
  withr::local_options(quorvale.band_rows = 10)
  g <- geomorphons(r, search = 9, outputs = all_outputs, memory_mb = 0.01)
  expect_identical(layer_values(g), layer_values(whole))
  # the result's own files, and no hidden name beside them
  source <- terra::sources(g)
  expect_identical(normalizePath(dirname(source)), normalizePath(folder))
  left <- list.files(folder, all.files = TRUE, no.. = TRUE)
  stem <- sub("\\.tif$", "", basename(source))
  expect_true(all(left == basename(source) | startsWith(left, paste0(basename(source), "."))))
  expect_true(basename(source) %in% left)
  expect_true(startsWith(stem, "quorvale_"))
  # a run stopped part-way leaves nothing of its own
  unlink(file.path(folder, left))
  withr::local_options(quorvale.after_band = function(b) if (b == 3) stop("stopped"))
  expect_error(geomorphons(r, search = 9, memory_mb = 0.01), "stopped")
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character())
})

test_that("a budget too small for a core as tall as its halo is exceeded, with a message", {
  r <- volcano_raster()
  whole <- geomorphons(r, search = 9, outputs = all_outputs)
  expect_message(
    bands <- count_bands(banded <- geomorphons(r, search = 9, outputs = all_outputs,
                                               memory_mb = 0.01)),
    "bands of 10 rows with halos of 10 rows need 0\\.[0-9] MB, 0\\.[0-9] MB more than the memory budget"
  )
  # cores of 10 rows, the halo: never one-row bands
  expect_identical(bands, ceiling(nrow(r) / 10))
  expect_identical(layer_values(banded), layer_values(whole))
})
