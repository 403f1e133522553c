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

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// The chunks of [begin, end) for `threads` threads in the order they are
// taken (the slots run in turn, so the first takes them all), after checking
// that they cover every row once.
Ranges chunks_taken(std::size_t begin, std::size_t end, std::size_t chunk, std::size_t threads) {
  RecordingWorker w;
  parallel_rows(begin, end, w, chunk, threads, dropping_launcher([](std::size_t) { return true; }));
  Ranges sorted = w.ranges;
  std::sort(sorted.begin(), sorted.end());
  std::size_t next = begin;
  for (const auto& range : sorted) {
    EXPECT_EQ(range.first, next);
    EXPECT_LT(range.first, range.second);
    next = range.second;
  }
  EXPECT_EQ(next, end);
  return w.ranges;
}

TEST(ParallelRows, ChunksGoFromTheMiddleDownThenFromTheTopAndShrink) {
  const struct {
    std::size_t begin, end, chunk, threads;
    Ranges want;
  } cases[] = {
      // middle row 48; of the rows left, a half on 2 threads, in multiples
      // of 8 rows, at least 8; fewer than 8 left in a part go with the last
      {0, 100, 8, 2, {{48, 100}, {0, 24}, {24, 32}, {32, 40}, {40, 48}}},
      {5, 105, 8, 2, {{53, 105}, {5, 29}, {29, 37}, {37, 45}, {45, 53}}},
      {0, 1000, 8, 4, {{496, 744}, {744, 928}, {928, 1000}, {0, 120}, {120, 208}, {208, 280},
                       {280, 328}, {328, 368}, {368, 400}, {400, 424}, {424, 440}, {440, 448},
                       {448, 456}, {456, 464}, {464, 472}, {472, 480}, {480, 488}, {488, 496}}},
      {0, 23, 8, 1, {{8, 23}, {0, 8}}},
      {0, 64, 32, 1, {{32, 64}, {0, 32}}},
      {0, 1000, 100, 1, {{500, 1000}, {0, 500}}},
      {0, 10, 1, 8,
       {{5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {5, 6, 32, 3, {{5, 6}}},
      {0, 0, 32, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end << " chunk " << c.chunk
                                    << " threads " << c.threads);
    EXPECT_EQ(chunks_taken(c.begin, c.end, c.chunk, c.threads), c.want);
  }
}

TEST(ParallelRows, ChunksOfALongRunOnManyThreads) {
  // long chunks first, then ever shorter ones, each a multiple of the
  // smallest but the last of each part; the last few of the smallest size,
  // in the middle rows
  const Ranges taken = chunks_taken(3, 4099, 8, 15);
  ASSERT_GE(taken.size(), 30u);
  const std::size_t middle = 3 + 2048;
  EXPECT_EQ(taken.front(), std::make_pair(middle, middle + 4096 / 15 / 8 * 8));
  EXPECT_EQ(taken.back().second, middle);
  EXPECT_GE(taken.back().second - taken.back().first, 8u);
  EXPECT_LT(taken.back().second - taken.back().first, 16u);
  EXPECT_EQ(taken[taken.size() - 2].second - taken[taken.size() - 2].first, 8u);
  std::size_t longest = taken.front().second - taken.front().first;
  for (const auto& range : taken) {
    const std::size_t rows = range.second - range.first;
    if (range.second != 4099 && range.second != middle) {
      EXPECT_EQ(rows % 8, 0u) << range.first;
    }
    if (range.second != 4099) {  // the rows left over at the end
      EXPECT_LE(rows, longest) << range.first;
      longest = rows;
    }
  }
}

TEST(ParallelRows, ChunksAreTheSameOnConcurrentThreads) {
  RecordingWorker w;
  parallel_rows(0, 3001, w, 8, 6);
  std::sort(w.ranges.begin(), w.ranges.end());
  Ranges in_turn = chunks_taken(0, 3001, 8, 6);
  std::sort(in_turn.begin(), in_turn.end());
  EXPECT_EQ(w.ranges, in_turn);
}

TEST(ParallelRows, NoFurtherChunkIsTakenAfterAFailure) {
  // slots run in turn, the first takes chunks of 10 rows (100 rows on 8
  // threads) from row 50 down: the chunk of row 65 fails, and the later
  // chunks (rows 70 to 99, then 0 to 49) are left to the caller's rethrow
  // instead of being computed
  CountingWorker w(100, 65);
  EXPECT_THROW(parallel_rows(0, 100, w, 10, 8, dropping_launcher([](std::size_t) { return true; })),
               std::runtime_error);
  for (std::size_t r = 50; r < 65; ++r) EXPECT_EQ(w.hits[r].load(), 1) << "row " << r;
  for (std::size_t r = 70; r < 100; ++r) EXPECT_EQ(w.hits[r].load(), 0) << "row " << r;
  for (std::size_t r = 0; r < 50; ++r) EXPECT_EQ(w.hits[r].load(), 0) << "row " << r;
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

TEST(ParallelRows, PolledLoopStopsWhenThePollSaysSo) {
  // rows that take long, in a worker that watches the flag as the kernel
  // does: the poll asks to stop while the first chunks run
  std::atomic<bool> stop{false};
  struct SlowWorker : public RcppParallel::Worker {
    explicit SlowWorker(const std::atomic<bool>& s) : stop(s) {}
    void operator()(std::size_t begin, std::size_t end) override {
      for (std::size_t r = begin; r < end && !stop.load(); ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rows.fetch_add(1);
      }
    }
    const std::atomic<bool>& stop;
    std::atomic<std::size_t> rows{0};
  } w(stop);
  int polls = 0;
  EXPECT_THROW(parallel_rows_polled(0, 100000, w, 4, 4, [&] { return ++polls >= 2; }, stop,
                                    std::chrono::milliseconds(5)),
               rows_stopped);
  EXPECT_GE(polls, 2);
  EXPECT_TRUE(stop.load());
  EXPECT_LT(w.rows.load(), 1000u);
}

}  // namespace
