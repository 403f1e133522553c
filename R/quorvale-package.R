#' quorvale: landform classification with geomorphons
#'
#' Classifies every cell of a digital elevation model into landform elements
#' (flat, peak, ridge, shoulder, spur, slope, hollow, footslope, valley, pit)
#' with the geomorphon method of Jasiewicz and Stepinski (2013).
#'
#' The computation runs in C++ on several threads; the number of threads is
#' taken from the environment variable `RCPP_PARALLEL_NUM_THREADS` (all cores
#' when unset).
#'
#' @references Jasiewicz, J., Stepinski, T. F. (2013). Geomorphons - a pattern
#'   recognition approach to classification and mapping of landforms.
#'   Geomorphology 182, 147-156. \doi{10.1016/j.geomorph.2012.11.005}
#' @keywords internal
#' @useDynLib quorvale, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom RcppParallel RcppParallelLibs
"_PACKAGE"
