// The parallel loop over rows, made sound.
//
// RcppParallel's TinyThread++ loop swallows an exception thrown in a worker
// thread and skips a range whose thread could not be started, yet returns as
// if every row were done. Here each range is run through a guard that records
// the ranges that completed and keeps the first exception. After the loop the
// exception is rethrown on the calling thread; otherwise any range that no
// thread ran is computed on the calling thread. Every row of [begin, end) is
// thus computed exactly once, or the call fails.
#ifndef QUORVALE_PARALLEL_ROWS_H
#define QUORVALE_PARALLEL_ROWS_H

#include <RcppParallel/Common.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

class RowRangeGuard : public RcppParallel::Worker {
 public:
  explicit RowRangeGuard(RcppParallel::Worker& inner) : inner_(inner) {}

  void operator()(std::size_t begin, std::size_t end) override {
    try {
      inner_(begin, end);
      std::lock_guard<std::mutex> lock(mutex_);
      completed_.emplace_back(begin, end);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }

  // Called on the launching thread once every thread has been joined.
  void finish(std::size_t begin, std::size_t end) {
    if (error_) std::rethrow_exception(error_);
    std::sort(completed_.begin(), completed_.end());
    std::size_t next = begin;
    for (const auto& range : completed_) {
      if (range.first > next) inner_(next, range.first);
      next = std::max(next, range.second);
    }
    if (next < end) inner_(next, end);
  }

 private:
  RcppParallel::Worker& inner_;
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, std::size_t>> completed_;
  std::exception_ptr error_;
};

// Runs `worker` over [begin, end) through `launch(begin, end, guard, grain)`,
// which starts the threads and joins them (the TinyThread++ loop in
// production; tests inject launchers that drop ranges or throw).
template <typename Launch>
void parallel_rows(std::size_t begin, std::size_t end, RcppParallel::Worker& worker,
                   std::size_t grain_size, Launch&& launch) {
  RowRangeGuard guard(worker);
  launch(begin, end, guard, grain_size);
  guard.finish(begin, end);
}

// Grain size from RCPP_PARALLEL_GRAIN_SIZE (1 when unset, unparsable or not
// positive).
inline std::size_t parallel_grain_size() {
  const int grain = RcppParallel::resolveValue("RCPP_PARALLEL_GRAIN_SIZE", 1, 1);
  return grain > 0 ? static_cast<std::size_t>(grain) : 1u;
}

#endif
