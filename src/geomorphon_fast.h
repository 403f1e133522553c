// The fast kernel: the reference kernel's decisions, bit for bit, taken with
// less work (src/README.md tells how). It builds its per-run tables from the
// kernel input and classifies rows over the shared row driver.
//
// Unlike the reference kernel it writes every cell of the rows it is given in
// all four outputs: the result or nodata in the requested ones, zeros in the
// others. The outputs therefore need no filling before the parallel loop.
// With integer outputs it writes the requested ones only, and only in the
// columns given.
#ifndef QUORVALE_GEOMORPHON_FAST_H
#define QUORVALE_GEOMORPHON_FAST_H

#include <RcppParallel/Common.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "kernel_input.h"
#include "lane_paths.h"
#include "output_writer.h"
#include "row_driver.h"
#include "step_tables.h"

class FastGeomorphonWorker : public RcppParallel::Worker {
 public:
  // Fills the canonical code table when the ternary code is asked for (call
  // it on the main thread); `input`'s views must outlive this object.
  // The width of its batched march is active_lane_path() at construction.
  explicit FastGeomorphonWorker(const KernelInput& input);

  // Integer outputs of a range of columns (see ::IntegerOutputs).
  using IntegerOutputs = ::IntegerOutputs;
  FastGeomorphonWorker(const KernelInput& input, const IntegerOutputs& outputs);
  // At every radius of `input` (KernelInput::set_radii) in one march per cell
  // and direction: radius i goes to per_radius[i], all of the same columns.
  FastGeomorphonWorker(const KernelInput& input, const std::vector<IntegerOutputs>& per_radius);

  // When `stop` becomes true the worker leaves its rows unfinished, at the
  // next column.
  void stop_on(const std::atomic<bool>* stop) { columns_.stop = stop; }
  ~FastGeomorphonWorker() override = default;

  void operator()(std::size_t begin, std::size_t end) override;

 private:
  KernelInput in_;
  StepTables tables_;
  OutputWriter out_;
  ColumnRange columns_;
  std::vector<OutputWriter> radius_out_;  // one per radius, with several
  LanePath lanes_;  // the width of the batched march, chosen at construction
};

#endif
