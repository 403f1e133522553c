/*
 * Gives R the landform lookup data as R objects: the form codes with their names, and the 9 by 9
 * table for a forms_type.
 */
#include "landform_tables.h"
#include "routines.h"

Rcpp::IntegerVector get_forms_grass_enum() {
  Rcpp::IntegerVector codes(forms_grass_count);
  Rcpp::CharacterVector names(forms_grass_count);
  for (int i = 0; i < forms_grass_count; ++i) {
    // Codes count from 0, unlike R's own indices.
    codes[i] = i;
    names[i] = forms_grass_names[i];
  }
  codes.attr("names") = names;
  return codes;
}

Rcpp::NumericMatrix get_forms_matrix_cpp(int forms_type) {
  Rcpp::NumericMatrix matrix(9, 9);
  FormsTable table = forms_table_for(forms_type);
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) matrix(r, c) = table[r][c];
  }
  return matrix;
}
