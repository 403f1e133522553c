# Draws the landform map of the README: terra's DEM of Luxembourg (30
# arc-second cells), search radius 5 km. Run from the repository root with
# quorvale installed:  Rscript tools/make_map.R
library(quorvale)
library(terra)

elev <- rast(system.file("ex/elev.tif", package = "terra"))
forms <- geomorphons(elev, search = 5000, use_meters = TRUE)

dir.create("man/figures", recursive = TRUE, showWarnings = FALSE)
png("man/figures/landforms.png", width = 720, height = 560, res = 96,
    type = "cairo")
plot(forms, main = "Landforms of Luxembourg (search radius 5 km)",
     plg = list(cex = 0.9))
invisible(dev.off())
cat("wrote man/figures/landforms.png\n")
