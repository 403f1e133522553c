// parallel_rows over RcppParallel's TinyThread++ backend, with the thread
// count of RCPP_PARALLEL_NUM_THREADS and the grain size of
// RCPP_PARALLEL_GRAIN_SIZE.
#ifndef QUORVALE_TINYTHREAD_ROWS_H
#define QUORVALE_TINYTHREAD_ROWS_H

#include <RcppParallel/TinyThread.h>

#include "parallel_rows.h"

inline void parallel_rows(std::size_t begin, std::size_t end, RcppParallel::Worker& worker) {
  parallel_rows(begin, end, worker, parallel_grain_size(),
                [](std::size_t b, std::size_t e, RcppParallel::Worker& w, std::size_t grain) {
                  RcppParallel::ttParallelFor(b, e, w, grain);
                });
}

#endif
