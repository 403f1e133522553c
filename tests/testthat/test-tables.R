test_that("the landform codes are a named integer vector", {
  codes <- forms_codes()
  expect_type(codes, "integer")
  expect_identical(
    codes,
    c(G_NONE = 0L, G_FL = 1L, G_PK = 2L, G_RI = 3L, G_SH = 4L, G_SP = 5L,
      G_SL = 6L, G_HL = 7L, G_FS = 8L, G_VL = 9L, G_PT = 10L)
  )
  expect_identical(names(attributes(codes)), "names")
})

test_that("two calls give equal, independent vectors", {
  a <- forms_codes()
  b <- forms_codes()
  a[1] <- 99L
  expect_identical(unname(b[1]), 0L)
  expect_identical(forms_codes(), b)
})

test_that("the lookup matrix is a plain 9 x 9 double matrix", {
  m <- forms_matrix(10L)
  expect_type(m, "double")
  expect_identical(attributes(m), list(dim = c(9L, 9L)))
  # column-major: the first column is positive count 0, negative counts 0..8
  expect_identical(as.vector(m)[1:9], c(1, 1, 1, 4, 4, 3, 3, 3, 2))
  expect_identical(m[1, 9], 10)
  expect_identical(m[2, 9], 0)
  # zero exactly where the counts add up to more than 8
  expect_identical(m == 0, outer(0:8, 0:8, "+") > 8)
})

test_that("the table is chosen by forms_type", {
  cases <- list(
    list(type = 4L, all_lower = 3, all_higher = 9),
    list(type = 5L, all_lower = 2, all_higher = 9),
    list(type = 6L, all_lower = 3, all_higher = 9),
    list(type = 10L, all_lower = 2, all_higher = 10)
  )
  for (case in cases) {
    m <- forms_matrix(case$type)
    expect_identical(m[9, 1], case$all_lower, info = case$type)
    expect_identical(m[1, 9], case$all_higher, info = case$type)
  }
  expect_identical(sort(unique(as.vector(forms_matrix(4L))))[-1], c(1, 3, 6, 9))
  expect_identical(sort(unique(as.vector(forms_matrix(6L))))[-1], c(1, 3, 4, 6, 8, 9))
  ten <- forms_matrix(10L)
  for (other in list(0L, 7L, -3L, 10.5)) {
    expect_identical(forms_matrix(other), ten, info = other)
  }
  # a double is truncated toward zero
  expect_identical(forms_matrix(4.9), forms_matrix(4L))
  expect_identical(forms_matrix(TRUE), ten)
})
