#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "parallel_rows.h"
#include "tinythread_rows.h"

namespace {

// Counts how often each row is computed; throws on a chosen row.
struct CountingWorker : public RcppParallel::Worker {
  explicit CountingWorker(std::size_t rows, long throw_on = -1)
      : hits(rows), throw_on(throw_on) {}
  void operator()(std::size_t begin, std::size_t end) override {
    for (std::size_t r = begin; r < end; ++r) {
      if (static_cast<long>(r) == throw_on) throw std::runtime_error("row failed");
      ++hits[r];
    }
  }
  std::vector<std::atomic<int>> hits;
  long throw_on;
};

void expect_each_row_once(const CountingWorker& w) {
  for (std::size_t r = 0; r < w.hits.size(); ++r) EXPECT_EQ(w.hits[r].load(), 1) << "row " << r;
}

// Cuts [begin, end) into ranges of `grain` and runs those the filter keeps, in
// turn, as a loop would whose threads for the other ranges failed to start.
auto dropping_launcher(bool (*keep)(std::size_t index)) {
  return [keep](std::size_t begin, std::size_t end, RcppParallel::Worker& w, std::size_t grain) {
    std::size_t index = 0;
    for (std::size_t b = begin; b < end; b += grain, ++index) {
      if (keep(index)) w(b, std::min(end, b + grain));
    }
  };
}

TEST(ParallelRows, TinyThreadLoopComputesEachRowOnce) {
  for (std::size_t rows : {0u, 1u, 7u, 1000u}) {
    CountingWorker w(rows);
    parallel_rows(0, rows, w);
    expect_each_row_once(w);
  }
}

TEST(ParallelRows, RangesWhoseThreadsDidNotStartAreComputed) {
  const struct {
    const char* name;
    bool (*keep)(std::size_t);
  } cases[] = {{"none ran", [](std::size_t) { return false; }},
               {"first dropped", [](std::size_t i) { return i != 0; }},
               {"last dropped", [](std::size_t i) { return i != 9; }},
               {"every other", [](std::size_t i) { return i % 2 == 0; }}};
  for (const auto& c : cases) {
    CountingWorker w(100);
    parallel_rows(0, 100, w, 7, 10, dropping_launcher(c.keep));
    SCOPED_TRACE(c.name);
    expect_each_row_once(w);
  }
}

TEST(ParallelRows, ExceptionInAWorkerThreadReachesTheCaller) {
  CountingWorker w(1000, 517);
  EXPECT_THROW(parallel_rows(0, 1000, w), std::runtime_error);

  CountingWorker injected(100, 55);
  EXPECT_THROW(
      parallel_rows(0, 100, injected, 10, 4, dropping_launcher([](std::size_t) { return true; })),
      std::runtime_error);
}

// Records the ranges that the worker is given.
struct RecordingWorker : public RcppParallel::Worker {
  void operator()(std::size_t begin, std::size_t end) override {
    std::lock_guard<std::mutex> lock(mutex);
    ranges.emplace_back(begin, end);
  }
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

TEST(ParallelRows, RowsGoOutInChunksOfTheChunkSize) {
  const struct {
    std::size_t begin, end, chunk, threads;
  } cases[] = {{0, 100, 32, 8}, {5, 6, 32, 3}, {0, 64, 32, 1}, {3, 1003, 1, 15}, {0, 0, 32, 4}};
  for (const auto& c : cases) {
    RecordingWorker w;
    parallel_rows(c.begin, c.end, w, c.chunk, c.threads);
    std::sort(w.ranges.begin(), w.ranges.end());
    std::size_t next = c.begin;
    for (const auto& range : w.ranges) {
      EXPECT_EQ(range.first, next);
      EXPECT_EQ(range.second, std::min(c.end, range.first + c.chunk));
      next = range.second;
    }
    EXPECT_EQ(next, c.end);
  }
}

TEST(ParallelRows, NoFurtherChunkIsTakenAfterAFailure) {
  // run in turn by one slot: the chunk of row 15 fails, and its later chunks
  // are left to the caller's rethrow instead of being computed
  CountingWorker w(100, 15);
  EXPECT_THROW(parallel_rows(0, 100, w, 10, 1, dropping_launcher([](std::size_t) { return true; })),
               std::runtime_error);
  for (std::size_t r = 20; r < 100; ++r) EXPECT_EQ(w.hits[r].load(), 0) << "row " << r;
}

TEST(ParallelRows, GrainSizeFromEnvironment) {
  ::setenv("RCPP_PARALLEL_GRAIN_SIZE", "25", 1);
  EXPECT_EQ(parallel_grain_size(), 25u);
  ::setenv("RCPP_PARALLEL_GRAIN_SIZE", "x", 1);
  EXPECT_EQ(parallel_grain_size(), 1u);
  ::setenv("RCPP_PARALLEL_GRAIN_SIZE", "-4", 1);
  EXPECT_EQ(parallel_grain_size(), 1u);
  ::unsetenv("RCPP_PARALLEL_GRAIN_SIZE");
  EXPECT_EQ(parallel_grain_size(), 1u);
}

TEST(ParallelRows, PolledLoopComputesEachRowOnceUnlessStopped) {
  for (std::size_t threads : {1u, 3u, 8u}) {
    CountingWorker w(5000);
    int polls = 0;
    std::atomic<bool> stop{false};
    parallel_rows_polled(0, 5000, w, 7, threads, [&] { ++polls; return false; }, stop,
                         std::chrono::milliseconds(1));
    expect_each_row_once(w);
  }
  // a worker failure still reaches the caller
  CountingWorker failing(500, 321);
  std::atomic<bool> stop{false};
  EXPECT_THROW(parallel_rows_polled(0, 500, failing, 7, 4, [] { return false; }, stop),
               std::runtime_error);
}

TEST(ParallelRows, PolledLoopStopsAtTheNextChunk) {
  // rows that take long: the poll asks to stop while the first chunks run
  struct SlowWorker : public RcppParallel::Worker {
    void operator()(std::size_t begin, std::size_t end) override {
      for (std::size_t r = begin; r < end; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rows.fetch_add(1);
      }
    }
    std::atomic<std::size_t> rows{0};
  } w;
  int polls = 0;
  std::atomic<bool> stop{false};
  EXPECT_THROW(parallel_rows_polled(0, 100000, w, 4, 4, [&] { return ++polls >= 2; }, stop,
                                    std::chrono::milliseconds(5)),
               rows_stopped);
  EXPECT_TRUE(stop.load());
  EXPECT_GE(polls, 2);
  EXPECT_LT(w.rows.load(), 1000u);  // each thread finished the chunk it held, no more
  EXPECT_EQ(w.rows.load() % 4, 0u);
}

}  // namespace
