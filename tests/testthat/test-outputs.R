# Output rasters, landform categories and colours.

test_that("a raster result has the input's geometry and one layer per output", {
  r <- volcano_raster()
  cases <- list(
    list(outputs = "forms", names = "forms"),
    list(outputs = c("negative", "ternary"), names = c("ternary", "negative")),
    list(outputs = c("positive", "forms", "negative", "ternary"),
         names = c("forms", "ternary", "positive", "negative"))
  )
  for (case in cases) {
    g <- geomorphons(r, outputs = case$outputs)
    expect_identical(names(g), case$names)
    expect_true(terra::compareGeom(g, r, crs = TRUE, stopOnError = FALSE))
    expect_identical(terra::crs(g), terra::crs(r))
    expect_identical(terra::is.factor(g), case$names == "forms")
  }
})

test_that("the forms layer carries the landform names and colours of its scheme", {
  hex <- c(flat = "#DCDCDC", peak = "#380000", ridge = "#C80000", shoulder = "#FF5014",
           spur = "#FAD23C", slope = "#FFFF3C", hollow = "#B4E614", footslope = "#3CFA96",
           valley = "#0000FF", pit = "#000038")
  schemes <- list(
    `10` = names(hex),
    `6` = c("flat", "ridge", "shoulder", "slope", "footslope", "valley"),
    `5` = c("flat", "peak", "ridge", "slope", "valley"),
    `4` = c("flat", "ridge", "slope", "valley")
  )
  codes <- c(flat = 1L, peak = 2L, ridge = 3L, shoulder = 4L, spur = 5L, slope = 6L,
             hollow = 7L, footslope = 8L, valley = 9L, pit = 10L)
  r <- volcano_raster()
  for (forms in names(schemes)) {
    classes <- landform_classes(as.numeric(forms))
    expect_identical(classes$name, schemes[[forms]])
    expect_identical(classes$code, unname(codes[schemes[[forms]]]))
    expect_identical(classes$colour, unname(hex[schemes[[forms]]]))
    expect_identical(classes$label, tools::toTitleCase(classes$name))

    g <- geomorphons(r, search = 6, forms = as.numeric(forms))
    cats <- terra::cats(g)[[1]]
    expect_identical(cats$value, classes$code)
    expect_identical(cats$forms, classes$name)
    table <- terra::coltab(g)[[1]]
    table <- table[match(classes$code, table$value), ]
    expect_identical(grDevices::rgb(table$red, table$green, table$blue, maxColorValue = 255),
                     classes$colour)
    expect_true(all(terra::values(g) %in% c(classes$code, NA)))
  }
})

test_that("the lookup matrix names its counts and matches the classes", {
  for (forms in c(10, 6, 5, 4)) {
    m <- landform_matrix(forms)
    expect_identical(names(dimnames(m)), c("negative", "positive"))
    expect_identical(dimnames(m)$negative, as.character(0:8))
    expect_type(m, "integer")
    expect_identical(unname(is.na(m)), outer(0:8, 0:8, "+") > 8)
    expect_setequal(m[!is.na(m)], landform_classes(forms)$code)
  }
  m <- landform_matrix(10)
  name_of <- function(code) landform_classes()$name[landform_classes()$code == code]
  expect_identical(name_of(m["8", "0"]), "peak")   # all directions lower
  expect_identical(name_of(m["0", "8"]), "pit")
  expect_identical(name_of(m["0", "0"]), "flat")
  expect_error(landform_matrix(3), "`forms` must be the number of landform classes")
})

test_that("codes of the forms output follow the lookup matrix of the counts", {
  g <- geomorphons(volcano, search = 8, outputs = c("forms", "positive", "negative"), forms = 6)
  ok <- !is.na(g$forms)
  m <- landform_matrix(6)
  expect_identical(g$forms[ok], m[cbind(g$negative[ok] + 1, g$positive[ok] + 1)])
})
