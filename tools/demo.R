# Classifies terra's DEM of Luxembourg (30 arc-second cells in lon/lat) with
# a search radius of 5 km and a flatness threshold of 1 degree; writes the
# landforms as a GeoTIFF and a PNG map into the folder given as the first
# argument and prints the share of each landform.
library(quorvale)

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) > 0) args[1] else "demo-output"
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
tif <- file.path(out_dir, "luxembourg-landforms.tif")
map <- file.path(out_dir, "luxembourg-landforms.png")

dem <- system.file("ex/elev.tif", package = "terra")
forms <- geomorphons(dem, search = 5000, use_meters = TRUE, flat = 1,
                     filename = tif, overwrite = TRUE)

grDevices::png(map, width = 720, height = 560, res = 96, type = "cairo")
terra::plot(forms, main = "Landforms of Luxembourg (search radius 5 km)")
invisible(grDevices::dev.off())

classes <- landform_classes()
counts <- terra::freq(forms)
cells <- counts$count[match(classes$name, counts$value)]
cells[is.na(cells)] <- 0
shares <- data.frame(landform = classes$name, cells = cells,
                     percent = round(100 * cells / sum(cells), 1))
cat("DEM:", dem, "\n")
cat(sprintf("%d x %d cells, %d classified, search 5 km, flat 1 degree\n\n",
            terra::nrow(forms), terra::ncol(forms), sum(cells)))
print(shares, row.names = FALSE)
cat("\nwrote", tif, "and", map, "\n")
