#' Classify landforms with geomorphons
#'
#' Classifies every cell of a digital elevation model (DEM) into a landform
#' element: flat, peak, ridge, shoulder, spur, slope, hollow, footslope,
#' valley or pit (or a reduced scheme of 6, 5 or 4 classes). From each cell
#' the terrain is scanned along the eight compass directions up to the search
#' radius; each direction is judged *higher*, *lower* or *level* by comparing
#' its steepest upward and downward line-of-sight angles with the flatness
#' threshold, and the numbers of higher and lower directions give the landform
#' (see [landform_matrix()]).
#'
#' @section Units: With `use_meters = FALSE` (the default), `search`, `skip`
#'   and `dist` are numbers of cells, truncated to whole cells, and a number of
#'   cells is turned into a distance with the cell height (the size along a
#'   column): a search radius of 3 cells of 10 x 30 m reaches 90 m. With
#'   `use_meters = TRUE` they are distances in map units (metres for lon/lat
#'   rasters); the search then covers at most `search / max(cell width, cell
#'   height)` cells in any direction and never goes beyond the distance
#'   `search`. `elevation_threshold` is in elevation units per cell of
#'   distance.
#'
#' @section Geographic coordinates: A `SpatRaster` in longitude/latitude is
#'   classified with distances in metres. The cell size is computed on the
#'   WGS84 ellipsoid, width \eqn{N(\varphi) \cos\varphi \, \Delta\lambda}{N(phi)
#'   cos(phi) dlon} and height \eqn{M(\varphi) \Delta\varphi}{M(phi) dlat},
#'   where \eqn{M} and \eqn{N} are the meridional and prime-vertical radii of
#'   curvature at latitude \eqn{\varphi}{phi} (angles in radians), whatever
#'   the datum of the raster (datums differ far less than 1% in scale). Since the
#'   width of a degree of longitude shrinks towards the poles, the rows are
#'   processed in latitude zones of at most 0.1 degrees, each with the cell
#'   size at its middle latitude. Up to 80 degrees of latitude the width used
#'   for a row then differs from the row's own width by less than 0.5%; a
#'   search window of up to 0.1 degrees of latitude (about 11 km) adds at most
#'   as much again along the diagonals, so distances stay within 1%. The zones
#'   do not depend on the memory budget, so results do not either.
#'
#' @section Large rasters: When the DEM and the outputs do not fit the memory
#'   budget, the raster is read and classified in bands of rows with terra's
#'   block input/output. Each band is read with a halo of `search` cells (plus
#'   one) on both sides, so every cell gets exactly the result that a run on
#'   the whole raster gives; only the band's core rows are written. An
#'   interactive session shows a progress bar; the run can be interrupted
#'   between bands, and then leaves no file behind.
#'
#' @section Tiles under a future plan: When the result goes to a file
#'   (`filename` set) and a [future::plan()] other than the sequential one is
#'   in force, or `tile_rows` is given, or `filename` ends in `.vrt`, the
#'   raster is cut into tiles of `tile_rows` whole rows, each classified as a
#'   future under the current plan: local processes (`multisession`), hosts
#'   over SSH (`cluster`) or jobs of a scheduler such as Slurm
#'   (`future.batchtools`). A worker opens the source file itself (only its
#'   path travels), reads its tile with a halo of `search` cells (plus one
#'   row) above and below, with the cell sizes of the same latitude zones as
#'   a whole run, so the result is bit for bit that of a whole run. It
#'   classifies with [parallelly::availableCores()] threads (the cores the
#'   scheduler gave it; a `multisession` worker counts 1 unless a nested plan
#'   such as `plan(list(tweak(multisession, workers = 4), tweak(multisession,
#'   workers = 3)))` gives it more) and writes the tile's rows to a GeoTIFF
#'   in a hidden work folder beside the target (`.<name>.tiles`), under a
#'   temporary name renamed when complete. The main session copies each
#'   finished tile into the target in row order while the workers go on,
#'   or, for a `.vrt` target, moves the tiles into the folder `<name>_tiles`
#'   beside it, referred to by the `.vrt`; the work folder is then removed.
#'   Progress is reported per finished tile through \pkg{progressr} (see
#'   [progressr::handlers()]).
#'
#'   A run that stops part-way (a worker's error, a lost worker, an
#'   interrupted session) leaves no target file; the error names the tile.
#'   The finished tiles stay in the work folder with a record of the
#'   settings, and a rerun with the same source and settings classifies only
#'   the missing tiles; other settings or another source start afresh.
#'   A raster held in memory is written to a temporary file for the workers
#'   of a plan on this machine; a plan whose workers may run elsewhere needs
#'   a file on a filesystem they share.
#'
#' @param x The DEM: a numeric or integer matrix (row 1 is the northern
#'   edge, column 1 the western edge), a single-layer [terra::SpatRaster], or
#'   the path of a raster file that terra can read. `NA` marks missing
#'   elevations. A multi-layer raster is refused: pass one layer, such as
#'   `x[[1]]`.
#' @param search Search radius: in cells (default 3), or in map units when
#'   `use_meters = TRUE`. At least one cell.
#' @param skip Skip radius, in the same unit as `search`: the cells up to this
#'   distance are ignored by the line-of-sight search (but the adjacent cell
#'   must not be missing). Smaller than `search` in whole cells; default 0.
#' @param flat Flatness threshold in degrees, above 0 and below 90; default 1.
#'   A direction whose line-of-sight angles stay within `flat` of the
#'   horizontal is level.
#' @param dist Flatness distance, in the same unit as `search`: beyond it the
#'   threshold is the angle of a fixed height of `tan(flat) * dist`, so that
#'   distant slopes are not judged flat. 0 (default) switches it off; any
#'   other value must lie between `skip` and `search`.
#' @param comparison How a direction with both a steep upward and a steep
#'   downward angle is judged: `"anglev1"` (default: the larger of the two
#'   angles, level on a tie), `"anglev2"` (as `"anglev1"`, higher on a tie;
#'   a direction crossing only one threshold follows that one) or
#'   `"anglev2_distance"` (as `"anglev2"`, a tie going to the farther of the
#'   two points).
#' @param elevation_threshold Height difference, in elevation units per cell
#'   of distance (at least one cell), that the deciding point of a direction
#'   must exceed for the direction to count as higher or lower; 0 (default)
#'   switches it off.
#' @param forms Number of landform classes: 10 (default), 6, 5 or 4. See
#'   [landform_classes()].
#' @param outputs Which results to return, any of `"forms"` (landform codes,
#'   default), `"ternary"` (code of the pattern of higher/level/lower
#'   directions, the same for patterns that differ only by rotation or
#'   reflection; 0 to 6560), `"positive"` and `"negative"` (number of higher
#'   and of lower directions, 0 to 8). Results come in this order.
#' @param use_meters If `TRUE`, `search`, `skip` and `dist` are distances in
#'   map units (metres for lon/lat rasters) instead of cells.
#' @param cell_size For a matrix `x` only: the cell size in map units, one
#'   number for square cells or `c(width, height)`; default 1. A `SpatRaster`
#'   brings its own.
#' @param filename Output file for a raster `x`, written through
#'   [terra::writeStart()] with a small integer data type (`"INT1U"`, or
#'   `"INT2U"` with the `ternary` output). The file is written under a
#'   temporary name in the same folder and renamed when complete. `""`
#'   (default): in memory, or a temporary file if the result is too large.
#' @param overwrite If `TRUE`, an existing `filename` is replaced. The input
#'   file is never replaced.
#' @param wopt Named list of further write options for terra, as in
#'   [terra::writeRaster()] (e.g. `list(gdal = "COMPRESS=DEFLATE")` or
#'   `datatype`).
#' @param memory_mb Memory budget in megabytes for the DEM, its bands and the
#'   results held in memory. `NULL` (default) takes terra's allowance
#'   (`terraOptions()`: `memfrac` of the free memory, at most `memmax`).
#'   With tiles, the budget of each worker (by default terra's allowance on
#'   its machine, shared by the workers of a plan on this machine).
#' @param tile_rows Rows per tile when the result goes through tiles (see
#'   below). `NULL` (default): four tiles per worker of the plan, at least 64
#'   rows each. Giving it sends a file result through tiles under any plan,
#'   the sequential one included.
#'
#' @return For a matrix `x`, a named list of integer matrices of `x`'s shape,
#'   one per element of `outputs`. For a raster `x`, a [terra::SpatRaster] with
#'   the geometry and coordinate reference system of `x` and one layer per
#'   element of `outputs`, named after it; the `forms` layer is categorical,
#'   with the landform names as categories and the colours of
#'   [landform_classes()]. Cells that cannot be classified are `NA`: missing
#'   elevations and a border of `skip + 1` cells (in whole cells) around the
#'   DEM.
#'
#' @seealso [landform_classes()], [landform_matrix()]
#' @examples
#' # R's volcano, 10 m cells
#' v <- geomorphons(volcano, search = 10, cell_size = 10)
#' table(factor(v$forms, landform_classes()$code, landform_classes()$name))
#'
#' # a GeoTIFF in longitude/latitude, search radius of 2 km
#' library(terra)
#' elev <- rast(system.file("ex/elev.tif", package = "terra"))
#' forms <- geomorphons(elev, search = 2000, use_meters = TRUE)
#' plot(forms)
#' freq(forms)
#' @export
geomorphons <- function(x, search = 3, skip = 0, flat = 1, dist = 0,
                        comparison = c("anglev1", "anglev2", "anglev2_distance"),
                        elevation_threshold = 0, forms = 10, outputs = "forms",
                        use_meters = FALSE, cell_size = 1, filename = "",
                        overwrite = FALSE, wopt = list(), memory_mb = NULL,
                        tile_rows = NULL) {
  comparison <- check_comparison(comparison, eval(formals()$comparison))
  if (!is_number(flat) || flat <= 0 || flat >= 90) {
    fail("`flat` must be a number of degrees above 0 and below 90.")
  }
  if (!is_number(elevation_threshold) || elevation_threshold < 0) {
    fail("`elevation_threshold` must be a number of at least 0 ",
         "(elevation units per cell); 0 switches it off.")
  }
  forms <- check_forms(forms)
  outputs <- check_outputs(outputs)
  outputs <- intersect(c("forms", "ternary", "positive", "negative"), outputs)
  check_flag(use_meters, "use_meters")
  check_flag(overwrite, "overwrite")
  wopt <- check_wopt(wopt)
  memory_mb <- check_memory(memory_mb)
  tile_rows <- check_tile_rows(tile_rows)
  params <- list(search = search, skip = skip, flat = flat, dist = dist,
                 comparison = comparison,
                 elevation_threshold = elevation_threshold, forms = forms,
                 use_meters = use_meters)

  x <- as_dem(x)
  if (is.matrix(x)) {
    size <- check_cell_size(cell_size)
    if (!identical(filename, "")) {
      fail("`filename` applies to raster input; a matrix gives a list of ",
           "matrices. Make a raster with terra::rast() to write a file.")
    }
    check_radii(search, skip, dist, use_meters, size[1], size[2])
    result <- classify_matrix(x, params, outputs, size[1], size[2])
    return(lapply(result, function(m) {
      storage.mode(m) <- "integer"
      dimnames(m) <- dimnames(x)
      m
    }))
  }
  if (!missing(cell_size)) {
    fail("`cell_size` applies to matrices only; a raster brings its own ",
         "cell size.")
  }
  filename <- check_filename(filename, overwrite, terra::sources(x))
  classify_raster(x, params, outputs, filename, wopt, memory_mb, tile_rows)
}

# A matrix or a single-layer SpatRaster from what the user gave as `x`.
as_dem <- function(x) {
  if (is.matrix(x)) {
    if (!is.numeric(x)) {
      fail("`x` must be a numeric or integer matrix, a SpatRaster or a ",
           "raster file name; this matrix is ", typeof(x), ".")
    }
    return(x)
  }
  if (is.character(x) && length(x) == 1 && !is.na(x)) {
    if (!file.exists(x)) fail("`x` names a file that does not exist: ", x, ".")
    x <- tryCatch(terra::rast(x), error = function(e) {
      fail("`x` is not a raster file that terra can read: ",
           conditionMessage(e))
    })
  }
  if (!inherits(x, "SpatRaster")) {
    fail("`x` must be a numeric or integer matrix, a SpatRaster or a ",
         "raster file name.")
  }
  if (terra::nlyr(x) != 1) {
    fail("`x` has ", terra::nlyr(x), " layers; geomorphons() classifies ",
         "one elevation layer: pass one, such as x[[1]].")
  }
  x
}

# The requested outputs of the native routine for one DEM matrix.
classify_matrix <- function(dem, params, outputs, x_res, y_res) {
  p <- params
  result <- native_geomorphons(
    dem, p$search, p$skip, p$flat, p$dist, p$comparison,
    p$elevation_threshold, p$use_meters, x_res, y_res,
    if ("forms" %in% outputs) p$forms else 0L,
    as.integer("ternary" %in% outputs), as.integer("positive" %in% outputs),
    as.integer("negative" %in% outputs), NA_real_
  )
  result[outputs]
}

classify_raster <- function(x, params, outputs, filename, wopt, memory_mb,
                            tile_rows = NULL) {
  nr <- terra::nrow(x)
  nc <- terra::ncol(x)
  zones <- if (isTRUE(terra::is.lonlat(x, perhaps = FALSE, warn = FALSE))) {
    lonlat_zones(x)
  } else {
    single_zone(nr, terra::xres(x), terra::yres(x))
  }
  p <- params
  check_radii(p$search, p$skip, p$dist, p$use_meters, zones$x_res, zones$y_res)
  halo <- vapply(seq_len(nrow(zones)), function(z) {
    radii_in_cells(p$search, p$skip, p$dist, p$use_meters, zones$x_res[z],
                   zones$y_res[z])$search + 1
  }, numeric(1))

  budget <- if (is.null(memory_mb)) terra_memory_bytes() else memory_mb * 1024^2
  result_bytes <- 8 * nr * nc * length(outputs)
  to_file <- filename != ""
  if (!to_file && result_bytes > budget / 2) {
    # too large for memory: a temporary file, as terra's own functions do
    filename <- tempfile("quorvale_", tmpdir = terra::terraOptions(print = FALSE)$tempdir,
                         fileext = ".tif")
  } else if (!to_file) {
    budget <- budget - result_bytes
  }
  core_rows <- core_rows_for(budget, nc, max(halo), length(outputs))
  bands <- plan_bands(zones, core_rows)

  target <- if (filename != "") temporary_target(filename) else ""
  write_args <- utils::modifyList(
    list(datatype = output_datatype(outputs), names = outputs), wopt
  )
  # terra writes a colour table only for single-layer files of bytes; others
  # get it on the returned SpatRaster alone
  colours_in_file <- target == "" ||
    (length(outputs) == 1 && identical(write_args$datatype, "INT1U"))
  tiles <- to_file && use_tiles(filename, tile_rows)
  run <- function(out = NULL) {
    run_tiles(x, zones, halo, p, outputs, filename, write_args$datatype,
              tile_rows, memory_mb, out)
  }
  if (tiles && is_vrt(filename)) {
    return(tiles_to_vrt(run(), filename, outputs, p$forms))
  }
  out <- terra::rast(x, nlyrs = length(outputs))
  names(out) <- outputs
  out <- set_forms_categories(out, outputs, p$forms, colours = colours_in_file)

  if (!tiles) {
    # the workers of tiles open the source themselves
    terra::readStart(x)
    on.exit(terra::readStop(x), add = TRUE)
  }
  if (target != "") {
    on.exit(remove_written(target), add = TRUE)
  }
  withCallingHandlers(
    do.call(terra::writeStart, c(list(out, target, overwrite = FALSE), write_args)),
    warning = function(w) {
      # about the colour table that this file cannot hold
      if (!colours_in_file &&
          grepl("colou?r[ -]?table", conditionMessage(w), ignore.case = TRUE)) {
        invokeRestart("muffleWarning")
      }
    }
  )
  finished <- FALSE
  on.exit(if (!finished) try(terra::writeStop(out), silent = TRUE), add = TRUE,
          after = FALSE)
  if (tiles) tiled <- run(out)
  else run_bands(x, out, zones, bands, halo, p, outputs)
  out <- terra::writeStop(out)
  finished <- TRUE
  if (target == "") return(out)
  finish_file(target, filename)
  if (tiles) unlink(tiled$work, recursive = TRUE)
  out <- terra::rast(filename)
  if (!colours_in_file) out <- set_forms_colours(out, outputs, p$forms)
  out
}
