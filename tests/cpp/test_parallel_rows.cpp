#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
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

// The chunks of [begin, end) on `threads` threads, as the worker is given
// them, in order of their rows.
std::vector<std::size_t> chunk_sizes(std::size_t begin, std::size_t end, std::size_t chunk,
                                     std::size_t threads) {
  RecordingWorker w;
  parallel_rows(begin, end, w, chunk, threads);
  std::sort(w.ranges.begin(), w.ranges.end());
  std::vector<std::size_t> sizes;
  std::size_t next = begin;
  for (const auto& range : w.ranges) {
    EXPECT_EQ(range.first, next);
    sizes.push_back(range.second - range.first);
    next = range.second;
  }
  EXPECT_EQ(next, end);
  return sizes;
}

TEST(ParallelRows, ChunksShrinkAsTheRowsRunOut) {
  using sizes = std::vector<std::size_t>;
  const struct {
    std::size_t begin, end, chunk, threads;
    sizes want;
  } cases[] = {
      // of the rows left, a quarter on 2 threads, in multiples of 8 rows, at
      // least 8; fewer than 8 left over go with the last
      {0, 100, 8, 2, {24, 16, 8, 8, 8, 8, 8, 8, 12}},
      {5, 105, 8, 2, {24, 16, 8, 8, 8, 8, 8, 8, 12}},  // the same from any first row
      {0, 23, 8, 1, {8, 15}},
      {0, 64, 32, 1, {32, 32}},
      {0, 1000, 100, 1, {500, 200, 100, 100, 100}},
      {5, 6, 32, 3, {1}},
      {0, 0, 32, 4, {}},
      {0, 10, 1, 8, sizes(10, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end << " chunk " << c.chunk
                                    << " threads " << c.threads);
    EXPECT_EQ(chunk_sizes(c.begin, c.end, c.chunk, c.threads), c.want);
  }
  // a long run on many threads: long chunks first, then ever shorter ones,
  // each a multiple of the smallest, the last few of the smallest size and
  // the last one with what is left
  const sizes many = chunk_sizes(3, 4099, 8, 15);
  ASSERT_GE(many.size(), 30u);
  EXPECT_EQ(many.front(), 4096u / 30 / 8 * 8);
  for (std::size_t i = 0; i + 2 < many.size(); ++i) {
    EXPECT_EQ(many[i] % 8, 0u) << i;
    EXPECT_GE(many[i], many[i + 1]) << i;
  }
  EXPECT_EQ(many[many.size() - 2], 8u);
  EXPECT_GE(many.back(), 8u);
  EXPECT_LT(many.back(), 16u);
}

TEST(ParallelRows, NoFurtherChunkIsTakenAfterAFailure) {
  // slots run in turn, the first takes chunks of 10 rows (100 rows on 8
  // threads): the chunk of row 15 fails, and its later chunks are left to
  // the caller's rethrow instead of being computed
  CountingWorker w(100, 15);
  EXPECT_THROW(parallel_rows(0, 100, w, 10, 8, dropping_launcher([](std::size_t) { return true; })),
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

}  // namespace
