# Several search radii in one call: each layer is what a call with that one
# radius gives, and the arguments are checked.

radii_settings <- list(
  list(search = c(3, 10, 30), skip = 0, flat = 1, dist = 0, comparison = "anglev1", et = 0,
       use_meters = FALSE, cell = c(10, 10)),
  list(search = c(5, 9, 25), skip = 2, flat = 2, dist = 3, comparison = "anglev2_distance",
       et = 0.3, use_meters = FALSE, cell = c(10, 25)),
  list(search = c(65, 100, 260), skip = 20, flat = 0.5, dist = 40, comparison = "anglev2",
       et = 0, use_meters = TRUE, cell = c(10, 20))
)

test_that("each radius of a matrix run is a separate single-radius run", {
  dem <- volcano * 1.0
  dem[30:33, 20:22] <- NA
  outputs <- c("forms", "ternary", "positive", "negative")
  for (p in radii_settings) {
    for (threads in c(1, 3)) {
      several <- geomorphons(dem, search = p$search, skip = p$skip, flat = p$flat,
                             dist = p$dist, comparison = p$comparison,
                             elevation_threshold = p$et, outputs = outputs,
                             use_meters = p$use_meters, cell_size = p$cell, threads = threads)
      expect_named(several, paste0(rep(outputs, each = 3), "_", p$search))
      for (radius in p$search) {
        one <- geomorphons(dem, search = radius, skip = p$skip, flat = p$flat, dist = p$dist,
                           comparison = p$comparison, elevation_threshold = p$et,
                           outputs = outputs, use_meters = p$use_meters, cell_size = p$cell,
                           threads = threads)
        for (o in outputs) {
          expect_identical(several[[paste0(o, "_", radius)]], one[[o]],
                           label = paste(o, radius, p$comparison, threads))
        }
      }
    }
  }
})

test_that("each radius of a raster, banded or whole, projected or lon/lat, is a single-radius run", {
  rasters <- list(projected = volcano_raster(), lonlat = terra::rast(elev_path()))
  search <- list(projected = c(2, 5, 12), lonlat = c(1500, 3000, 6000))
  for (name in names(rasters)) {
    x <- rasters[[name]]
    meters <- name == "lonlat"
    for (band_rows in list(NULL, 7)) {
      withr::local_options(quorvale.band_rows = band_rows)
      several <- allow_few_steps(geomorphons(x, search = search[[name]], use_meters = meters,
                                             outputs = c("forms", "negative")))
      expect_equal(names(several), c(paste0("forms_", search[[name]]),
                                     paste0("negative_", search[[name]])))
      expect_true(all(terra::is.factor(several)[1:3]))
      values <- layer_values(several)
      for (i in seq_along(search[[name]])) {
        one <- allow_few_steps(geomorphons(x, search = search[[name]][i], use_meters = meters,
                                           outputs = c("forms", "negative")))
        expect_identical(values[c(i, i + 3)], layer_values(one),
                         label = paste(name, search[[name]][i], is.null(band_rows)))
      }
    }
  }
})

test_that("several radii are written to a file with their layer names", {
  path <- file.path(local_folder(), "radii.tif")
  out <- geomorphons(volcano_raster(), search = c(3, 8), outputs = c("forms", "ternary"),
                     filename = path)
  back <- terra::rast(path)
  expect_equal(names(back), c("forms_3", "forms_8", "ternary_3", "ternary_8"))
  expect_identical(layer_values(back), layer_values(out))
})

test_that("an unsorted or repeated search, or a dist beyond the smallest radius, is refused", {
  cases <- list(
    list(args = list(search = c(10, 5)), error = "`search` must hold distinct radii in ascending"),
    list(args = list(search = c(5, 5, 10)), error = "`search` must hold distinct radii in ascending"),
    list(args = list(search = c(5, NA)), error = "`search` must be a positive number or a vector"),
    list(args = list(search = c(5, 10), dist = 6), error = "`dist` must be 0 \\(off\\) or lie"),
    list(args = list(search = c(0.5, 10)), error = "`search` must be at least 1"),
    list(args = list(search = c(3, 10), skip = 3), error = "`skip` must be smaller than `search`"),
    list(args = list(search = 1:17 + 2), error = "at most 16 radii")
  )
  for (case in cases) {
    expect_error(do.call(geomorphons, c(list(volcano), case$args)), case$error,
                 label = deparse(case$args))
  }
  # dist within the smallest radius is accepted
  expect_named(geomorphons(volcano, search = c(5, 10), dist = 4), c("forms_5", "forms_10"))
})

test_that("the lean routine refuses unsorted radii and a dist beyond the smallest", {
  h <- volcano * 1.0
  lean <- function(search, dist = 0) {
    .Call(quorvale:::`_quorvale_geomorphons_lean`, h, nrow(h), ncol(h), FALSE, 1L, nrow(h),
          1, 1, search, 0, 1, dist, "anglev1", 0, FALSE, c(10L, 0L, 0L, 0L), 1L)
  }
  expect_error(lean(c(10, 5)), "The search radii must be distinct and in ascending order.")
  expect_error(lean(numeric(0)), "The search radii must be 1 to 16 numbers.")
  expect_error(lean(c(5, 10), dist = 7), "With several search radii the flatness distance")
  expect_named(lean(c(5, 10)), c("forms_5", "forms_10"))
  expect_named(lean(5), "forms")
})

test_that("several radii are refused for tiles, before any work", {
  folder <- local_folder()
  expect_error(geomorphons(volcano_raster(), search = c(3, 5), tile_rows = 20,
                           filename = file.path(folder, "t.tif")),
               "Several `search` radii are classified in bands, not in tiles")
  expect_length(list.files(folder, all.files = TRUE, no.. = TRUE), 0)
})
