// parallel_rows over RcppParallel's TinyThread++ backend, with the thread
// count of RCPP_PARALLEL_NUM_THREADS and chunks of at least the grain size of
// RCPP_PARALLEL_GRAIN_SIZE.
#ifndef QUORVALE_TINYTHREAD_ROWS_H
#define QUORVALE_TINYTHREAD_ROWS_H

#include <RcppParallel/TinyThread.h>

#include "parallel_rows.h"

inline void parallel_rows(std::size_t begin, std::size_t end, RcppParallel::Worker& worker,
                          std::size_t chunk, std::size_t threads) {
  parallel_rows(begin, end, worker, chunk, threads,
                [](std::size_t b, std::size_t e, RcppParallel::Worker& w, std::size_t grain) {
                  RcppParallel::ttParallelFor(b, e, w, grain);
                });
}

inline void parallel_rows(std::size_t begin, std::size_t end, RcppParallel::Worker& worker) {
  parallel_rows(begin, end, worker, parallel_chunk_rows(parallel_grain_size()),
                parallel_thread_count());
}

#endif
