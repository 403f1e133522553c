# Cell sizes in metres for rasters in geographic coordinates.
#
# A lon/lat cell of dlon by dlat degrees centred at latitude phi measures,
# on the WGS84 ellipsoid (a = 6378137 m, f = 1 / 298.257223563),
#   width  x = N(phi) cos(phi) dlon    N = a / sqrt(1 - e2 sin^2 phi)
#   height y = M(phi) dlat             M = a (1 - e2) / (1 - e2 sin^2 phi)^1.5
# with angles in radians and e2 = f (2 - f). The native routine takes one
# cell size per call, so the rows are cut into latitude zones of at most
# `zone_degrees` of latitude and each zone uses the sizes at its middle
# latitude. The width changes with latitude at the relative rate
# |d ln(N cos phi) / d phi| <= tan(phi) + e2, which is below 5.68 up to 80
# degrees; a row at most 0.05 degrees (0.000873 rad) from the middle of its
# zone thus gets a width within 0.5% of its own. The height changes by less
# than 0.01% over a zone.

wgs84_a <- 6378137
wgs84_f <- 1 / 298.257223563
zone_degrees <- 0.1

lonlat_cell_metres <- function(lat, dlon, dlat) {
  e2 <- wgs84_f * (2 - wgs84_f)
  phi <- lat * pi / 180
  w <- 1 - e2 * sin(phi)^2
  n <- wgs84_a / sqrt(w)
  m <- wgs84_a * (1 - e2) / w^1.5
  list(x_res = n * cos(phi) * dlon * pi / 180, y_res = m * dlat * pi / 180)
}

# Latitude zones of a lon/lat raster: first and last row of each zone and
# the cell size in metres used for its rows.
lonlat_zones <- function(x) {
  nr <- terra::nrow(x)
  res <- terra::res(x)
  rows <- max(1, floor(zone_degrees / res[2] + 1e-9))
  first <- seq(1, nr, by = rows)
  last <- pmin(first + rows - 1, nr)
  top <- terra::ymax(x)
  # latitude of the middle between the centres of the zone's outer rows
  lat <- top - ((first + last) / 2 - 0.5) * res[2]
  size <- lonlat_cell_metres(lat, res[1], res[2])
  data.frame(first = first, last = last, lat = lat,
             x_res = size$x_res, y_res = size$y_res)
}

# One zone for a projected raster or a matrix.
single_zone <- function(nrows, x_res, y_res) {
  data.frame(first = 1, last = max(nrows, 1), lat = NA_real_,
             x_res = x_res, y_res = y_res)
}
