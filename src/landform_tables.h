// Landform codes and the lookup tables that map the number of lower (-1) and
// higher (+1) directions of a cell to a landform class.
#ifndef QUORVALE_LANDFORM_TABLES_H
#define QUORVALE_LANDFORM_TABLES_H

#include <cstdint>

enum FORMS_GRASS : std::int32_t {
  G_NONE = 0,  // table cells that no pattern can reach
  G_FL = 1,    // flat
  G_PK = 2,    // peak
  G_RI = 3,    // ridge
  G_SH = 4,    // shoulder
  G_SP = 5,    // spur
  G_SL = 6,    // slope
  G_HL = 7,    // hollow
  G_FS = 8,    // footslope
  G_VL = 9,    // valley
  G_PT = 10    // pit
};

inline constexpr int forms_grass_count = 11;

// Enumerator names, indexed by code.
inline constexpr const char* forms_grass_names[forms_grass_count] = {
    "G_NONE", "G_FL", "G_PK", "G_RI", "G_SH", "G_SP",
    "G_SL",   "G_HL", "G_FS", "G_VL", "G_PT"};

// Rows: number of -1 directions; columns: number of +1 directions.
// A cell is 0 exactly where the two counts add up to more than 8.
inline constexpr std::int32_t forms_table_10[9][9] = {
    {1, 1, 1, 8, 8, 9, 9, 9, 10},
    {1, 1, 8, 8, 8, 9, 9, 9, 0},
    {1, 4, 6, 6, 7, 7, 9, 0, 0},
    {4, 4, 6, 6, 6, 7, 0, 0, 0},
    {4, 4, 5, 6, 6, 0, 0, 0, 0},
    {3, 3, 5, 5, 0, 0, 0, 0, 0},
    {3, 3, 3, 0, 0, 0, 0, 0, 0},
    {3, 3, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr std::int32_t forms_table_6[9][9] = {
    {1, 1, 1, 8, 8, 9, 9, 9, 9},
    {1, 1, 8, 8, 8, 9, 9, 9, 0},
    {1, 6, 6, 6, 6, 9, 9, 0, 0},
    {4, 4, 6, 6, 6, 6, 0, 0, 0},
    {4, 4, 6, 6, 6, 0, 0, 0, 0},
    {3, 3, 3, 6, 0, 0, 0, 0, 0},
    {3, 3, 3, 0, 0, 0, 0, 0, 0},
    {3, 3, 0, 0, 0, 0, 0, 0, 0},
    {3, 0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr std::int32_t forms_table_5[9][9] = {
    {1, 1, 1, 6, 9, 9, 9, 9, 9},
    {1, 1, 6, 6, 9, 9, 9, 9, 0},
    {1, 6, 6, 6, 6, 9, 9, 0, 0},
    {6, 6, 6, 6, 6, 6, 0, 0, 0},
    {3, 3, 6, 6, 6, 0, 0, 0, 0},
    {3, 3, 3, 6, 0, 0, 0, 0, 0},
    {3, 3, 3, 0, 0, 0, 0, 0, 0},
    {3, 3, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 0, 0, 0, 0, 0, 0}};

// Differs from the five-class table only in the all-lower cell (ridge, not peak).
inline constexpr std::int32_t forms_table_4[9][9] = {
    {1, 1, 1, 6, 9, 9, 9, 9, 9},
    {1, 1, 6, 6, 9, 9, 9, 9, 0},
    {1, 6, 6, 6, 6, 9, 9, 0, 0},
    {6, 6, 6, 6, 6, 6, 0, 0, 0},
    {3, 3, 6, 6, 6, 0, 0, 0, 0},
    {3, 3, 3, 6, 0, 0, 0, 0, 0},
    {3, 3, 3, 0, 0, 0, 0, 0, 0},
    {3, 3, 0, 0, 0, 0, 0, 0, 0},
    {3, 0, 0, 0, 0, 0, 0, 0, 0}};

using FormsTable = const std::int32_t (&)[9][9];

// 4, 5 and 6 select the reduced schemes; any other value the ten-class one.
inline FormsTable forms_table_for(int forms_type) {
  switch (forms_type) {
    case 4: return forms_table_4;
    case 5: return forms_table_5;
    case 6: return forms_table_6;
    default: return forms_table_10;
  }
}

// Counts outside 0..8 give flat; a count pair that eight directions cannot
// produce gives default_form.
inline FORMS_GRASS form_from_counts(int negative_count, int positive_count,
                                    int forms_type, FORMS_GRASS default_form) {
  if (static_cast<std::uint32_t>(negative_count) > 8u ||
      static_cast<std::uint32_t>(positive_count) > 8u) {
    return G_FL;
  }
  const std::int32_t form = forms_table_for(forms_type)[negative_count][positive_count];
  return form != 0 ? static_cast<FORMS_GRASS>(form) : default_form;
}

#endif
