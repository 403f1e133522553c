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

test_that("only the files written for the result are moved, and only the sidecars of a replaced file go", {
  folder <- local_folder()
  r <- volcano_raster()
  dem <- file.path(folder, "dem.tif")
  terra::writeRaster(r, dem)
  bystanders <- file.path(folder, c("forms.tif.txt", "forms.tif.bak", "forms.tif.gz", "forms.txt",
                                    "forms.tif.aux.xml.bak", ".qv1.tif"))
  for (f in bystanders) writeLines(basename(f), f)
  kept <- tools::md5sum(c(dem, bystanders))
  cases <- list(
    list(filename = "forms.tif", wopt = list()),
    list(filename = "dem", wopt = list(filetype = "GTiff")),
    list(filename = "forms.grd", wopt = list()),
    list(filename = "forms.envi", wopt = list())
  )
  for (case in cases) {
    path <- file.path(folder, case$filename)
    g <- geomorphons(dem, filename = path, wopt = case$wopt)
    expect_identical(layer_values(g), layer_values(geomorphons(r)), info = case$filename)
    expect_identical(tools::md5sum(c(dem, bystanders)), kept, info = case$filename)
  }
  # a replaced file's sidecars describe its old contents; others stay
  path <- file.path(folder, "forms.tif")
  stale <- paste0(path, c(".ovr", ".msk"))
  for (f in stale) writeLines("old", f)
  g <- geomorphons(dem, search = 9, filename = path, overwrite = TRUE)
  expect_false(any(file.exists(stale)))
  expect_identical(tools::md5sum(c(dem, bystanders)), kept)
  expect_identical(layer_values(terra::rast(path)), layer_values(geomorphons(r, search = 9)))
  expect_setequal(list.files(folder, all.files = TRUE, no.. = TRUE),
                  c(basename(c(dem, bystanders)), "forms.tif", "forms.tif.aux.xml", "dem", "dem.aux.xml",
                    "forms.grd", "forms.gri", "forms.grd.aux.xml", "forms.envi", "forms.hdr",
                    "forms.envi.aux.xml"))
})

test_that("a target that cannot be replaced is left as it was", {
  folder <- local_folder()
  target <- file.path(folder, "forms.tif")
  dir.create(target)
  writeLines("mine", file.path(target, "notes.txt"))
  expect_error(geomorphons(volcano_raster(), filename = target, overwrite = TRUE), "`filename` is a folder")
  # the final rename failing, as it would for a folder that appeared meanwhile
  temporary <- quorvale:::temporary_target(target)
  terra::writeRaster(volcano_raster(), temporary$path)
  expect_error(quorvale:::finish_file(temporary, target), "could not move the result into place as .*forms\\.tif \\(Is a directory\\)")
  expect_identical(list.files(target), "notes.txt")
  expect_identical(readLines(file.path(target, "notes.txt")), "mine")
})

test_that("a write that does not complete is an error naming the target, and changes nothing", {
  folder <- local_folder()
  r <- volcano_raster()
  path <- file.path(folder, "forms.tif")
  geomorphons(r, filename = path)
  before <- tools::md5sum(list.files(folder, full.names = TRUE))
  cases <- list(
    # ternary codes do not fit in bytes: the file does not read back as written
    list(outputs = c("forms", "ternary"), wopt = list(datatype = "INT1U"),
         message = "could not write .*forms\\.tif: rows 1 to 2 do not read back as written"),
    # GDAL's error, about the hidden name, as terra passes it on
    list(outputs = "forms", wopt = list(gdal = c("TILED=YES", "BLOCKXSIZE=7")),
         message = "could not write .*forms\\.tif: .*forms\\.tif: Bad value 7")
  )
  for (case in cases) {
    err <- expect_error(suppressWarnings(geomorphons(r, outputs = case$outputs, filename = path, overwrite = TRUE,
                                                     wopt = case$wopt)),
                        case$message)
    expect_no_match(conditionMessage(err), "\\.qv")
    expect_identical(tools::md5sum(list.files(folder, full.names = TRUE)), before)
    expect_length(hidden_files(folder), 0)
  }
})

test_that("a full disk is an error, and the old file stays as it was", {
  if (!identical(unname(Sys.info()["sysname"]), "Linux") || Sys.info()[["effective_user"]] != "root") {
    skip("mounting a small filesystem for the full disk needs root on Linux")
  }
  disk <- local_folder()
  if (system2("mount", c("-t", "tmpfs", "-o", "size=3m", "tmpfs", disk), stdout = FALSE, stderr = FALSE) != 0) {
    skip("could not mount a 3 MB tmpfs")
  }
  # lazily: terra may still hold a file of it open
  withr::defer(system2("umount", c("-l", disk)))
  r <- volcano_raster()
  small <- file.path(disk, "small.tif")
  geomorphons(r, filename = small)
  before <- tools::md5sum(list.files(disk, full.names = TRUE))
  # 2.1 million cells of two 16-bit layers: 8 MB uncompressed
  big <- terra::disagg(r, 20)
  expect_error(geomorphons(big, filename = small, overwrite = TRUE, outputs = c("forms", "ternary"),
                           wopt = list(gdal = "COMPRESS=NONE")),
               "could not write .*small\\.tif: the disk is full")
  expect_identical(tools::md5sum(list.files(disk, full.names = TRUE)), before)
  expect_length(hidden_files(disk), 0)
  expect_identical(layer_values(terra::rast(small)), layer_values(geomorphons(r)))
})

test_that("no file that the input reads is a target, however it is spelled", {
  folder <- local_folder()
  withr::local_dir(folder)
  tile <- file.path(folder, "tile.tif")
  terra::writeRaster(volcano_raster(), tile)
  mosaic <- terra::vrt(tile, file.path(folder, "mosaic.vrt"))
  # a VRT of a VRT, with names relative to its own folder
  dir.create("sub")
  xml <- readLines(terra::sources(mosaic))
  xml <- sub('<SourceFilename[^>]*>[^<]*', '<SourceFilename relativeToVRT="1">../mosaic.vrt', xml)
  writeLines(xml, file.path("sub", "outer.vrt"))
  outer <- terra::rast(file.path("sub", "outer.vrt"))
  file.symlink(tile, "link.tif")
  before <- tools::md5sum(c(tile, "mosaic.vrt"))
  cases <- list(
    list(x = mosaic, filename = tile),
    list(x = mosaic, filename = "tile.tif"),
    list(x = mosaic, filename = file.path("sub", "..", "tile.tif")),
    list(x = mosaic, filename = "link.tif"),
    list(x = outer, filename = "tile.tif"),
    list(x = outer, filename = "mosaic.vrt", wopt = list(filetype = "GTiff"))
  )
  for (case in cases) {
    expect_error(geomorphons(case$x, filename = case$filename, overwrite = TRUE, wopt = c(case$wopt, list())),
                 "`filename` is the input file, or a file that the input reads", info = case$filename)
  }
  expect_identical(tools::md5sum(c(tile, "mosaic.vrt")), before)
  expect_true(is.character(Sys.readlink("link.tif")) && nzchar(Sys.readlink("link.tif")))
  g <- geomorphons(outer, filename = "forms.tif")
  expect_identical(layer_values(g), layer_values(geomorphons(volcano_raster())))
})

test_that("each format of the help page round-trips the codes; others are refused before any work", {
  folder <- local_folder()
  r <- volcano_raster()
  all <- c("forms", "ternary", "positive", "negative")
  in_memory <- geomorphons(r, search = 6, outputs = all)
  formats <- quorvale:::output_formats
  for (i in seq_len(nrow(formats))) {
    for (outputs in list("forms", all)) {
      path <- file.path(folder, paste0("forms-", length(outputs), ".", formats$extensions[[i]][1]))
      g <- geomorphons(r, search = 6, outputs = outputs, filename = path)
      info <- paste(formats$driver[i], length(outputs))
      expect_identical(names(g), outputs, info = info)
      expect_true(terra::is.factor(g)[1], info = info)
      expect_identical(terra::cats(g)[[1]], terra::cats(in_memory)[[1]], info = info)
      reread <- terra::rast(path)
      expect_identical(layer_values(reread), layer_values(in_memory)[match(outputs, all)], info = info)
      expect_identical(layer_values(g), layer_values(reread), info = info)
      expect_identical(names(reread) == outputs, rep(formats$names[i], length(outputs)), info = info)
      expect_identical(terra::is.factor(reread)[1], formats$categories[i], info = info)
    }
  }
  for (case in list(list(filename = "forms.gpkg"), list(filename = "forms.asc"),
                    list(filename = "forms.tif", wopt = list(filetype = "GPKG")))) {
    path <- file.path(folder, case$filename)
    expect_error(geomorphons(r, filename = path, wopt = c(case$wopt, list())),
                 "a format that keeps the landform codes: GeoTIFF \\(\\.tif, \\.tiff; \"GTiff\"\\).*netCDF",
                 info = case$filename)
  }
  expect_false(any(file.exists(file.path(folder, c("forms.gpkg", "forms.asc", "forms.tif")))))
  expect_length(hidden_files(folder), 0)
})

test_that("a long target name is written", {
  folder <- local_folder()
  r <- volcano_raster()
  # with its .aux.xml, the longest name that most filesystems accept
  path <- file.path(folder, paste0(strrep("f", 243), ".tif"))
  g <- geomorphons(r, filename = path)
  expect_true(terra::is.factor(terra::rast(path)))
  # too long for a sidecar: the file holds the codes, the returned raster the rest
  path <- file.path(folder, paste0(strrep("g", 250), ".tif"))
  expect_warning(g <- geomorphons(r, filename = path), "could not write .*\\.aux\\.xml beside")
  expect_true(terra::is.factor(g))
  expect_identical(layer_values(terra::rast(path)), layer_values(geomorphons(r)))
  expect_length(hidden_files(folder), 0)
})
