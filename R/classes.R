# Landform names, labels and map colours, keyed by the two-letter
# abbreviations of the native landform codes (G_FL, G_PK, ...).
landform_names <- data.frame(
  abbreviation = c("FL", "PK", "RI", "SH", "SP", "SL", "HL", "FS", "VL", "PT"),
  name = c("flat", "peak", "ridge", "shoulder", "spur", "slope", "hollow",
           "footslope", "valley", "pit"),
  label = c("Flat", "Peak", "Ridge", "Shoulder", "Spur", "Slope", "Hollow",
            "Footslope", "Valley", "Pit"),
  red = c(220, 56, 200, 255, 250, 255, 180, 60, 0, 0),
  green = c(220, 0, 0, 80, 210, 255, 230, 250, 0, 0),
  blue = c(220, 0, 0, 20, 60, 60, 20, 150, 255, 56),
  stringsAsFactors = FALSE
)

check_forms <- function(forms) {
  if (!is.numeric(forms) || length(forms) != 1 || is.na(forms) ||
      !forms %in% c(10, 6, 5, 4)) {
    stop("`forms` must be the number of landform classes: 10, 6, 5 or 4.",
         call. = FALSE)
  }
  as.integer(forms)
}

#' Landform classes of a classification scheme
#'
#' Lists the landforms that [geomorphons()] can give with 10, 6, 5 or 4
#' classes: their codes in the `forms` output, names, labels and the
#' conventional colours of geomorphon maps.
#'
#' @param forms Number of landform classes: 10, 6, 5 or 4.
#' @return A data frame with one row per landform of the scheme, in code order,
#'   and the columns `code` (integer code in the `forms` output), `name`
#'   (lower case, as in the categories of a `forms` raster), `label` (for
#'   legends) and `colour` (`"#RRGGBB"`).
#' @seealso [landform_matrix()] for the rule that assigns the classes.
#' @examples
#' landform_classes()
#' landform_classes(4)
#' @export
landform_classes <- function(forms = 10) {
  forms <- check_forms(forms)
  codes <- native_forms_codes()
  used <- sort(setdiff(unique(as.vector(native_forms_matrix(forms))), 0))
  abbreviation <- sub("^G_", "", names(codes)[match(used, codes)])
  rows <- landform_names[match(abbreviation, landform_names$abbreviation), ]
  data.frame(
    code = as.integer(used),
    name = rows$name,
    label = rows$label,
    colour = grDevices::rgb(rows$red, rows$green, rows$blue, maxColorValue = 255),
    stringsAsFactors = FALSE
  )
}

#' Lookup matrix from direction counts to landforms
#'
#' A cell's landform follows from two counts over its eight directions: how
#' many look *lower* (the terrain falls away beyond the flatness threshold)
#' and how many look *higher*. This gives the rule as a 9 x 9 matrix.
#'
#' @inheritParams landform_classes
#' @return An integer matrix with rows for the number of lower directions
#'   (`negative`, 0 to 8) and columns for the number of higher directions
#'   (`positive`, 0 to 8), named accordingly in its dimnames. Each element is
#'   the landform code (see [landform_classes()]); `NA` where the two counts
#'   add up to more than 8.
#' @examples
#' m <- landform_matrix()
#' m["0", "8"]  # all directions higher: a pit
#' landform_classes()$name[landform_classes()$code == m["0", "8"]]
#' @export
landform_matrix <- function(forms = 10) {
  forms <- check_forms(forms)
  m <- native_forms_matrix(forms)
  m[m == 0] <- NA
  storage.mode(m) <- "integer"
  dimnames(m) <- list(negative = as.character(0:8), positive = as.character(0:8))
  m
}
