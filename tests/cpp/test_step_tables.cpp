// The per-run tables of the fast kernel: whether the angle thresholds of
// some step differ from those of the plain rule (else the batches skip
// reading them per step). Wrongly plain gives wrong values wherever a
// flatness distance makes the thresholds differ; wrongly not plain only costs
// time, which no other test would see.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_input.h"
#include "run_setup.h"
#include "step_tables.h"

namespace {

TEST(StepTables, AngleThresholdsArePlainExactlyWhereNoStepChangesThem) {
  struct Case {
    const char* what;
    double search, dist, elevation_threshold;
    bool plain;
  };
  const Case cases[] = {
      {"no flatness distance", 10, 0, 0, true},
      {"an elevation threshold alone", 10, 0, 0.05, true},
      {"a flatness distance within the radius", 10, 4, 0, false},
      {"a flatness distance within the radius and an elevation threshold", 10, 4, 0.05, false},
      {"a flatness distance beyond every step", 3, 20, 0, true},
  };
  std::vector<double> cells(16 * 16, 0.0);
  const MatrixView dem(cells.data(), 16, 16);
  OutputRequest outputs;
  outputs.forms_type = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunSettings settings = setup_run(c.search, 0, 1, c.dist, "anglev2_distance", false, 1, 1);
    const KernelInput input(dem, dem, dem, dem, dem, settings, 1, 1, c.elevation_threshold,
                            outputs, std::nan(""));
    const StepTables tables(input);
    EXPECT_EQ(tables.angle_rules_by_step, !c.plain);
  }
}

}  // namespace
