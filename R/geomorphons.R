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
#'   column): a search radius of 3 cells of 10 x 30 m gives a search
#'   distance of 90 m. With `use_meters = TRUE` they are distances in map
#'   units (metres for lon/lat rasters); the search then covers at most
#'   `search / max(cell width, cell height)` cells in any direction.
#'   `elevation_threshold` is in elevation units per cell of distance.
#'
#'   Along each direction the search examines the steps beyond the skip
#'   radius that lie closer than the search distance: a step at exactly the
#'   search distance is never examined. With cells of 10 x 30 m and a radius
#'   of 3 cells (90 m), the steps at 30 and 60 m are examined to the north
#'   and south, those at 10, 20 and 30 m to the east and west, and two steps
#'   of 31.6 m along each diagonal. A radius of 1 cell thus examines nothing
#'   and every classified cell is flat; a radius of 2 cells examines one step
#'   in each direction, and with `comparison = "anglev1"` one step is always
#'   level, so again every cell is flat. `geomorphons()` warns when the search
#'   examines at most one step in every direction.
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
#'   between bands, and then leaves no file behind. A band's core is never
#'   shorter than its halo: when the budget cannot hold that, it is exceeded,
#'   with a message that says by how much.
#'
#' @section Geometry: The geometry outputs describe the points that the
#'   decisions of a cell's eight directions rest on. For a classified cell
#'   with height z0 and each direction j = 0..7, take the outcome of the
#'   direction as the classification decides it (after the elevation
#'   threshold): +1 rests on the highest angle's step (height difference
#'   dz_j, distance d_j), -1 on the lowest angle's step, 0 on dz_j = 0 at
#'   d_j = the search distance. Among steps of equal angle the nearest one
#'   decides. Let h_j = -dz_j (the cell's height above the point: positive
#'   where the cell stands out). Let u_j be the unit vector of direction j in
#'   map coordinates (x to the east = column steps x cell width, y to the
#'   north = minus row steps x cell height), and the vertex p_j = d_j u_j:
#'   the eight vertices, in direction order, form the geomorphon's polygon.
#'   The directions are ordered north-east first, then counter-clockwise
#'   (north, north-west, west, south-west, south, south-east, east).
#'
#'   \tabular{lll}{
#'   **output** \tab **definition** \tab **unit** \cr
#'   `intensity` \tab mean of h_j over the eight directions \tab height \cr
#'   `exposition` \tab the h_j of largest absolute value (the first in
#'     direction order on a tie), with its sign \tab height \cr
#'   `range` \tab max h_j - min h_j \tab height \cr
#'   `variance` \tab (1/8) sum (h_j - intensity)^2 \tab height^2 \cr
#'   `extend` \tab area of the polygon p_0 ... p_7 (shoelace formula, in this
#'     order) \tab map units^2 \cr
#'   `elongation` \tab sqrt(lambda1 / lambda2), where lambda1 >= lambda2 are
#'     the eigenvalues of the 2 x 2 covariance (1/8) sum (p_j - m)(p_j - m)',
#'     m the mean vertex; NA when lambda2 <= 1e-12 lambda1 \tab ratio >= 1 \cr
#'   `azimuth` \tab direction of the eigenvector of lambda1, degrees clockwise
#'     from north, in [0, 180); NA when lambda1 - lambda2 <= 1e-9 (lambda1 +
#'     lambda2) (no main axis) \tab degrees \cr
#'   `width` \tab max_j (p_j . e2) - min_j (p_j . e2), e2 the unit eigenvector
#'     of lambda2 (the polygon's extent across its main axis); with no main
#'     axis (as for `azimuth`), e2 is north, (0, 1) \tab map units \cr
#'   }
#'
#'   For a lon/lat DEM, map units are the metres that the classification uses
#'   for that band (the cell size of the latitude zone). Unclassified cells
#'   are NA. A ridge running north-south has an azimuth near 0, an elongation
#'   above 1 and a width across the crest; a cone or a pit has an elongation
#'   of 1 and no azimuth. Even a flat DEM has an elongation above 1 when its
#'   cells are not square, since its polygon is then drawn out along the
#'   longer side of the cells' diagonals. The geometry outputs come with one
#'   search radius only.
#'
#' @section Interrupts: The classification can be interrupted at any time;
#'   it stops within a fraction of a second and returns nothing.
#'
#' @section R's settings during a call: R's byte-code JIT compiler is
#'   switched off while `geomorphons()` runs (as by
#'   `compiler::enableJIT(0)`) and its level restored on return, on error and
#'   on interrupt. The raster methods that a call runs would otherwise be
#'   compiled on their first calls in a session, which takes longer than
#'   running them.
#'
#' @section Files: The extension of `filename`, or `wopt$filetype`, chooses
#'   one of the formats that store the codes unchanged:
#'   * GeoTIFF (`.tif`, `.tiff`; `"GTiff"`), Erdas Imagine (`.img`;
#'     `"HFA"`) and ENVI (`.envi`; `"ENVI"`): the file keeps the layer names
#'     and the categories of the `forms` layer;
#'   * R raster (`.grd`; `"RRASTER"`): the file keeps the layer names only;
#'   * netCDF (`.nc`; `"netCDF"`): the file keeps neither.
#'
#'   The returned `SpatRaster` carries the names and categories whatever the
#'   file could store. Other formats are refused before any work, such as
#'   GeoPackage, whose rasters hold colours instead of codes.
#'
#'   The result is written under a short hidden name in the folder of
#'   `filename`, opened again and checked (its dimensions, and its first and
#'   last rows against a separate classification of them), and only then
#'   renamed to `filename`. A write that GDAL reports as failed (such as on a
#'   full disk), or a file that does not read back as written, is an error:
#'   no file of the run is left, and an existing `filename` stays as it was.
#'   Only the files that the driver wrote for the result are moved into
#'   place. When `overwrite = TRUE` replaces a file, its sidecars `.aux.xml`,
#'   `.ovr` and `.msk`, which would describe the old contents, are removed;
#'   no other file is touched. A `filename` that the input reads is refused,
#'   whatever the spelling or link that leads there, and so are the members
#'   of a VRT input.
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
#'   classifies with `threads` threads or, by default, with
#'   [parallelly::availableCores()] threads (the cores the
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
#'   `use_meters = TRUE`. At least one cell. Several distinct radii in
#'   ascending order, such as `c(5, 10, 20, 50)` (at most 16), classify at
#'   every one of them in one pass: every output then comes once per radius
#'   (see *Value*), each exactly what a call with that radius alone gives.
#'   An unsorted or repeated vector is an error.
#' @param skip Skip radius, in the same unit as `search`: the cells up to this
#'   distance are ignored by the line-of-sight search (but the adjacent cell
#'   must not be missing). Smaller than `search` in whole cells; default 0.
#' @param flat Flatness threshold in degrees, above 0 and below 90; default 1.
#'   A direction whose line-of-sight angles stay within `flat` of the
#'   horizontal is level.
#' @param dist Flatness distance, in the same unit as `search`: beyond it the
#'   threshold is the angle of a fixed height of `tan(flat) * dist`, so that
#'   distant slopes are not judged flat. 0 (default) switches it off; any
#'   other value must lie between `skip` and `search` (the smallest radius of
#'   several).
#' @param comparison How a direction with both a steep upward and a steep
#'   downward angle is judged: `"anglev1"` (default: the larger of the two
#'   angles, level on a tie), `"anglev2"` (as `"anglev1"`, higher on a tie;
#'   a direction crossing only one threshold follows that one) or
#'   `"anglev2_distance"` (as `"anglev2"`, a tie going to the farther of the
#'   two points); an unambiguous abbreviation such as `"anglev2_d"` will do.
#'   With `"anglev1"`, a direction along a uniform slope, whose upward and
#'   downward angles are of the same size, is level: a uniform slope of any
#'   steepness comes out flat.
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
#'   and of lower directions, 0 to 8), and the geometry outputs
#'   `"intensity"`, `"exposition"`, `"range"`, `"variance"`, `"extend"`,
#'   `"elongation"`, `"azimuth"` and `"width"` (see *Geometry*); `"all"` for
#'   all twelve. Results come in the order asked when any geometry output is
#'   among them; the first four alone come in the order listed here.
#' @param use_meters If `TRUE`, `search`, `skip` and `dist` are distances in
#'   map units (metres for lon/lat rasters) instead of cells.
#' @param cell_size For a matrix `x` only: the cell size in map units, one
#'   number for square cells or `c(width, height)`; default 1. A `SpatRaster`
#'   brings its own.
#' @param filename Output file for a raster `x`, written through
#'   [terra::writeStart()] with a small integer data type (`"INT1U"`, or
#'   `"INT2U"` with the `ternary` output), or with 32-bit floats (`"FLT4S"`,
#'   which hold the integer codes exactly) when any geometry output is asked
#'   for, in one of the formats listed under *Files*. `""` (default): in memory, or a temporary file if the result is
#'   too large. Not for a matrix `x`.
#' @param overwrite If `TRUE`, an existing `filename` is replaced. No file
#'   that the input reads is ever replaced. Not for a matrix `x`.
#' @param wopt Named list of further write options for terra, as in
#'   [terra::writeRaster()] (e.g. `list(gdal = "COMPRESS=DEFLATE")`,
#'   `datatype`, or `filetype`, one of the drivers under *Files*). Not for a
#'   matrix `x`.
#' @param memory_mb Memory budget in megabytes for the DEM, its bands and the
#'   results held in memory. `NULL` (default) takes terra's allowance
#'   (`terraOptions()`: `memfrac` of the free memory, at most `memmax`). Not
#'   for a matrix `x`, which is classified in memory at once. With tiles, the
#'   budget of each worker (by default terra's allowance on its machine,
#'   shared by the workers of a plan on this machine).
#' @param threads Number of threads of the classification: `NULL` (default)
#'   for all cores, or the value of the environment variable
#'   `RCPP_PARALLEL_NUM_THREADS` when it is set; or a positive whole number,
#'   for this call only. Results do not depend on it. With tiles, the
#'   threads of each worker.
#' @param tile_rows Rows per tile when the result goes through tiles (see
#'   below). `NULL` (default): four tiles per worker of the plan, at least 64
#'   rows each. Giving it sends a file result through tiles under any plan,
#'   the sequential one included.
#'
#' @return For a matrix `x`, a named list of matrices of `x`'s shape, one
#'   per element of `outputs`: integer matrices, and double matrices for the
#'   geometry outputs. For a raster `x`, a [terra::SpatRaster] with
#'   the geometry and coordinate reference system of `x` and one layer per
#'   element of `outputs`, named after it; the `forms` layer is categorical,
#'   with the landform names as categories and the colours of
#'   [landform_classes()]. Cells that cannot be classified are `NA`: missing
#'   elevations and a border of `skip + 1` cells (in whole cells) around the
#'   DEM. With several radii, each output comes once per radius, the radii in
#'   the order of `search` within each output: list elements or layers named
#'   like `forms_5`, `forms_10`, `ternary_5`, `ternary_10`; every `forms`
#'   layer is categorical. Bands of a raster are then read with the halo of
#'   the largest radius.
#'
#' @seealso [landform_classes()], [landform_matrix()]
#' @examples
#' # R's volcano, 10 m cells
#' v <- geomorphons(volcano, search = 10, cell_size = 10)
#' table(factor(v$forms, landform_classes()$code, landform_classes()$name))
#'
#' # how strongly and in what shape: the relief and polygon of each cell
#' shape <- geomorphons(volcano, search = 10, cell_size = 10,
#'                      outputs = c("forms", "intensity", "elongation", "azimuth"))
#' summary(as.vector(shape$elongation))
#'
#' # three scales in one pass
#' scales <- geomorphons(volcano, search = c(3, 10, 30), cell_size = 10)
#' names(scales)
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
                        threads = NULL, tile_rows = NULL) {
  comparison <- check_comparison(comparison, eval(formals()$comparison))
  if (!is_number(flat) || flat <= 0 || flat >= 90) {
    fail("`flat` must be a number of degrees above 0 and below 90.")
  }
  if (flat <= 1e-9) {
    fail("`flat` must be more than 1e-9 degrees; smaller thresholds count ",
         "as 0.")
  }
  if (!is_number(elevation_threshold) || elevation_threshold < 0) {
    fail("`elevation_threshold` must be a number of at least 0 ",
         "(elevation units per cell); 0 switches it off.")
  }
  forms <- check_forms(forms)
  outputs <- check_outputs(outputs)
  if (!any(outputs %in% geometry_outputs)) {
    # the classification outputs alone come in their fixed order
    outputs <- intersect(class_outputs, outputs)
  } else if (length(search) > 1) {
    fail("The geometry outputs (", paste0('"', intersect(outputs, geometry_outputs), '"',
                                         collapse = ", "),
         ") come with one `search` radius: ask for them in a call with one ",
         "radius, or leave them out of `outputs`.")
  }
  check_flag(use_meters, "use_meters")
  check_flag(overwrite, "overwrite")
  wopt <- check_wopt(wopt)
  memory_mb <- check_memory(memory_mb)
  tile_rows <- check_tile_rows(tile_rows)
  threads <- check_threads(threads)
  params <- list(search = search, skip = skip, flat = flat, dist = dist,
                 comparison = comparison,
                 elevation_threshold = elevation_threshold, forms = forms,
                 use_meters = use_meters)
  # terra's methods run their bodies as closures made anew at each call
  # (`.local`), which R's JIT compiles on their first or second call in
  # a session: 0.02 to 0.1 s apiece (that of categories() 0.1 s), many
  # times what running them interpreted costs in a call. They run
  # interpreted here; the JIT level is restored on exit.
  jit <- compiler::enableJIT(0)
  on.exit(compiler::enableJIT(jit), add = TRUE)

  x <- as_dem(x)
  if (is.matrix(x)) {
    size <- check_cell_size(cell_size)
    if (!identical(filename, "")) {
      fail("`filename` applies to raster input; a matrix gives a list of ",
           "matrices. Make a raster with terra::rast() to write a file.")
    }
    given <- c(overwrite = !identical(overwrite, FALSE),
               wopt = length(wopt) > 0, memory_mb = !is.null(memory_mb))
    if (any(given)) {
      fail(paste0("`", names(given)[given], "`", collapse = " and "),
           if (sum(given) > 1) " apply" else " applies", " to raster input, ",
           "which is read and written in bands; a matrix is classified in ",
           "memory at once. Make a raster with terra::rast() for them.")
    }
    check_search_radii(search, skip, dist, use_meters, size[1], size[2])
    warn_few_steps(search[1], skip, use_meters, size[1], size[2])
    result <- classify_matrix(x, params, outputs, size[1], size[2], threads)
    if (!is.null(dimnames(x))) {
      result <- lapply(result, function(m) {
        dimnames(m) <- dimnames(x)
        m
      })
    }
    return(result)
  }
  if (!missing(cell_size)) {
    fail("`cell_size` applies to matrices only; a raster brings its own ",
         "cell size.")
  }
  filename <- check_filename(filename, overwrite, terra::sources(x), wopt)
  classify_raster(x, params, outputs, filename, wopt, memory_mb, threads,
                  tile_rows)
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

# The requested outputs of the native routine for one DEM matrix, as integer
# matrices of its shape; the heights are read in place.
classify_matrix <- function(dem, params, outputs, x_res, y_res, threads) {
  layers <- layer_names(outputs, params$search)
  if (length(dem) == 0) {
    empty <- lapply(layers, function(l) {
      matrix(if (l %in% geometry_outputs) NA_real_ else NA_integer_, nrow(dem), ncol(dem))
    })
    return(stats::setNames(empty, layers))
  }
  if (!is.double(dem)) storage.mode(dem) <- "double"
  p <- params
  result <- native_geomorphons_lean(
    dem, nrow(dem), ncol(dem), FALSE, 1L, nrow(dem), x_res, y_res, p$search,
    p$skip, p$flat, p$dist, p$comparison, p$elevation_threshold, p$use_meters,
    output_selectors(outputs, p$forms), threads
  )
  result <- in_asked_order(result, outputs)
  names(result) <- layers
  result
}

# The names of the results: the outputs, or with several search radii each
# output once per radius, such as forms_5, forms_10, ternary_5, ternary_10.
layer_names <- function(outputs, search) {
  if (length(search) == 1) return(outputs)
  paste0(rep(outputs, each = length(search)), "_", search)
}

classify_raster <- function(x, params, outputs, filename, wopt, memory_mb,
                            threads, tile_rows = NULL) {
  nr <- terra::nrow(x)
  nc <- terra::ncol(x)
  zones <- if (isTRUE(terra::is.lonlat(x, perhaps = FALSE, warn = FALSE))) {
    lonlat_zones(x)
  } else {
    single_zone(nr, terra::xres(x), terra::yres(x))
  }
  p <- params
  check_raster_cells(x, zones)
  check_search_radii(p$search, p$skip, p$dist, p$use_meters, zones$x_res,
                     zones$y_res)
  warn_few_steps(p$search[1], p$skip, p$use_meters, zones$x_res, zones$y_res)
  # the halo of the largest radius
  halo <- rep_len(radii_in_cells(max(p$search), p$skip, p$dist, p$use_meters,
                                 zones$x_res, zones$y_res)$search + 1, nrow(zones))
  layers <- layer_names(outputs, p$search)

  budget <- if (is.null(memory_mb)) terra_memory_bytes() else memory_mb * 1024^2
  result_bytes <- 8 * nr * nc * length(layers)
  to_file <- filename != ""
  if (!to_file && result_bytes > budget / 2) {
    # too large for memory: a temporary file, as terra's own functions do
    filename <- tempfile("quorvale_", tmpdir = terra::terraOptions(print = FALSE)$tempdir,
                         fileext = ".tif")
  } else if (!to_file) {
    budget <- budget - result_bytes
  }
  core_rows <- core_rows_for(budget, nc, max(halo), output_weight(layers), nr)
  bands <- plan_bands(nr, core_rows)
  # a band is read and the last one written while the next is classified
  # when two bands and the heights left to collect fit the budget
  overlap <- getOption("quorvale.overlap_bands",
                       2 * band_bytes(nc, core_rows, max(halo), length(layers),
                                      doubles = TRUE) + overlap_garbage <= budget)

  write_args <- utils::modifyList(
    list(datatype = output_datatype(outputs), names = layers), wopt
  )
  # terra writes a colour table only for single-layer files of bytes; others
  # get it on the returned SpatRaster alone
  colours_in_file <- filename == "" ||
    (length(layers) == 1 && identical(write_args$datatype, "INT1U"))
  tiles <- to_file && use_tiles(filename, tile_rows)
  if (tiles && length(p$search) > 1) {
    fail("Several `search` radii are classified in bands, not in tiles: ",
         "give one radius per call for tiles (`tile_rows`, a .vrt ",
         "`filename` or a parallel future plan).")
  }
  run <- function(out = NULL) {
    run_tiles(x, zones, halo, p, outputs, filename, write_args$datatype,
              tile_rows, memory_mb, threads, out)
  }
  if (tiles && is_vrt(filename)) {
    return(tiles_to_vrt(run(), filename, outputs, p$forms))
  }
  tiled <- NULL
  out <- terra::rast(x, nlyrs = length(layers))
  names(out) <- layers
  out <- set_forms_categories(out, layers, p$forms, colours = colours_in_file)

  # a raster in memory needs no opening, and the tiles write it to a file
  # for their workers
  if (!(tiles && all(terra::inMemory(x)))) {
    terra::readStart(x)
    on.exit(terra::readStop(x), add = TRUE)
  }
  write <- function(target) {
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
    on.exit(if (!finished) try(terra::writeStop(out), silent = TRUE))
    if (tiles) tiled <<- run(out)
    else run_bands(x, out, zones, bands, halo, p, outputs, threads, overlap)
    out <- terra::writeStop(out)
    finished <- TRUE
    out
  }
  if (filename == "") return(write(""))
  edges <- edge_rows(x, zones, halo, p, outputs, threads)
  out <- write_file_safely(filename, write, in_place = !to_file, verify = function(r) {
    # 32-bit floats hold the geometry outputs to 6e-8 of their values
    tolerance <- if (any(outputs %in% geometry_outputs)) 1e-6 else 1.5e-8
    for (e in edges) {
      if (!isTRUE(all.equal(unname(terra::values(r, row = e$row, nrows = e$nrows)),
                            e$values, check.attributes = FALSE,
                            tolerance = tolerance))) {
        return(paste0("rows ", e$row, " to ", e$row + e$nrows - 1,
                      " do not read back as written"))
      }
    }
    ""
  })
  if (tiles) unlink(tiled$work, recursive = TRUE)
  # what the file could not store
  names(out) <- layers
  forms_layers <- which(is_forms_layer(layers))
  if (length(forms_layers) > 0 && !all(terra::is.factor(out)[forms_layers])) {
    out <- set_forms_categories(out, layers, p$forms)
  } else if (length(forms_layers) > 0 &&
             !all(terra::has.colors(out)[forms_layers])) {
    out <- set_forms_colours(out, layers, p$forms)
  }
  out
}

# The results of the first and of the last rows of the raster (as many as
# `rows`, within the first and the last zone), computed on their own to
# check a written file against: a list of the first row, the number of rows
# and a cells x outputs matrix per end.
edge_rows <- function(x, zones, halo, params, outputs, threads, rows = 2) {
  nr <- terra::nrow(x)
  z <- c(1, nrow(zones))
  first <- c(1, max(zones$first[z[2]], nr - rows + 1))
  last <- c(min(zones$last[1], rows), nr)
  lapply(1:2, function(i) {
    top <- max(1, first[i] - halo[z[i]])
    bottom <- min(nr, last[i] + halo[z[i]])
    cells <- (last[i] - first[i] + 1) * terra::ncol(x)
    result <- classify_band(x, top, bottom, first[i], last[i], zones, params,
                            outputs, few_threads(threads, cells, halo[z[i]]))
    list(row = first[i], nrows = last[i] - first[i] + 1,
         values = do.call(cbind, unname(result)))
  })
}

# The threads for a classification of `cells` cells with a halo of `halo`
# rows, such as a file's first and last rows: one per 2^19 steps of the
# march (8 directions of halo - 1 steps; about a millisecond of work), up
# to `threads` (0: all). Starting a thread for less costs more than it
# saves: the two rows at each end of a file took 2 ms on 15 threads and
# less than 1 ms on one.
few_threads <- function(threads, cells, halo) {
  useful <- max(1, floor(cells * 8 * (halo - 1) / 2^19))
  most <- if (threads > 0) threads else RcppParallel::defaultNumThreads()
  as.integer(min(most, useful))
}
