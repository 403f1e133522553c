# A matrix, a SpatRaster and a file give the classes of the native routine.

all_outputs <- c("forms", "ternary", "positive", "negative")

test_that("a matrix gives the routine's outputs as integer matrices", {
  dem <- volcano * 1.0
  dem[40, 30] <- NA
  dimnames(dem) <- list(paste0("r", 1:87), paste0("c", 1:61))
  cases <- list(
    list(args = list(search = 10, cell_size = 10), native = list(10, 0, 1, 0, "anglev1", 0, FALSE, 10, 10, 10L)),
    list(args = list(search = 60, skip = 15, dist = 30, use_meters = TRUE, cell_size = c(5, 10),
                     comparison = "anglev2_distance", forms = 6),
         native = list(60, 15, 1, 30, "anglev2_distance", 0, TRUE, 5, 10, 6L)),
    list(args = list(search = 5, flat = 3, elevation_threshold = 0.5, comparison = "anglev2", forms = 4),
         native = list(5, 0, 3, 0, "anglev2", 0.5, FALSE, 1, 1, 4L))
  )
  for (case in cases) {
    r <- do.call(geomorphons, c(list(dem, outputs = rev(all_outputs)), case$args))
    expected <- do.call(quorvale:::native_geomorphons,
                        c(list(unname(dem)), case$native, list(1L, 1L, 1L, NA_real_)))
    expect_named(r, all_outputs)
    for (o in all_outputs) {
      expect_type(r[[o]], "integer")
      expect_identical(dimnames(r[[o]]), dimnames(dem))
      expect_equal(unname(r[[o]]), expected[[o]], info = o)
    }
  }
  expect_identical(geomorphons(volcano), geomorphons(volcano * 1.0))
})

test_that("matrix, SpatRaster and file give identical classes", {
  r <- volcano_raster()
  folder <- local_folder()
  path <- file.path(folder, "dem.tif")
  terra::writeRaster(r, path)
  m <- terra::as.matrix(r, wide = TRUE)
  for (args in list(list(search = 8), list(search = 80, skip = 20, use_meters = TRUE))) {
    from_matrix <- do.call(geomorphons, c(list(m, outputs = all_outputs, cell_size = c(10, 20)), args))
    from_raster <- do.call(geomorphons, c(list(r, outputs = all_outputs), args))
    from_file <- do.call(geomorphons, c(list(path, outputs = all_outputs), args))
    expected <- lapply(from_matrix, function(x) as.numeric(row_major(x)))
    expect_identical(layer_values(from_raster), unname(expected))
    expect_identical(layer_values(from_file), unname(expected))
  }
})

test_that("missing elevations and the border are NA, everything else classified", {
  r <- volcano_raster()
  for (skip in c(0, 2)) {
    g <- geomorphons(r, search = 5, skip = skip, outputs = all_outputs)
    forms <- terra::as.matrix(g[["forms"]], wide = TRUE)
    border <- row(forms) <= skip + 1 | row(forms) > nrow(forms) - skip - 1 |
      col(forms) <= skip + 1 | col(forms) > ncol(forms) - skip - 1
    missing <- is.na(terra::as.matrix(r, wide = TRUE))
    expect_identical(is.na(forms), border | missing)
    for (o in all_outputs) {
      expect_identical(is.na(terra::as.matrix(g[[o]], wide = TRUE)), border | missing, info = o)
    }
  }
  flat <- terra::rast(matrix(5, 10, 10))
  expect_true(all(terra::values(geomorphons(flat))[c(12:19, 82:89)] == 1))
})
