# Writing the result to a file: complete or not at all, never over the input.

hidden_files <- function(folder) {
  list.files(folder, pattern = "^\\.qv", all.files = TRUE)
}

colours_of <- function(r) {
  table <- terra::coltab(r)[[1]]
  table <- table[match(1:10, table$value), c("red", "green", "blue")]
  grDevices::rgb(table, maxColorValue = 255)
}

test_that("a file result has the classes, names, types and categories", {
  folder <- local_folder()
  r <- volcano_raster()
  in_memory <- geomorphons(r, search = 6, outputs = c("forms", "ternary", "negative"))
  cases <- list(
    list(outputs = "forms", datatype = "INT1U", layers = 1),
    list(outputs = c("forms", "negative"), datatype = "INT1U", layers = c(1, 3)),
    list(outputs = c("forms", "ternary", "negative"), datatype = "INT2U", layers = 1:3)
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    path <- file.path(folder, paste0("forms-", i, ".tif"))
    g <- geomorphons(r, search = 6, outputs = case$outputs, filename = path)
    expect_identical(terra::sources(g), path)
    expect_identical(names(g), case$outputs)
    expect_identical(terra::datatype(g), rep(case$datatype, length(case$outputs)))
    expect_identical(layer_values(g), layer_values(in_memory)[case$layers])
    reread <- terra::rast(path)
    expect_identical(names(reread), case$outputs)
    expect_identical(terra::cats(reread)[[1]], terra::cats(in_memory)[[1]])
    expect_identical(colours_of(g), colours_of(in_memory))
  }
  # a colour table is kept by single-layer GeoTIFF files
  expect_true(terra::has.colors(terra::rast(file.path(folder, "forms-1.tif"))))
  expect_length(hidden_files(folder), 0)

  path <- file.path(folder, "float.tif")
  g <- geomorphons(r, search = 6, filename = path, wopt = list(datatype = "FLT4S"))
  expect_identical(terra::datatype(g), "FLT4S")
})

test_that("an existing file is replaced only with overwrite = TRUE", {
  folder <- local_folder()
  path <- file.path(folder, "forms.tif")
  r <- volcano_raster()
  geomorphons(r, search = 3, filename = path)
  before <- tools::md5sum(path)
  expect_error(geomorphons(r, search = 9, filename = path), "`filename` exists")
  expect_identical(tools::md5sum(path), before)
  g <- geomorphons(r, search = 9, filename = path, overwrite = TRUE)
  expect_identical(layer_values(g), layer_values(geomorphons(r, search = 9)))
  expect_setequal(list.files(folder, all.files = TRUE, no.. = TRUE), c("forms.tif", "forms.tif.aux.xml"))
})

test_that("the input file is never the output", {
  folder <- local_folder()
  path <- file.path(folder, "dem.tif")
  terra::writeRaster(volcano_raster(), path)
  before <- tools::md5sum(path)
  for (input in list(path, terra::rast(path))) {
    for (target in c(path, file.path(folder, ".", "dem.tif"))) {
      expect_error(geomorphons(input, filename = target, overwrite = TRUE), "`filename` is the input file")
    }
  }
  expect_identical(tools::md5sum(path), before)
})

test_that("a failed run leaves no file behind and the old file in place", {
  folder <- local_folder()
  r <- volcano_raster()
  path <- file.path(folder, "forms.tif")
  withr::local_options(quorvale.band_rows = 10,
                       quorvale.after_band = function(b) if (b == 3) stop("interrupted"))
  expect_error(geomorphons(r, filename = path), "interrupted")
  expect_length(list.files(folder, all.files = TRUE, no.. = TRUE), 0)

  withr::local_options(quorvale.after_band = NULL)
  geomorphons(r, filename = path)
  before <- tools::md5sum(path)
  withr::local_options(quorvale.after_band = function(b) if (b == 3) stop("interrupted"))
  expect_error(geomorphons(r, search = 9, filename = path, overwrite = TRUE), "interrupted")
  expect_identical(tools::md5sum(path), before)
  expect_length(hidden_files(folder), 0)
})
