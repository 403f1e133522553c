# Lon/lat rasters are classified with cell sizes in metres.

test_that("cell sizes in metres stay within 1% of geodesic distances up to 80 degrees", {
  # 3 arc-second cells from the equator to 80 degrees north
  x <- terra::rast(nrows = 96000, ncols = 1, xmin = 0, xmax = 1 / 1200,
                   ymin = 0, ymax = 80, crs = "EPSG:4326")
  zones <- quorvale:::lonlat_zones(x)
  expect_identical(zones$first[-1], zones$last[-nrow(zones)] + 1)
  expect_identical(c(min(zones$first), max(zones$last)), c(1, 96000))
  rows <- rep(seq_len(nrow(zones)), zones$last - zones$first + 1)
  lat <- terra::yFromRow(x, 1:96000)
  d <- 1 / 1200
  east <- terra::distance(cbind(0, lat), cbind(d, lat), lonlat = TRUE, pairwise = TRUE)
  north <- terra::distance(cbind(0, lat - d / 2), cbind(0, lat + d / 2), lonlat = TRUE, pairwise = TRUE)
  expect_lt(max(abs(zones$x_res[rows] / east - 1)), 0.005)
  expect_lt(max(abs(zones$y_res[rows] / north - 1)), 0.0005)
  # each zone's sizes are those of its middle row
  centre <- (zones$first + zones$last) %/% 2
  expect_lt(max(abs(zones$x_res / east[centre] - 1)[zones$lat < 79.9]), 2e-4)
})

test_that("lon/lat and projected copies of a DEM get the same landforms", {
  # elev.tif is smoothed onto 5 times finer cells (about 120 x 185 m) so
  # that the projected copy differs little from it but for the grid. Cells
  # are compared where the projected map is uniform in a 3 x 3 window, so
  # that the comparison is not about resampling at the edges of landforms.
  # Measured agreement: 0.93 correct; 0.44 with degrees taken for metres,
  # 0.87 with square cells of the cell height, 0.76 of the cell width.
  lonlat <- terra::disagg(terra::rast(elev_path()), 5, method = "bilinear")
  utm <- terra::project(lonlat, "EPSG:32632", method = "bilinear", res = 185)
  a <- geomorphons(lonlat, search = 3000, use_meters = TRUE)
  b <- geomorphons(utm, search = 3000, use_meters = TRUE)
  a_on_b <- terra::values(terra::project(a, b, method = "near"))[, 1]
  b_codes <- terra::values(b)[, 1]
  uniform <- terra::values(terra::focal(b, 3, "min") == terra::focal(b, 3, "max"))[, 1]
  compared <- !is.na(a_on_b) & !is.na(b_codes) & uniform %in% TRUE
  expect_gt(sum(compared), 10000)
  expect_gt(mean(a_on_b[compared] == b_codes[compared]), 0.9)
})

test_that("bands holding many latitude zones give each zone's rows as a band of their own would", {
  # elev.tif has 30" cells: zones of 12 rows. Each zone classified on its own,
  # with a halo clipped at the raster's edges, from the design routine.
  elev <- terra::rast(elev_path())
  zones <- quorvale:::lonlat_zones(elev)
  expect_gt(nrow(zones), 5)
  dem <- terra::as.matrix(elev, wide = TRUE)
  cases <- list(
    list(search = 4000, skip = 0, dist = 0),
    list(search = 6000, skip = 1000, dist = 3000)
  )
  for (p in cases) {
    want <- unlist(lapply(seq_len(nrow(zones)), function(z) {
      halo <- quorvale:::radii_in_cells(p$search, p$skip, p$dist, TRUE, zones$x_res[z],
                                       zones$y_res[z])$search + 1
      top <- max(1, zones$first[z] - halo)
      bottom <- min(nrow(dem), zones$last[z] + halo)
      r <- classify(dem[top:bottom, , drop = FALSE], search = p$search, skip = p$skip,
                    dist = p$dist, use_meters = TRUE, x_res = zones$x_res[z],
                    y_res = zones$y_res[z], want_ternary = 0L, want_positive = 0L,
                    want_negative = 0L)$forms
      row_major(r[(zones$first[z]:zones$last[z]) - top + 1, , drop = FALSE])
    }))
    for (rows in list(NULL, 5, 30)) {
      withr::local_options(quorvale.band_rows = rows)
      got <- geomorphons(elev, search = p$search, skip = p$skip, dist = p$dist, use_meters = TRUE)
      expect_identical(layer_values(got)[[1]], as.numeric(want), info = paste(rows, p$search))
    }
  }
})
