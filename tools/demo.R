# Classifies R's volcano DEM (10 m cells) with a search radius of 10 cells and
# a flatness threshold of 1 degree, and prints the cells in each landform.
library(quorvale)

codes <- .Call(quorvale:::`_quorvale_get_forms_grass_enum`)
cat("Landform codes:\n")
print(codes)
cat("\nLookup matrix, 10 classes (rows: lower directions 0-8, columns: higher 0-8):\n")
print(.Call(quorvale:::`_quorvale_get_forms_matrix_cpp`, 10L))

result <- .Call(quorvale:::`_quorvale_geomorphons_cpp_worker`,
  volcano * 1.0, 10, 0, 1, 0, "anglev1", 0, FALSE, 10, 10,
  10L, 0L, 0L, 0L, NA_real_)

landforms <- c("flat", "peak", "ridge", "shoulder", "spur", "slope", "hollow",
               "footslope", "valley", "pit")
forms <- factor(result$forms, levels = 1:10, labels = landforms)
cat("\nvolcano (", nrow(volcano), " x ", ncol(volcano), " cells, 10 m), search 10 cells, flat 1 degree:\n", sep = "")
counts <- table(forms, useNA = "ifany")
names(counts)[is.na(names(counts))] <- "unclassified"
print(counts)
