# Output rasters: categories and colours of the forms layer, and writing to
# a file that appears only when complete.

set_forms_categories <- function(out, outputs, forms, colours = TRUE) {
  layer <- match("forms", outputs)
  if (is.na(layer)) return(out)
  classes <- landform_classes(forms)
  out <- terra::categories(out, layer = layer, value = data.frame(
    value = classes$code, forms = classes$name
  ))
  if (colours) out <- set_forms_colours(out, outputs, forms)
  out
}

set_forms_colours <- function(out, outputs, forms) {
  layer <- match("forms", outputs)
  if (is.na(layer)) return(out)
  classes <- landform_classes(forms)
  rgb <- grDevices::col2rgb(classes$colour)
  terra::coltab(out, layer = layer) <- data.frame(
    value = classes$code, red = rgb["red", ], green = rgb["green", ],
    blue = rgb["blue", ], alpha = 255
  )
  out
}

output_datatype <- function(outputs) {
  if ("ternary" %in% outputs) "INT2U" else "INT1U"
}

# The result is written under a hidden name in the target's folder (same
# extension, so that terra picks the same driver) and renamed into place by
# finish_file(); the files of the hidden name are removed on any exit.
temporary_target <- function(filename) {
  file.path(dirname(filename),
            paste0(".", basename(tempfile("quorvale-")), "-", basename(filename)))
}

# The files a driver wrote for `path` (such as `.aux.xml` or `.gri` sidecars).
written_files <- function(path) {
  stem <- tools::file_path_sans_ext(basename(path))
  files <- list.files(dirname(path), all.files = TRUE, no.. = TRUE)
  file.path(dirname(path), files[startsWith(files, stem)])
}

remove_written <- function(path) {
  unlink(written_files(path))
}

finish_file <- function(temporary, filename) {
  old_stem <- tools::file_path_sans_ext(basename(temporary))
  new_stem <- tools::file_path_sans_ext(basename(filename))
  files <- written_files(temporary)
  targets <- file.path(dirname(filename),
                       paste0(new_stem, substring(basename(files), nchar(old_stem) + 1)))
  # a sidecar of a replaced file (such as its .aux.xml) would describe the
  # old contents
  sidecars <- list.files(dirname(filename), all.files = TRUE, no.. = TRUE)
  sidecars <- file.path(dirname(filename),
                        sidecars[startsWith(sidecars, paste0(basename(filename), "."))])
  unlink(setdiff(sidecars, targets))
  main <- files == temporary
  ok <- file.rename(files[!main], targets[!main])
  ok <- c(ok, file.rename(temporary, filename))
  if (!all(ok)) fail("could not move the result into place as ", filename, ".")
  invisible(filename)
}
