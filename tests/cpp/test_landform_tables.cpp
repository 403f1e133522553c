/*
 * Checks the lookup from a cell's counts of lower and higher directions to a landform class. The
 * parameterized cases go through form_from_counts, including its handling of bad counts and
 * unknown selectors, while the FormsTables tests read the 9 by 9 tables directly, lower count
 * first. Together they tie table contents, class codes and enumerator names to each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "landform_tables.h"

namespace {

// Field order matters, as the cases are filled in by position: {8, 0, 10, G_FL, G_PK} means 8
// lower, 0 higher, ten-class table.
struct CountCase {
  int negative;
  int positive;
  int forms_type;
  FORMS_GRASS default_form;
  FORMS_GRASS expected;
};

class FormFromCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(FormFromCounts, GivesTheTableClass) {
  const CountCase& c = GetParam();
  EXPECT_EQ(form_from_counts(c.negative, c.positive, c.forms_type, c.default_form), c.expected);
}

// Outside the impossible pairs, the default differs from the expected form, so a wrong fall back
// to it fails. The pair 9, 0 also sums above 8 yet must give flat, so the range rule outranks the
// default.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormFromCounts,
    ::testing::Values(
        // all lower: peak in the ten- and five-class tables, ridge in 4 and 6
        CountCase{8, 0, 10, G_FL, G_PK}, CountCase{8, 0, 5, G_FL, G_PK},
        CountCase{8, 0, 4, G_FL, G_RI}, CountCase{8, 0, 6, G_FL, G_RI},
        // all higher: pit only in the ten-class table
        CountCase{0, 8, 10, G_FL, G_PT}, CountCase{0, 8, 4, G_FL, G_VL},
        CountCase{0, 8, 5, G_FL, G_VL}, CountCase{0, 8, 6, G_FL, G_VL},
        // all level
        CountCase{0, 0, 10, G_HL, G_FL}, CountCase{0, 0, 4, G_HL, G_FL},
        CountCase{0, 0, 5, G_HL, G_FL}, CountCase{0, 0, 6, G_HL, G_FL},
        CountCase{2, 1, 10, G_FL, G_SH}, CountCase{4, 4, 10, G_FL, G_SL},
        CountCase{5, 3, 10, G_FL, G_SP}, CountCase{3, 5, 10, G_FL, G_HL},
        // impossible pairs give the default, counts out of range give flat
        CountCase{5, 5, 10, G_HL, G_HL}, CountCase{5, 5, 4, G_HL, G_HL},
        CountCase{9, 0, 10, G_HL, G_FL}, CountCase{0, 9, 6, G_PK, G_FL},
        CountCase{-1, 0, 5, G_HL, G_FL}, CountCase{0, -1, 10, G_HL, G_FL},
        // any selector other than 4, 5, 6 is the ten-class table
        CountCase{0, 8, 0, G_FL, G_PT}, CountCase{0, 8, 7, G_FL, G_PT},
        CountCase{0, 8, -3, G_FL, G_PT}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(FormsTables, ZeroExactlyWhereCountsExceedEight) {
  for (int type : {4, 5, 6, 10}) {
    FormsTable table = forms_table_for(type);
    for (int n = 0; n < 9; ++n) {
      for (int p = 0; p < 9; ++p) {
        if (n + p > 8) {
          EXPECT_EQ(table[n][p], 0) << type << " " << n << " " << p;
        } else {
          // A zero here would be a hole in the table: 4 + 4 is still a possible pair, 5 + 4 is
          // not.
          EXPECT_GE(table[n][p], 1) << type << " " << n << " " << p;
          EXPECT_LE(table[n][p], 10) << type << " " << n << " " << p;
        }
      }
    }
  }
}

TEST(FormsTables, ReducedSchemesUseOnlyTheirClasses) {
  const struct {
    int type;
    std::vector<int> classes;
  } schemes[] = {{4, {1, 3, 6, 9}}, {5, {1, 2, 3, 6, 9}}, {6, {1, 3, 4, 6, 8, 9}},
                 {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  for (const auto& scheme : schemes) {
    std::vector<int> seen;
    FormsTable table = forms_table_for(scheme.type);
    for (int n = 0; n < 9; ++n) {
      // Stopping at n + p = 8 keeps the zero cells out of the set.
      for (int p = 0; n + p <= 8; ++p) seen.push_back(table[n][p]);
    }
    // std::unique drops only adjacent repeats, hence the sort; the expected lists must be
    // ascending too.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, scheme.classes) << scheme.type;
  }
}

TEST(FormsTables, FourAndFiveDifferOnlyInTheAllLowerCell) {
  for (int n = 0; n < 9; ++n) {
    for (int p = 0; p < 9; ++p) {
      if (n == 8 && p == 0) {
        EXPECT_EQ(forms_table_4[n][p], G_RI);
        EXPECT_EQ(forms_table_5[n][p], G_PK);
      } else {
        EXPECT_EQ(forms_table_4[n][p], forms_table_5[n][p]) << n << " " << p;
      }
    }
  }
}

TEST(FormsTables, EnumeratorNamesInCodeOrder) {
  const char* expected[] = {"G_NONE", "G_FL", "G_PK", "G_RI", "G_SH", "G_SP",
                            "G_SL",   "G_HL", "G_FS", "G_VL", "G_PT"};
  // A new form needs its name added to expected at the index equal to its code.
  for (int i = 0; i < forms_grass_count; ++i) EXPECT_STREQ(forms_grass_names[i], expected[i]);
  EXPECT_EQ(G_PT, 10);
}

}  // namespace
