# Fixtures and helpers of the tests of geomorphons().

elev_path <- function() system.file("ex/elev.tif", package = "terra")

# A small projected DEM: volcano on 10 x 20 m cells in UTM zone 59 south,
# with a hole of missing cells.
volcano_raster <- function() {
  dem <- volcano * 1.0
  dem[30:33, 20:22] <- NA
  r <- terra::rast(dem, crs = "EPSG:32759",
                   extent = terra::ext(1756000, 1756000 + 61 * 10,
                                       5917000, 5917000 + 87 * 20))
  names(r) <- "elevation"
  r
}

# The values of every layer as a list of row-major vectors.
layer_values <- function(r) {
  lapply(seq_len(terra::nlyr(r)), function(i) unname(terra::values(r[[i]])[, 1]))
}

# Row-major vector of a matrix, as terra stores cells.
row_major <- function(m) as.vector(t(m))

# A fresh empty folder, removed when the calling test ends.
local_folder <- function(env = parent.frame()) {
  folder <- tempfile("quorvale-test-")
  dir.create(folder)
  withr::defer(unlink(folder, recursive = TRUE), envir = env)
  folder
}

# Evaluates `expr` without the warning about a search that examines at most
# one step, for tests that use such radii on purpose.
allow_few_steps <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (startsWith(conditionMessage(w), "`search` examines")) invokeRestart("muffleWarning")
  })
}
