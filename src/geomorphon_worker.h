// The reference kernel: a direct reading of the geomorphon method (Jasiewicz
// and Stepinski, 2013), one cell and one direction at a time, as the unit of
// parallel work of one run over the shared row driver.
#ifndef QUORVALE_GEOMORPHON_WORKER_H
#define QUORVALE_GEOMORPHON_WORKER_H

#include <RcppParallel/Common.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel_input.h"

struct GeomorphonWorker : public RcppParallel::Worker, public KernelInput {
  using View = KernelInput::View;

  explicit GeomorphonWorker(const KernelInput& input) : KernelInput(input) {}
  GeomorphonWorker(View dem, View forms_out, View ternary_out, View positive_out,
                   View negative_out, const RunSettings& settings, double x_res,
                   double y_res, double elevation_threshold,
                   const OutputRequest& outputs, double nodata)
      : KernelInput(dem, forms_out, ternary_out, positive_out, negative_out, settings, x_res,
                    y_res, elevation_threshold, outputs, nodata) {}
  ~GeomorphonWorker() override = default;

  // Classifies rows [begin, end): every requested output of those rows gets a
  // result or nodata; nothing else is written.
  void operator()(std::size_t begin, std::size_t end) override;

  // The value (-1, 0 or +1) of direction j from the classified cell (r, c)
  // of height z0.
  int direction_value(std::int64_t r, std::int64_t c, double z0, int j) const;
  // The same, and with `step` the step that the value rests on.
  int direction_step(std::int64_t r, std::int64_t c, double z0, int j, DecidingStep* step) const;
  // The values of direction j at every radius of the run, in one march.
  void direction_values(std::int64_t r, std::int64_t c, double z0, int j, int* value) const;
};

// The reference kernel on rows [begin, end) of `in` into `outputs` (see
// ::IntegerOutputs), geometry outputs included; a non-null `stop` that
// becomes true leaves the rows unfinished.
struct IntegerOutputs;
void reference_rows(const GeomorphonWorker& in, const IntegerOutputs& outputs,
                    std::size_t begin, std::size_t end, const std::atomic<bool>* stop = nullptr);

// The reference kernel at every radius of `in`: radius i of rows [begin, end)
// goes to outputs[i] (see ::IntegerOutputs).
struct IntegerOutputs;
void reference_radius_rows(const GeomorphonWorker& in, const std::vector<IntegerOutputs>& outputs,
                           std::size_t begin, std::size_t end);

#endif
