// The parallel loop over rows, made sound and balanced.
//
// RcppParallel's TinyThread++ loop swallows an exception thrown in a worker
// thread and skips a range whose thread could not be started, yet returns as
// if every row were done. Here each range is run through a guard that records
// the ranges that completed and keeps the first exception. After the loop the
// exception is rethrown on the calling thread; otherwise any range that no
// thread ran is computed on the calling thread. Every row of [begin, end) is
// thus computed exactly once, or the call fails.
//
// The loop starts one thread per slot, and the threads take the rows in
// chunks from a shared counter, each its next chunk when done with the last:
// a thread on a busy core takes fewer chunks instead of holding up the call
// with a fixed share of the rows. Chunks shrink as the rows run out (a
// thread takes its share of the rows left, in whole multiples of the
// smallest chunk): the first ones are long, which keeps the cost of taking
// them and the halo that each chunk reads low, and the last ones short, so
// that the threads finish together instead of waiting for one long chunk.
// The costlier rows near the top and bottom edges go out first.
#ifndef QUORVALE_PARALLEL_ROWS_H
#define QUORVALE_PARALLEL_ROWS_H

#include <RcppParallel/Common.h>
#include <RcppParallel/TinyThread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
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
      failed_.store(true, std::memory_order_relaxed);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }

  // A range has failed: the call will fail, further rows are wasted work.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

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
  std::atomic<bool> failed_{false};
};

// Hands the rows of [begin, end) out in chunks to whichever thread asks
// next, in this order: from the middle row (a multiple of `chunk` rows after
// `begin`) to the end, then from `begin` to the middle. The rows within reach
// of the top and bottom edges, whose marches are cut short and cost more,
// thus go out early, in long chunks, and the last chunks are rows of the
// middle. A chunk has 1 / threads of the rows left, rounded down to a
// multiple of `chunk` rows and at least `chunk`; fewer than `chunk` rows left
// in its part after it go with it (the fast kernel takes a range shorter
// than its batch of rows one cell at a time). Where a chunk begins and how
// long it is depend only on the rows handed out before it, so the chunks are
// the same however the threads interleave. The range that the loop gives a
// call only stands for its thread: each call takes chunks until none is left
// or one has failed.
class RowDispenser : public RcppParallel::Worker {
 public:
  RowDispenser(RowRangeGuard& rows, std::size_t begin, std::size_t end, std::size_t chunk,
               std::size_t threads)
      : rows_(rows),
        begin_(begin),
        end_(std::max(begin, end)),
        chunk_(std::max<std::size_t>(chunk, 1)),
        parts_(std::max<std::size_t>(threads, 1)),
        middle_(begin_ + (end_ - begin_) / 2 / chunk_ * chunk_) {}

  // The rows [first, last) of the chunk that comes after `taken` rows.
  std::pair<std::size_t, std::size_t> chunk_after(std::size_t taken) const {
    const std::size_t count = end_ - begin_;
    const std::size_t first_part = end_ - middle_;
    const std::size_t first = taken < first_part ? middle_ + taken : begin_ + (taken - first_part);
    const std::size_t in_part = taken < first_part ? first_part - taken : count - taken;
    const std::size_t rows = std::max((count - taken) / parts_ / chunk_ * chunk_, chunk_);
    return {first, first + (in_part - std::min(in_part, rows) < chunk_ ? in_part : rows)};
  }

  void operator()(std::size_t, std::size_t) override {
    const std::size_t count = end_ - begin_;
    while (!rows_.failed()) {
      std::size_t taken = taken_.load(std::memory_order_relaxed);
      std::pair<std::size_t, std::size_t> rows;
      do {
        if (taken >= count) return;
        rows = chunk_after(taken);
      } while (!taken_.compare_exchange_weak(taken, taken + (rows.second - rows.first),
                                             std::memory_order_relaxed));
      rows_(rows.first, rows.second);
    }
  }

 private:
  RowRangeGuard& rows_;
  const std::size_t begin_;
  const std::size_t end_;
  const std::size_t chunk_;
  const std::size_t parts_;
  const std::size_t middle_;
  // The rows handed out so far: the counter that every thread writes, on a
  // cache line of its own, apart from the fields above that every thread
  // reads.
  alignas(64) std::atomic<std::size_t> taken_{0};
};

// Runs `worker` over [begin, end) in chunks of at least `chunk` rows (see
// RowDispenser) on `threads` threads, through
// `launch(0, threads, dispenser, 1)`, which starts a thread for each slot of
// [0, threads) and joins them (the TinyThread++ loop in production; tests
// inject launchers that drop slots or run them in turn).
template <typename Launch>
void parallel_rows(std::size_t begin, std::size_t end, RcppParallel::Worker& worker,
                   std::size_t chunk, std::size_t threads, Launch&& launch) {
  RowRangeGuard guard(worker);
  RowDispenser dispenser(guard, begin, end, chunk, std::max<std::size_t>(threads, 1));
  launch(0, std::max<std::size_t>(threads, 1), dispenser, 1);
  guard.finish(begin, end);
}

// Grain size from RCPP_PARALLEL_GRAIN_SIZE (1 when unset, unparsable or not
// positive).
inline std::size_t parallel_grain_size() {
  const int grain = RcppParallel::resolveValue("RCPP_PARALLEL_GRAIN_SIZE", 1, 1);
  return grain > 0 ? static_cast<std::size_t>(grain) : 1u;
}

// Threads as the TinyThread++ loop counts them: RCPP_PARALLEL_NUM_THREADS
// when it is a positive number, else the processors present.
inline std::size_t parallel_thread_count() {
  const unsigned present = std::max(1u, tthread::thread::hardware_concurrency());
  const char* value = std::getenv("RCPP_PARALLEL_NUM_THREADS");
  const int parsed = value != nullptr ? std::atoi(value) : 0;
  return parsed > 0 ? static_cast<std::size_t>(parsed) : present;
}

// The smallest chunk: the rows that the fast kernel marches side by side
// (multiples of it keep chunk edges on batch edges, and on cache lines of
// columns that begin on one); at least the grain size.
inline std::size_t parallel_chunk_rows(std::size_t grain_size) {
  return std::max<std::size_t>(grain_size, 8);
}

#endif
