// The choice between the two kernels, as a value: the routine runs the fast
// one; the benchmark and the tests run either or both side by side.
#ifndef QUORVALE_KERNEL_CHOICE_H
#define QUORVALE_KERNEL_CHOICE_H

#include <cstddef>

#include "geomorphon_fast.h"
#include "geomorphon_worker.h"
#include "kernel_input.h"
#include "tinythread_rows.h"

enum class KernelChoice { reference, fast };

// Whether the kernel writes every cell of all four outputs (zeros in those
// not asked for); the reference kernel leaves those as they are.
inline bool writes_every_output(KernelChoice kernel) { return kernel == KernelChoice::fast; }

// Classifies every row of `input` with `kernel` on the parallel loop; call it
// on the main thread.
inline void classify_all_rows(const KernelInput& input, KernelChoice kernel) {
  const std::size_t rows = static_cast<std::size_t>(input.nrows);
  if (kernel == KernelChoice::fast) {
    FastGeomorphonWorker worker(input);
    parallel_rows(0, rows, worker);
  } else {
    GeomorphonWorker worker(input);
    parallel_rows(0, rows, worker);
  }
}

#endif
