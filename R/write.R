# Output rasters: categories and colours of the forms layer, and writing to
# a file that appears only when complete.

set_forms_categories <- function(out, outputs, forms, colours = TRUE) {
  classes <- landform_classes(forms)
  for (layer in which(is_forms_layer(outputs))) {
    out <- terra::categories(out, layer = layer, value = data.frame(
      value = classes$code, forms = classes$name
    ))
  }
  if (colours) out <- set_forms_colours(out, outputs, forms)
  out
}

set_forms_colours <- function(out, outputs, forms) {
  classes <- landform_classes(forms)
  rgb <- grDevices::col2rgb(classes$colour)
  for (layer in which(is_forms_layer(outputs))) {
    terra::coltab(out, layer = layer) <- data.frame(
      value = classes$code, red = rgb["red", ], green = rgb["green", ],
      blue = rgb["blue", ], alpha = 255
    )
  }
  out
}

# The landform layers among the layer names: forms, or forms_5 and the like
# with several search radii.
is_forms_layer <- function(layers) {
  layers == "forms" | startsWith(layers, "forms_")
}

# The data type of a file of the outputs: the smallest integers that hold
# the codes, or 32-bit floats with any geometry output (which hold the
# integer codes exactly).
output_datatype <- function(outputs) {
  if (any(outputs %in% geometry_outputs)) return("FLT4S")
  if ("ternary" %in% outputs) "INT2U" else "INT1U"
}

# The formats that store the codes as written and read them back unchanged:
# GDAL driver, file extensions that select it, and whether the file keeps
# the layer names and the categories of the forms layer. Others are refused,
# such as GeoPackage, whose rasters hold colours (RGBA) instead of codes.
output_formats <- data.frame(
  driver = c("GTiff", "HFA", "ENVI", "RRASTER", "netCDF"),
  name = c("GeoTIFF", "Erdas Imagine", "ENVI", "R raster", "netCDF"),
  extensions = I(list(c("tif", "tiff"), "img", "envi", "grd", "nc")),
  names = c(TRUE, TRUE, TRUE, TRUE, FALSE),
  categories = c(TRUE, TRUE, TRUE, FALSE, FALSE)
)

supported_formats <- function() {
  f <- output_formats
  paste0(f$name, " (", vapply(f$extensions, function(e) paste0(".", e, collapse = ", "), ""),
         '; "', f$driver, '")', collapse = ", ")
}

# The driver that writes `filename`: `wopt$filetype`, or else the one of
# the file's extension.
output_driver <- function(filename, wopt) {
  f <- output_formats
  if (!is.null(wopt$filetype)) {
    i <- match(wopt$filetype, f$driver)
    if (is.na(i)) {
      fail("`wopt$filetype` must be a format that keeps the landform codes: ",
           supported_formats(), ".")
    }
    return(f$driver[i])
  }
  ext <- tolower(tools::file_ext(filename))
  i <- which(vapply(f$extensions, function(e) ext %in% e, logical(1)))
  if (length(i) == 0) {
    fail("`filename` must be a file of a format that keeps the landform codes: ",
         supported_formats(), "; its extension chooses the format, or ",
         "`wopt$filetype` does.")
  }
  f$driver[i]
}

# The hidden name that a result is written under, in the target's folder
# and short whatever the target's name: a dot, "qv", a random part and the
# target's extension (so that terra picks the same driver). Every file of
# the driver for it is named `stem` or `stem.*`.
temporary_target <- function(filename) {
  folder <- dirname(filename)
  ext <- tools::file_ext(basename(filename))
  present <- list.files(folder, all.files = TRUE, no.. = TRUE)
  repeat {
    stem <- paste0(".qv", basename(tempfile("")))
    if (!any(present == stem | startsWith(present, paste0(stem, ".")))) break
  }
  list(path = file.path(folder, paste0(stem, if (ext != "") ".", ext)),
       stem = stem)
}

# The files that the driver wrote for a temporary target.
written_files <- function(temporary) {
  folder <- dirname(temporary$path)
  files <- list.files(folder, all.files = TRUE, no.. = TRUE)
  file.path(folder, files[files == temporary$stem |
                            startsWith(files, paste0(temporary$stem, "."))])
}

# Files that GDAL reads as describing a raster `path`: a replaced file's
# would describe its old contents.
sidecar_files <- function(path) {
  paste0(path, c(".aux.xml", ".ovr", ".msk"))
}

# Moves the files of a complete temporary target into place as `filename`:
# the main file first, so that a failed rename leaves the old target as it
# was; then the driver's other files, replacing the sidecars of a replaced
# target.
finish_file <- function(temporary, filename) {
  files <- setdiff(written_files(temporary), temporary$path)
  ext <- tools::file_ext(basename(filename))
  stem <- if (ext == "") basename(filename) else
    substr(basename(filename), 1, nchar(basename(filename)) - nchar(ext) - 1)
  targets <- file.path(dirname(filename),
                       paste0(stem, substring(basename(files),
                                              nchar(temporary$stem) + 1)))
  replaced <- file.exists(filename)
  reason <- rename_failure(temporary$path, filename)
  if (reason != "") {
    fail("could not move the result into place as ", filename, " (", reason,
         "); it is left as it was.")
  }
  if (replaced) unlink(setdiff(sidecar_files(filename), targets))
  for (i in seq_along(files)) {
    # such as a name too long for the filesystem beside a long target name
    reason <- rename_failure(files[i], targets[i])
    if (reason != "") {
      warning("could not write ", targets[i], " beside ", filename, " (",
              reason, "); the file lacks what that one holds, such as ",
              "layer names or categories.", call. = FALSE)
    }
  }
  invisible(filename)
}

# Renames a file; "" when done, else why not.
rename_failure <- function(from, to) {
  tryCatch(if (file.rename(from, to)) "" else "failed",
           warning = function(w) sub(".*reason '(.*)'$", "\\1", conditionMessage(w)))
}

# Warnings of GDAL during a write report a failure ("No space left on
# device", "WriteEncodedTile/Strip() failed"); terra only passes them on.
is_write_failure <- function(message) {
  grepl("GDAL error|No space left|failed", message, ignore.case = TRUE, useBytes = TRUE)
}

write_failure <- function(filename, temporary, message) {
  message <- gsub(temporary$path, filename, message, fixed = TRUE, useBytes = TRUE)
  if (grepl("No space left on device", message, fixed = TRUE, useBytes = TRUE)) {
    fail("could not write ", filename, ": the disk is full (", message,
         "). Nothing was changed.")
  }
  fail("could not write ", filename, ": ", message, ". Nothing was changed.")
}

# Writes a raster to `filename` so that the file appears only complete and
# checked: `write(path)` writes it under a hidden name in the same folder
# and returns the written SpatRaster; the file is then opened again and
# `verify(r)` (which returns "" when the file holds what was written, else
# what differs) reads it, and it is renamed into place. A failed or
# interrupted write, a GDAL failure reported as a warning, or a file that
# does not read back leaves no file behind and `filename` unchanged.
# Returns the SpatRaster of the file in place. A file of a new name of our
# own (`in_place`, such as a temporary file for a result too large for
# memory) is written and checked under that name, which no other file has:
# it needs no hidden name, no renaming and no opening besides terra's.
write_file_safely <- function(filename, write, verify = function(r) "",
                              in_place = FALSE) {
  temporary <- if (in_place) {
    list(path = filename, stem = sub("\\.[^.]*$", "", basename(filename)))
  } else {
    temporary_target(filename)
  }
  done <- FALSE
  on.exit(if (!(in_place && done)) unlink(written_files(temporary)), add = TRUE)
  guarded <- function(expr) {
    withCallingHandlers(expr,
      warning = function(w) {
        if (is_write_failure(conditionMessage(w))) {
          write_failure(filename, temporary, conditionMessage(w))
        }
      },
      error = function(e) {
        # terra's errors of writing and of opening the file (such as
        # "[writeStart] cannot write file") name no file or the hidden one
        m <- conditionMessage(e)
        if (grepl("^\\[(write|rast)", m) ||
            grepl(temporary$path, m, fixed = TRUE, useBytes = TRUE)) {
          write_failure(filename, temporary, m)
        }
      })
  }
  written <- guarded(write(temporary$path))
  problem <- guarded({
    # terra's writeStop() opens the file it closed: a file of our own name
    # need not be opened twice
    reread <- if (in_place && !any(terra::inMemory(written))) written else
      terra::rast(temporary$path)
    if (!identical(dim(reread), dim(written))) {
      paste0("the file has ", paste(dim(reread), collapse = " x "),
             " rows, columns and layers instead of ",
             paste(dim(written), collapse = " x "))
    } else {
      verify(reread)
    }
  })
  if (problem != "") write_failure(filename, temporary, problem)
  done <- TRUE
  if (in_place) return(reread)
  finish_file(temporary, filename)
  terra::rast(filename)
}
