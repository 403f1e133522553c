// parallel_rows over RcppParallel's TinyThread++ backend, with the thread
// count of RCPP_PARALLEL_NUM_THREADS and chunks of at least the grain size of
// RCPP_PARALLEL_GRAIN_SIZE.
#ifndef QUORVALE_TINYTHREAD_ROWS_H
#define QUORVALE_TINYTHREAD_ROWS_H

#include <RcppParallel/TinyThread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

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

// Thrown where the rows of a polled loop stop because `poll` asked for it.
class rows_stopped : public std::runtime_error {
 public:
  rows_stopped() : std::runtime_error("the classification was stopped") {}
};

// parallel_rows with the calling thread left free: it starts `threads`
// threads, calls `poll()` about every `period` until they have all ended, and
// when poll() returns true it sets `stop`: the threads take no further chunk
// and the call throws rows_stopped once they are joined (a worker that also
// watches `stop` may leave its chunk unfinished). poll() runs on the calling
// thread only, so it may call R.
template <typename Poll>
void parallel_rows_polled(std::size_t begin, std::size_t end, RcppParallel::Worker& worker,
                          std::size_t chunk, std::size_t threads, Poll&& poll,
                          std::atomic<bool>& stop,
                          std::chrono::milliseconds period = std::chrono::milliseconds(20)) {
  struct Stoppable : RcppParallel::Worker {
    Stoppable(RcppParallel::Worker& inner, const std::atomic<bool>& stop)
        : inner_(inner), stop_(stop) {}
    void operator()(std::size_t b, std::size_t e) override {
      if (stop_.load(std::memory_order_relaxed)) throw rows_stopped();
      inner_(b, e);
      if (stop_.load(std::memory_order_relaxed)) throw rows_stopped();  // perhaps cut short
    }
    RcppParallel::Worker& inner_;
    const std::atomic<bool>& stop_;
  };
  struct Shared {
    RcppParallel::Worker* dispenser;
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running;
  };
  Stoppable stoppable(worker, stop);
  auto launch = [&](std::size_t, std::size_t slots, RcppParallel::Worker& dispenser, std::size_t) {
    Shared shared;
    shared.dispenser = &dispenser;
    shared.running = slots;
    auto body = [](void* arg) {
      Shared& s = *static_cast<Shared*>(arg);
      (*s.dispenser)(0, 0);  // exceptions stay in the range guard
      std::lock_guard<std::mutex> lock(s.mutex);
      --s.running;
      s.done.notify_all();
    };
    std::vector<std::unique_ptr<tthread::thread>> pool;
    for (std::size_t i = 0; i < slots; ++i) {
      pool.emplace_back(new tthread::thread(body, &shared));
      if (!pool.back()->joinable()) {
        // never started: the range guard computes its rows afterwards
        std::lock_guard<std::mutex> lock(shared.mutex);
        --shared.running;
      }
    }
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(shared.mutex);
        if (shared.done.wait_for(lock, period, [&] { return shared.running == 0; })) break;
      }
      if (!stop.load(std::memory_order_relaxed) && poll()) {
        stop.store(true, std::memory_order_relaxed);
      }
    }
    for (auto& t : pool) {
      if (t->joinable()) t->join();
    }
  };
  parallel_rows(begin, end, stoppable, chunk, threads, launch);
}

#endif
