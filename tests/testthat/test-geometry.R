# The geometry outputs: intensity, exposition, range, variance, extend,
# elongation, azimuth and width.

geometry <- c("intensity", "exposition", "range", "variance", "extend",
              "elongation", "azimuth", "width")

# A 9 x 9 DEM of heights f(dr, dc) from the centre cell.
shape_dem <- function(f) outer(-4:4, -4:4, f)

# Axes compare modulo 180 degrees.
axis_gap <- function(a, b) {
  d <- abs(a - b) %% 180
  pmin(d, 180 - d)
}

test_that("the shapes of small DEMs show in the centre cell", {
  cone <- function(dr, dc) -sqrt(dr^2 + dc^2)
  cases <- list(
    list(label = "cone", dem = shape_dem(cone), cell = c(1, 1),
         intensity = (4 + 4 * sqrt(2)) / 8, elongation = 1, azimuth = NA,
         extend = 4),
    list(label = "bowl", dem = -shape_dem(cone), cell = c(1, 1),
         intensity = -(4 + 4 * sqrt(2)) / 8, elongation = 1, azimuth = NA),
    list(label = "ridge north-south", dem = shape_dem(function(dr, dc) -abs(dc)),
         cell = c(1, 1), intensity = 0.75, azimuth = 0, width = 2, extend = 8),
    list(label = "ridge east-west", dem = shape_dem(function(dr, dc) -abs(dr)),
         cell = c(1, 1), intensity = 0.75, azimuth = 90, width = 2, extend = 8),
    # rising to the east; the first largest magnitude is the north-east's
    list(label = "plane", dem = shape_dem(function(dr, dc) dc + 0 * dr),
         cell = c(1, 1), intensity = 0, exposition = -1, range = 2,
         variance = 0.75, azimuth = 0, width = 2),
    # level all round: the polygon of the search distance (3 cells)
    list(label = "flat", dem = shape_dem(function(dr, dc) 0 * dr), cell = c(1, 1),
         intensity = 0, range = 0, variance = 0, extend = 18 * sqrt(2),
         elongation = 1, azimuth = NA, width = 6),
    # cells 10 wide and 30 high: the crest's neighbours 10 to either side,
    # the search distance 90 along it
    list(label = "ridge north-south, 10 x 30 cells",
         dem = shape_dem(function(dr, dc) -10 * abs(dc)), cell = c(10, 30),
         azimuth = 0, width = 20, extend = 2400)
  )
  for (case in cases) {
    g <- geomorphons(case$dem, search = 3, comparison = "anglev2",
                     cell_size = case$cell, outputs = "all")
    for (output in intersect(names(case), geometry)) {
      got <- g[[output]][5, 5]
      want <- case[[output]]
      if (is.na(want)) {
        expect_true(is.na(got), label = paste(case$label, output))
      } else if (output == "azimuth") {
        expect_lt(axis_gap(got, want), 1e-9, label = paste(case$label, output))
      } else {
        expect_equal(got, want, tolerance = 1e-12, label = paste(case$label, output))
      }
    }
    if (!is.null(case$azimuth) && !is.na(case$azimuth)) {
      expect_gt(g$elongation[5, 5], 1, label = case$label)
    }
  }
})

test_that("outputs come in the order asked, named, as doubles beside the integer ones", {
  cases <- list(
    c("elongation", "forms", "intensity"),
    c("negative", "width", "ternary"),
    c("azimuth"),
    "all"
  )
  for (outputs in cases) {
    g <- geomorphons(volcano, search = 6, cell_size = 10, outputs = outputs)
    want <- if (identical(outputs, "all")) {
      c("forms", "ternary", "positive", "negative", geometry)
    } else {
      outputs
    }
    expect_identical(names(g), want)
    for (n in names(g)) {
      expect_identical(typeof(g[[n]]), if (n %in% geometry) "double" else "integer")
      expect_identical(dim(g[[n]]), dim(volcano))
    }
  }
  # the classification outputs are those of a call without geometry
  alone <- geomorphons(volcano, search = 6, cell_size = 10,
                       outputs = c("forms", "negative"))
  mixed <- geomorphons(volcano, search = 6, cell_size = 10,
                       outputs = c("negative", "range", "forms"))
  expect_identical(mixed$forms, alone$forms)
  expect_identical(mixed$negative, alone$negative)
  # each output alone is what it is among all twelve
  every <- geomorphons(volcano, search = 6, cell_size = 10, outputs = "all")
  for (n in geometry) {
    one <- geomorphons(volcano, search = 6, cell_size = 10, outputs = n)
    expect_identical(one[[n]], every[[n]], label = n)
  }
})

test_that("unclassified cells are NA and the values keep within their bounds", {
  dem <- volcano * 1.0
  dem[30:33, 20:22] <- NA
  g <- geomorphons(dem, search = 8, skip = 1, cell_size = 10, outputs = "all")
  unclassified <- is.na(g$forms)
  expect_true(all(unclassified[is.na(dem)]))
  expect_true(all(unclassified[c(1:2, 86:87), ]) && all(unclassified[, c(1:2, 60:61)]))
  for (n in geometry) {
    expect_true(all(is.na(g[[n]][unclassified])), label = n)
    # R's NA, not a NaN
    expect_false(any(is.nan(g[[n]])), label = n)
  }
  for (n in c("intensity", "exposition", "range", "variance", "extend", "width")) {
    expect_false(anyNA(g[[n]][!unclassified]), label = n)
  }
  ok <- !unclassified
  expect_true(all(g$range[ok] >= 0 & g$variance[ok] >= 0 & g$extend[ok] > 0))
  expect_true(all(abs(g$exposition[ok]) >= abs(g$intensity[ok]) - 1e-9))
  expect_true(all(g$elongation[ok] >= 1, na.rm = TRUE))
  expect_true(all(g$azimuth[ok] >= 0 & g$azimuth[ok] < 180, na.rm = TRUE))
})

test_that("rasters give the matrix's values, banded or whole, with any threads", {
  r <- volcano_raster()  # 10 x 20 m cells, a hole
  dem <- terra::as.matrix(r, wide = TRUE)
  asked <- c("width", "forms", "azimuth", "intensity", "extend")
  m <- geomorphons(dem, search = 5, cell_size = c(10, 20), outputs = asked)
  whole <- geomorphons(r, search = 5, outputs = asked)
  expect_identical(names(whole), asked)
  expect_identical(layer_values(whole)[-2], unname(lapply(m[-2], row_major)))
  expect_identical(layer_values(whole)[[2]], as.numeric(row_major(m$forms)))
  withr::local_options(quorvale.band_rows = 7)
  banded <- geomorphons(r, search = 5, outputs = asked, threads = 1)
  expect_identical(layer_values(banded), layer_values(whole))
  two <- geomorphons(dem, search = 5, cell_size = c(10, 20), outputs = asked, threads = 2)
  expect_identical(two, m)
})

test_that("a lon/lat raster's geometry is in metres of its latitude zone", {
  # 0.05 degrees tall: one zone
  x <- terra::rast(nrows = 30, ncols = 40, xmin = 10, xmax = 10.1, ymin = 45,
                   ymax = 45.05, crs = "EPSG:4326")
  terra::values(x) <- row_major(outer(1:30, 1:40, function(r, c) sin(r / 3) * 50 + cos(c / 4) * 30))
  zones <- quorvale:::lonlat_zones(x)
  expect_identical(nrow(zones), 1L)
  g <- geomorphons(x, search = 1000, use_meters = TRUE, outputs = c("extend", "width"))
  m <- geomorphons(terra::as.matrix(x, wide = TRUE), search = 1000, use_meters = TRUE,
                   cell_size = c(zones$x_res, zones$y_res), outputs = c("extend", "width"))
  expect_identical(layer_values(g), unname(lapply(m, row_major)))
  # square metres, not square degrees
  expect_gt(min(m$extend, na.rm = TRUE), 1e4)
})

test_that("files hold the geometry as 32-bit floats, in tiles too", {
  folder <- local_folder()
  r <- volcano_raster()
  asked <- c("forms", "elongation", "variance")
  whole <- geomorphons(r, search = 5, outputs = asked)
  cases <- list(list(file = "g.tif", tile_rows = NULL), list(file = "t.tif", tile_rows = 30))
  for (case in cases) {
    f <- file.path(folder, case$file)
    g <- geomorphons(r, search = 5, outputs = asked, filename = f, tile_rows = case$tile_rows)
    back <- terra::rast(f)
    expect_identical(terra::datatype(back), rep("FLT4S", 3))
    expect_identical(names(back), asked)
    expect_true(terra::is.factor(g)[1])
    got <- layer_values(back)
    want <- layer_values(whole)
    expect_identical(got[[1]], want[[1]])
    for (i in 2:3) {
      expect_identical(is.na(got[[i]]), is.na(want[[i]]))
      expect_lt(max(abs(got[[i]] - want[[i]]) / pmax(1, abs(want[[i]])), na.rm = TRUE), 1e-7)
    }
  }
  # without geometry the integer types stay
  f <- file.path(folder, "forms.tif")
  geomorphons(r, search = 5, outputs = c("forms", "ternary"), filename = f)
  expect_identical(terra::datatype(terra::rast(f)), rep("INT2U", 2))
})

test_that("geometry outputs are checked", {
  expect_error(geomorphons(volcano, outputs = c("forms", "shape")), "`outputs` must name")
  expect_error(geomorphons(volcano, outputs = c("range", "range")), "each once")
  expect_error(geomorphons(volcano, search = c(3, 6), outputs = c("forms", "extend")),
               "one `search` radius")
  expect_error(geomorphons(volcano, search = c(3, 6), outputs = "all"), "\"extend\"")
})
