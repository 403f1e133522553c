// Benchmark harness of the kernels, on the R-free core.
//
//   kernel_bench dem N FILE     writes the synthetic N x N DEM as raw doubles
//   kernel_bench kernels        reference vs fast kernel, single thread
//   kernel_bench threads FILE N SEARCH ROUNDS
//                               speed-up of the warm computation on threads
//                               beside that of fixed work on registers only,
//                               a write floor of the outputs, the forms alone,
//                               and one traced call at 8 threads
//   kernel_bench chunks FILE N SEARCH ROUNDS
//                               the cost per row of the same rows in chunks
//                               of 8 to 1024 rows, one thread
//   kernel_bench once N SEARCH VARIANT
//                               the fast kernel once on the whole N x N DEM;
//                               under callgrind only that call is counted:
//     valgrind --tool=callgrind --collect-atstart=no kernel_bench once 512 10 v1
//   kernel_bench warm N SEARCH VARIANT REPS
//                               the same REPS times on outputs already
//                               touched, one thread: the median ns per cell
//   kernel_bench radii N SEARCHES VARIANT
//                               the same with integer forms only, as
//                               geomorphons() makes them, at the radii of
//                               SEARCHES ("30", or ascending as "3,10,30")
//                               in one march per direction
//   kernel_bench radii-rounds N ROUNDS VARIANT SEARCHES [SEARCHES ...]
//                               the same for each SEARCHES in one process,
//                               their calls interleaved for ROUNDS rounds:
//                               median and least ns per cell, and their
//                               ratios to the first SEARCHES's; on one thread,
//                               or on KERNEL_BENCH_THREADS threads
//   kernel_bench geometry N SEARCH VARIANT OUTPUTS
//                               the same at one radius with integer forms and
//                               the geometry outputs of OUTPUTS ("none",
//                               "intensity", "all" or a comma-separated list of
//                               their names) as doubles, as geomorphons()
//                               makes them, with a digest of every output
//
// The reference kernel at large radii takes seconds per million cells, so it
// is timed on a band of rows in the middle of each DEM (all columns), sized to
// keep its run near a tenth of a second; the fast kernel on a band of 256 rows
// around it (the same rows and more), and on the whole DEM for two variants.
// Costs are compared per cell; the fast results of the reference's rows are
// checked bit for bit against the reference's.
//
// KERNEL_BENCH_DEM=integers rounds the synthetic heights to whole metres, as
// many DEMs store them; KERNEL_BENCH_DEM=plane makes an inclined plane
// instead. On both, |highest| and |lowest| tie in most directions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "geomorphon_fast.h"
#include "geomorphon_worker.h"
#include "huge_pages.h"
#include "kernel_input.h"
#include "run_setup.h"
#include "ternary_codes.h"
#include "tinythread_rows.h"

namespace {

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The start of an outputs digest, to compare builds by.
constexpr std::uint64_t digest_start = 0xcbf29ce484222325ull;

// `digest` with the bits of the doubles [first, last) mixed in.
std::uint64_t mix_doubles(std::uint64_t digest, const double* first, const double* last) {
  for (; first != last; ++first) {
    std::uint64_t bits;
    std::memcpy(&bits, first, sizeof bits);
    digest = mix(digest ^ bits);
  }
  return digest;
}

// `digest` with the integers of `values` mixed in.
std::uint64_t mix_ints(std::uint64_t digest, const std::vector<int>& values) {
  for (int v : values) digest = mix(digest ^ static_cast<std::uint32_t>(v));
  return digest;
}

// Lattice value in [-1, 1) for octave o at integer point (i, j).
double lattice(int o, std::int64_t i, std::int64_t j) {
  const std::uint64_t h = mix(static_cast<std::uint64_t>(o) * 0x9e3779b97f4a7c15ull ^
                              mix(static_cast<std::uint64_t>(i) * 0x632be59bd9b4e019ull ^
                                  static_cast<std::uint64_t>(j)));
  return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
}

// Fractal (fBm) value noise: octaves of smoothly interpolated lattice values,
// wavelengths from n / 4 down to 2 cells, amplitude proportional to
// wavelength^0.9, heights in metres for 10 m cells (a few hundred metres of
// relief, slopes of a few to tens of degrees).
std::vector<double> fractal_dem(int n) {
  std::vector<double> z(static_cast<std::size_t>(n) * n, 0.0);
  int octave = 0;
  for (double wave = n / 4.0; wave >= 2.0; wave /= 2.0, ++octave) {
    const double amplitude = 1.2 * std::pow(wave, 0.9);
    for (int c = 0; c < n; ++c) {
      const double x = c / wave;
      const std::int64_t i = static_cast<std::int64_t>(std::floor(x));
      const double fx = x - i, sx = fx * fx * (3 - 2 * fx);
      for (int r = 0; r < n; ++r) {
        const double y = r / wave;
        const std::int64_t j = static_cast<std::int64_t>(std::floor(y));
        const double fy = y - j, sy = fy * fy * (3 - 2 * fy);
        const double a = lattice(octave, i, j), b = lattice(octave, i + 1, j);
        const double c0 = lattice(octave, i, j + 1), d = lattice(octave, i + 1, j + 1);
        const double top = a + (b - a) * sx, bottom = c0 + (d - c0) * sx;
        z[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * n] +=
            amplitude * (top + (bottom - top) * sy);
      }
    }
  }
  return z;
}

// The DEM of the benchmarks: fractal_dem, or as KERNEL_BENCH_DEM asks (see
// the head of this file).
std::vector<double> bench_dem(int n) {
  const char* kind = std::getenv("KERNEL_BENCH_DEM");
  const std::string asked = kind != nullptr ? kind : "";
  if (asked == "plane") {
    std::vector<double> z(static_cast<std::size_t>(n) * n);
    for (int c = 0; c < n; ++c) {
      for (int r = 0; r < n; ++r) {
        z[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * n] = 0.3 * r + 0.2 * c;
      }
    }
    return z;
  }
  std::vector<double> z = fractal_dem(n);
  if (asked == "integers") {
    for (double& h : z) h = std::round(h);
  } else if (!asked.empty()) {
    std::fprintf(stderr, "KERNEL_BENCH_DEM is \"integers\" or \"plane\" (or unset)\n");
    std::exit(2);
  }
  return z;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One call of a worker on all n rows, the only code that callgrind counts
// when started with --collect-atstart=no; its wall time in seconds.
template <typename Worker>
double counted_call(Worker& worker, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  CALLGRIND_TOGGLE_COLLECT;
  worker(0, static_cast<std::size_t>(n));
  CALLGRIND_TOGGLE_COLLECT;
  return seconds_since(t0);
}

struct Variant {
  const char* name;
  double dist;  // cells
  const char* mode;
  double elevation;
};

const Variant variants[] = {
    {"v1", 0, "anglev1", 0},           {"v1+et", 0, "anglev1", 0.05},
    {"v1+dist", 0.5, "anglev1", 0},    {"v1+dist+et", 0.5, "anglev1", 0.05},
    {"v2d", 0, "anglev2_distance", 0}, {"v2d+et", 0, "anglev2_distance", 0.05},
    {"v2d+dist", 0.5, "anglev2_distance", 0}, {"v2d+dist+et", 0.5, "anglev2_distance", 0.05},
    {"v2", 0, "anglev2", 0},           {"v2+et", 0, "anglev2", 0.05},
};

struct Run {
  std::vector<double>& dem;
  int n;
  std::unique_ptr<double[]> out[4];
  RunSettings settings;
  double elevation;
  double res = 10.0;

  Run(std::vector<double>& z, int size, int search, const Variant& v)
      : dem(z), n(size), elevation(v.elevation) {
    // one cache line more, for outputs that begin on a line, as R's large
    // vectors do when they are freshly mapped; with the package's hint for
    // huge pages before their first touch
    for (auto& o : out) {
      o.reset(new double[dem.size() + 8]);
      advise_huge_pages(o.get(), (dem.size() + 8) * sizeof(double));
      std::fill(o.get(), o.get() + dem.size() + 8, 0.0);
    }
    // dist as a fraction of the search radius, in cells
    settings = setup_run(search, 0, 1.0, v.dist * search, v.mode, false, res, res);
  }
  MatrixView view(double* v) {
    return MatrixView(v, static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
  // the cells of output o
  double* cells(int o) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(out[o].get());
    return out[o].get() + (64 - at % 64) % 64 / sizeof(double);
  }
  KernelInput input() {
    return KernelInput(view(dem.data()), view(cells(0)), view(cells(1)), view(cells(2)),
                       view(cells(3)), settings, res, res, elevation, OutputRequest{10, 1, 1, 1},
                       std::numeric_limits<double>::quiet_NaN());
  }
  // the forms alone, one integer output, as the lean routine makes them
  KernelInput forms_input() {
    const MatrixView none(nullptr, 0, 0);
    return KernelInput(view(dem.data()), none, none, none, none, settings, res, res, elevation,
                       OutputRequest{10, 0, 0, 0}, std::numeric_limits<double>::quiet_NaN());
  }
};

// Mean seconds of `f` over at least `min_seconds` (and at least one call).
template <typename F>
double time_of(F&& f, double min_seconds) {
  int calls = 0;
  const auto t0 = std::chrono::steady_clock::now();
  do {
    f();
    ++calls;
  } while (seconds_since(t0) < min_seconds);
  return seconds_since(t0) / calls;
}

int kernels() {
  generate_ternary_codes();
  std::printf("C++ kernels, single thread, all four outputs, 10 m cells, flat 1 degree.\n");
  std::printf("ref on 'band cells' in the middle rows, fast on 256 rows around them (per cell);\n");
  std::printf("'whole' = fast kernel on every row.\n");
  std::printf("dist = half the search radius, et = elevation threshold 0.05.\n\n");
  std::printf("%-6s %6s %-12s %10s %12s %12s %9s %12s %14s\n", "size", "search", "variant",
              "band cells", "ref ns/cell", "fast ns/cell", "ratio", "whole ns/cell",
              "whole cells/s");
  for (int n : {512, 2048, 4096}) {
    std::vector<double> dem = bench_dem(n);
    for (int search : {3, 10, 30}) {
      // about 2.5e6 reference steps in the band
      const double steps = 5.0 * search;  // per cell, roughly
      // whole blocks of 8 rows, as the fast kernel marches them
      const int band = std::min(n, std::max(16, static_cast<int>(2.0e5 / steps / n * 16) / 8 * 8));
      const std::size_t b = static_cast<std::size_t>((n - band) / 2), e = b + band;
      // the fast kernel on a wider band around it (blocks of rows amortise
      // their set-up as in a whole run)
      const int fast_band = std::min(n, std::max(band, 256));
      const std::size_t fb = static_cast<std::size_t>((n - fast_band) / 2), fe = fb + fast_band;
      for (const Variant& v : variants) {
        Run run(dem, n, search, v);
        GeomorphonWorker ref(run.input());
        const double t_ref = time_of([&] { ref(b, e); }, 0.05);
        std::vector<double> want[4];
        for (int o = 0; o < 4; ++o) want[o].assign(run.cells(o), run.cells(o) + dem.size());
        FastGeomorphonWorker fast(run.input());
        const double t_fast_band = time_of([&] { fast(fb, fe); }, 0.1);
        for (int o = 0; o < 4; ++o) {
          for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
            const std::size_t at = b + c * static_cast<std::size_t>(n);
            if (std::memcmp(want[o].data() + at, run.cells(o) + at, band * sizeof(double))) {
              std::fprintf(stderr, "fast and reference kernels differ\n");
              return 1;
            }
          }
        }
        const double cells = static_cast<double>(band) * n;
        const double fast_cells = static_cast<double>(fe - fb) * n;
        const double ref_ns = 1e9 * t_ref / cells, fast_ns = 1e9 * t_fast_band / fast_cells;
        std::printf("%4d^2 %6d %-12s %10.0f %12.1f %12.1f %8.1fx", n, search, v.name, cells, ref_ns,
                    fast_ns, ref_ns / fast_ns);
        if (&v == &variants[0] || &v == &variants[7]) {
          const double t_whole = time_of([&] { fast(0, static_cast<std::size_t>(n)); }, 0.0);
          const double all = static_cast<double>(n) * n;
          std::printf(" %12.1f %14.3g\n", 1e9 * t_whole / all, all / t_whole);
        } else {
          std::printf("\n");
        }
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

// Fixed work on registers only, the same total split evenly among the slots
// of the loop: how far the processors themselves scale.
volatile double fixed_work_sink;

struct FixedWork : public RcppParallel::Worker {
  long steps_per_slot;
  explicit FixedWork(long steps) : steps_per_slot(steps) {}
  void operator()(std::size_t begin, std::size_t end) override {
    for (std::size_t slot = begin; slot < end; ++slot) {
      double x = 1.0, y = 2.0, z = 3.0, w = 4.0;
      for (long i = 0; i < steps_per_slot; ++i) {
        x = x * 1.0000001 + 1e-9;
        y = y * 0.9999999 + 1e-9;
        z = z * 1.0000002 - 1e-9;
        w = w * 0.9999998 + 2e-9;
      }
      fixed_work_sink = x + y + z + w;
    }
  }
};

// The same on the full vector units: twelve independent chains of products
// and sums of four doubles, as many as the units can take each cycle, where
// FixedWork's four chains of dependent scalar steps mostly wait. Cores that
// share their units (siblings of one physical core on the host) show here.
using f64x4 = double __attribute__((vector_size(32)));
volatile double full_units_factor = 0.9999999;

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2")))
#endif
double full_units(long steps) {
  // read from memory that may change, so that calls are not merged
  const double factor = full_units_factor;
  const f64x4 m = {factor, factor, factor, factor};
  const f64x4 e = {1e-9, 1e-9, 1e-9, 1e-9};
  f64x4 a0 = m + 1, a1 = m + 2, a2 = m + 3, a3 = m + 4, a4 = m + 5, a5 = m + 6;
  f64x4 b0 = e + 1, b1 = e + 2, b2 = e + 3, b3 = e + 4, b4 = e + 5, b5 = e + 6;
  for (long s = 0; s < steps; ++s) {
    a0 *= m, a1 *= m, a2 *= m, a3 *= m, a4 *= m, a5 *= m;
    b0 += e, b1 += e, b2 += e, b3 += e, b4 += e, b5 += e;
  }
  const f64x4 sum = a0 + a1 + a2 + a3 + a4 + a5 + b0 + b1 + b2 + b3 + b4 + b5;
  return sum[0] + sum[1] + sum[2] + sum[3];
}

struct FullUnitsWork : public RcppParallel::Worker {
  long steps_per_slot;
  explicit FullUnitsWork(long steps) : steps_per_slot(steps) {}
  void operator()(std::size_t begin, std::size_t end) override {
    for (std::size_t slot = begin; slot < end; ++slot) fixed_work_sink = full_units(steps_per_slot);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double load_average() {
  double load = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// One pass over rows that reads each height once and writes it to each of
// the four outputs once: the memory traffic of the computation's outputs
// without the computation, with plain or streaming stores.
struct WriteFloor : public RcppParallel::Worker {
  const double* dem;
  double* out[4];
  std::size_t n;
  bool streaming;
  void operator()(std::size_t begin, std::size_t end) override {
    for (std::size_t c = 0; c < n; ++c) {
      const double* z = dem + c * n;
      std::size_t r = begin;
#if defined(__SSE2__)
      if (streaming) {
        // chunks begin on multiples of 8 rows and the columns on cache lines
        for (; r + 2 <= end; r += 2) {
          const __m128d v = _mm_loadu_pd(z + r);
          for (double* o : out) _mm_stream_pd(o + c * n + r, v);
        }
      }
#endif
      for (; r < end; ++r) {
        for (double* o : out) o[c * n + r] = z[r];
      }
    }
#if defined(__SSE2__)
    if (streaming) _mm_sfence();
#endif
  }
};

// When each chunk of a call began and ended, on which thread.
struct ChunkTrace : public RcppParallel::Worker {
  struct Chunk {
    std::thread::id thread;
    std::size_t begin, end;
    double start, stop;  // seconds after `t0`
  };
  RcppParallel::Worker& inner;
  std::chrono::steady_clock::time_point t0;
  std::mutex mutex;
  std::vector<Chunk> chunks;
  explicit ChunkTrace(RcppParallel::Worker& w) : inner(w) {}
  void operator()(std::size_t begin, std::size_t end) override {
    const double start = seconds_since(t0);
    inner(begin, end);
    const double stop = seconds_since(t0);
    std::lock_guard<std::mutex> lock(mutex);
    chunks.push_back({std::this_thread::get_id(), begin, end, start, stop});
  }
};

// One traced call of `worker` on `t` threads: per thread its chunks, rows,
// time in chunks, its first start and its last end; then the call's length,
// the time in chunks of all threads over the one-thread time `one`, and the
// rows and time per row of the chunks by their length.
void print_trace(RcppParallel::Worker& worker, std::size_t n, std::size_t chunk, std::size_t t,
                 double one) {
  ChunkTrace trace(worker);
  trace.t0 = std::chrono::steady_clock::now();
  parallel_rows(0, n, trace, chunk, t);
  const double call = seconds_since(trace.t0);
  std::vector<std::thread::id> ids;
  for (const auto& c : trace.chunks) {
    if (std::find(ids.begin(), ids.end(), c.thread) == ids.end()) ids.push_back(c.thread);
  }
  std::printf("\nOne traced call on %zu threads: %.3f s.\n", t, call);
  std::printf("%7s %7s %6s %9s %9s %9s %9s\n", "thread", "chunks", "rows", "busy s", "first s",
              "last s", "idle s");
  double busy_all = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::size_t chunks = 0, rows = 0;
    double busy = 0, first = call, last = 0;
    for (const auto& c : trace.chunks) {
      if (c.thread != ids[i]) continue;
      ++chunks;
      rows += c.end - c.begin;
      busy += c.stop - c.start;
      first = std::min(first, c.start);
      last = std::max(last, c.stop);
    }
    busy_all += busy;
    std::printf("%7zu %7zu %6zu %9.3f %9.4f %9.3f %9.3f\n", i, chunks, rows, busy, first, last,
                call - busy);
  }
  // the same chunks once more, one after the other on this thread alone
  std::vector<double> alone(trace.chunks.size());
  double alone_all = 0;
  for (std::size_t i = 0; i < trace.chunks.size(); ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    worker(trace.chunks[i].begin, trace.chunks[i].end);
    alone[i] = seconds_since(t0);
    alone_all += alone[i];
  }
  std::printf("time in chunks, all threads: %.3f s = %.2f x the one-thread call;\n", busy_all,
              busy_all / one);
  std::printf("the same chunks in turn on one thread: %.3f s = %.2f x the one-thread call\n",
              alone_all, alone_all / one);
  std::printf("\n%11s %7s %11s %11s %9s\n", "chunk rows", "chunks", "ms/row alone", "ms/row on t",
              "on t/alone");
  for (std::size_t lo = chunk; lo <= n; lo *= 2) {
    std::size_t count = 0, rows = 0;
    double busy = 0, by_one = 0;
    for (std::size_t i = 0; i < trace.chunks.size(); ++i) {
      const auto& c = trace.chunks[i];
      const std::size_t len = c.end - c.begin;
      if (len < lo || len >= 2 * lo) continue;
      ++count;
      rows += len;
      busy += c.stop - c.start;
      by_one += alone[i];
    }
    if (count) {
      std::printf("%5zu-%-5zu %7zu %11.4f %11.4f %9.2f\n", lo, 2 * lo - 1, count,
                  1e3 * by_one / rows, 1e3 * busy / rows, busy / by_one);
    }
  }
}

// The N x N heights of a DEM file of kernel_bench dem, or false.
bool read_dem(const char* file, int n, std::vector<double>& dem) {
  dem.assign(static_cast<std::size_t>(n) * n, 0.0);
  std::FILE* f = std::fopen(file, "rb");
  if (!f) return false;
  const bool whole = std::fread(dem.data(), sizeof(double), dem.size(), f) == dem.size();
  std::fclose(f);
  return whole;
}

// The computation of a whole run on outputs that earlier runs have touched
// (no first touch of fresh memory), through the package's loop, at
// 1, 2, 4, 8 and all threads, each beside fixed work on registers only on as
// many threads; thread counts in turn within each round, the median of the
// rounds kept. In the same rounds: the write floor of the four outputs
// (plain and streaming stores) and the computation of the forms alone as
// integers, the default output of geomorphons(); then one traced call at 8
// threads.
int threads(const char* file, int n, int search, int rounds) {
  generate_ternary_codes();
  std::vector<double> dem;
  if (!read_dem(file, n, dem)) return 1;
  Run run(dem, n, search, variants[0]);
  FastGeomorphonWorker fast(run.input());
  const std::size_t rows = static_cast<std::size_t>(n);
  const KernelInput forms_input = run.forms_input();
  std::vector<int> forms(dem.size());
  IntegerOutputs io;
  io.out[0] = forms.data();
  io.end_col = n;
  FastGeomorphonWorker forms_only(forms_input, io);
  WriteFloor plain{}, streaming{};
  plain.dem = streaming.dem = dem.data();
  for (int o = 0; o < 4; ++o) plain.out[o] = streaming.out[o] = run.cells(o);
  plain.n = streaming.n = rows;
  plain.streaming = false;
  streaming.streaming = true;
  const std::size_t chunk = parallel_chunk_rows(parallel_grain_size());
  const unsigned cores = std::max(1u, tthread::thread::hardware_concurrency());
  std::vector<std::size_t> counts = {1, 2, 4, 8};
  if (cores != 8) counts.push_back(cores);
  auto on = [&](RcppParallel::Worker& w, std::size_t t) { parallel_rows(0, rows, w, chunk, t); };
  on(fast, cores);  // touches the outputs
  on(forms_only, cores);
  // fixed work of about the computation's length on one thread
  const double t_step = time_of([&] { FixedWork(10000000L)(0, 1); }, 0.2) / 1e7;
  const double t_compute = time_of([&] { on(fast, 1); }, 0.0);
  const long steps = static_cast<long>(t_compute / t_step);
  const double t_full_step = time_of([&] { FullUnitsWork(10000000L)(0, 1); }, 0.2) / 1e7;
  const long full_steps = static_cast<long>(t_compute / t_full_step);
  const std::size_t k = counts.size();
  std::vector<std::vector<double>> comp(k), fixed(k), full(k), floor_plain(k), floor_stream(k),
      lean(k);
  const double load_before = load_average();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t t = counts[i];
      comp[i].push_back(time_of([&] { on(fast, t); }, 0.0));
      FixedWork work(steps / static_cast<long>(t));
      fixed[i].push_back(time_of([&] { RcppParallel::ttParallelFor(0, t, work, 1); }, 0.0));
      FullUnitsWork full_work(full_steps / static_cast<long>(t));
      full[i].push_back(time_of([&] { RcppParallel::ttParallelFor(0, t, full_work, 1); }, 0.0));
      floor_plain[i].push_back(time_of([&] { on(plain, t); }, 0.0));
      floor_stream[i].push_back(time_of([&] { on(streaming, t); }, 0.0));
      lean[i].push_back(time_of([&] { on(forms_only, t); }, 0.0));
    }
  }
  on(fast, cores);  // the outputs as the computation leaves them
  const double load_after = load_average();
  std::printf("Warm computation: %d^2, search %d, v1, all four outputs, outputs already touched,\n",
              n, search);
  std::printf("the package's loop (chunks down to %zu rows); fixed work on registers only of\n",
              chunk);
  std::printf("about the same length, split evenly among as many threads. %d rounds, thread\n",
              rounds);
  std::printf("counts in turn, medians. Load average %.2f before, %.2f after.\n\n", load_before,
              load_after);
  std::printf("%7s %10s %9s %10s %9s %13s\n", "threads", "compute s", "speed-up", "fixed s",
              "speed-up", "compute/fixed");
  const double c1 = median(comp[0]), f1 = median(fixed[0]);
  for (std::size_t i = 0; i < k; ++i) {
    const double c = median(comp[i]), x = median(fixed[i]);
    std::printf("%7zu %10.3f %8.2fx %10.3f %8.2fx %13.2f\n", counts[i], c, c1 / c, x, f1 / x,
                (c1 / c) / (f1 / x));
  }
  std::printf("\nThe same computation beside fixed work on the full vector units (twelve\n");
  std::printf("independent chains of four-double products and sums), same rounds.\n\n");
  std::printf("%7s %10s %9s %10s %9s %13s\n", "threads", "compute s", "speed-up", "units s",
              "speed-up", "compute/units");
  const double u1 = median(full[0]);
  for (std::size_t i = 0; i < k; ++i) {
    const double c = median(comp[i]), u = median(full[i]);
    std::printf("%7zu %10.3f %8.2fx %10.3f %8.2fx %13.2f\n", counts[i], c, c1 / c, u, u1 / u,
                (c1 / c) / (u1 / u));
  }
  std::printf("\nWrite floor, same rounds: one pass on the same loop and outputs, each height\n");
  std::printf("read once and written to each of the four outputs once (%.0f MB written),\n",
              4.0 * dem.size() * sizeof(double) / 1e6);
  std::printf("plain and streaming stores; 'of compute' = floor time / compute time.\n\n");
  std::printf("%7s %9s %9s %9s %10s %9s %9s\n", "threads", "plain s", "speed-up", "GB/s",
              "stream s", "speed-up", "of compute");
  const double p1 = median(floor_plain[0]), s1 = median(floor_stream[0]);
  for (std::size_t i = 0; i < k; ++i) {
    const double p = median(floor_plain[i]), s = median(floor_stream[i]);
    std::printf("%7zu %9.3f %8.2fx %9.2f %10.3f %8.2fx %9.0f%%\n", counts[i], p, p1 / p,
                4.0 * dem.size() * sizeof(double) / p / 1e9, s, s1 / s,
                100 * std::min(p, s) / median(comp[i]));
  }
  std::printf("\nForms alone (one integer output, as geomorphons() makes them by default), same\n");
  std::printf("rounds, against the same fixed work.\n\n");
  std::printf("%7s %10s %9s %9s %13s\n", "threads", "forms s", "speed-up", "fixed up",
              "forms/fixed");
  const double l1 = median(lean[0]);
  for (std::size_t i = 0; i < k; ++i) {
    const double l = median(lean[i]), x = median(fixed[i]);
    std::printf("%7zu %10.3f %8.2fx %8.2fx %13.2f\n", counts[i], l, l1 / l, f1 / x,
                (l1 / l) / (f1 / x));
  }
  print_trace(fast, rows, chunk, 8, c1);
  return 0;
}

// The same one-thread computation t times at once, each copy on a thread of
// its own with its own heights and outputs: nothing is shared but the
// machine. t copies take t times the work of one; t x (one copy alone) /
// (t copies at once) is the speed-up that no division of one DEM among t
// threads can beat by more than what the copies' separate heights cost in
// the shared cache. Beside it, in the same rounds, the package's loop on t
// threads and the fixed work on registers only.
int replicas(const char* file, int n, int search, int rounds) {
  generate_ternary_codes();
  std::vector<double> dem;
  if (!read_dem(file, n, dem)) return 1;
  const std::size_t rows = static_cast<std::size_t>(n);
  const unsigned cores = std::max(1u, tthread::thread::hardware_concurrency());
  std::vector<std::size_t> counts = {1, 2, 4, 8};
  if (cores > 8) counts.push_back(std::min<std::size_t>(cores, 12));
  const std::size_t most = counts.back();
  std::vector<std::vector<double>> dems(most, dem);
  std::vector<std::unique_ptr<Run>> runs;
  std::vector<std::unique_ptr<FastGeomorphonWorker>> workers, forms_workers;
  // and the forms alone, one integer output, as geomorphons() makes them by default
  std::vector<std::unique_ptr<KernelInput>> forms_inputs;
  std::vector<std::vector<int>> forms(most, std::vector<int>(dem.size()));
  for (std::size_t i = 0; i < most; ++i) {
    runs.emplace_back(new Run(dems[i], n, search, variants[0]));
    workers.emplace_back(new FastGeomorphonWorker(runs[i]->input()));
    (*workers[i])(0, rows);  // touches the outputs
    forms_inputs.emplace_back(new KernelInput(runs[i]->forms_input()));
    IntegerOutputs io;
    io.out[0] = forms[i].data();
    io.end_col = n;
    forms_workers.emplace_back(new FastGeomorphonWorker(*forms_inputs[i], io));
    (*forms_workers[i])(0, rows);
  }
  const std::size_t chunk = parallel_chunk_rows(parallel_grain_size());
  // t copies at once, from a common start: the time until the last ends
  auto copies = [&](std::size_t t, std::vector<std::unique_ptr<FastGeomorphonWorker>>& of) {
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    std::vector<double> seconds(t);
    for (std::size_t i = 0; i < t; ++i) {
      pool.emplace_back([&, i] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        const auto t0 = std::chrono::steady_clock::now();
        (*of[i])(0, rows);
        seconds[i] = seconds_since(t0);
      });
    }
    while (ready.load() < t) std::this_thread::yield();
    go.store(true);
    for (auto& th : pool) th.join();
    return *std::max_element(seconds.begin(), seconds.end());
  };
  const double t_step = time_of([&] { FixedWork(10000000L)(0, 1); }, 0.2) / 1e7;
  const double t_compute = time_of([&] { (*workers[0])(0, rows); }, 0.0);
  const long steps = static_cast<long>(t_compute / t_step);
  const std::size_t k = counts.size();
  std::vector<std::vector<double>> copy(k), loop(k), fixed(k), forms_copy(k), forms_loop(k);
  const double load_before = load_average();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t t = counts[i];
      copy[i].push_back(copies(t, workers));
      forms_copy[i].push_back(copies(t, forms_workers));
      forms_loop[i].push_back(
          time_of([&] { parallel_rows(0, rows, *forms_workers[0], chunk, t); }, 0.0));
      loop[i].push_back(
          time_of([&] { parallel_rows(0, rows, *workers[0], chunk, t); }, 0.0));
      FixedWork work(steps / static_cast<long>(t));
      fixed[i].push_back(time_of([&] { RcppParallel::ttParallelFor(0, t, work, 1); }, 0.0));
    }
  }
  const double load_after = load_average();
  std::printf("Copies: %d^2, search %d, v1, all four outputs, outputs already touched; t copies\n",
              n, search);
  std::printf("of the one-thread computation at once, each with its own heights and outputs\n");
  std::printf("(the time until the last ends), beside the package's loop on t threads and\n");
  std::printf("fixed work on registers only. %d rounds, thread counts in turn, medians.\n", rounds);
  std::printf("Load average %.2f before, %.2f after.\n\n", load_before, load_after);
  const double f1 = median(fixed[0]);
  auto table = [&](const std::vector<std::vector<double>>& copy,
                   const std::vector<std::vector<double>>& loop) {
    std::printf("%7s %9s %11s %9s %9s %9s %12s %12s\n", "threads", "copies s", "copies up",
                "loop s", "loop up", "fixed up", "copies/fixed", "loop/copies");
    const double c1 = median(copy[0]), l1 = median(loop[0]);
    for (std::size_t i = 0; i < k; ++i) {
      const double t = static_cast<double>(counts[i]);
      const double c = median(copy[i]), l = median(loop[i]), f = median(fixed[i]);
      const double copies_up = t * c1 / c, loop_up = l1 / l, fixed_up = f1 / f;
      std::printf("%7zu %9.3f %10.2fx %9.3f %8.2fx %8.2fx %12.2f %12.2f\n", counts[i], c,
                  copies_up, l, loop_up, fixed_up, copies_up / fixed_up, loop_up / copies_up);
    }
  };
  table(copy, loop);
  std::printf("\nThe same for the forms alone (one integer output), same rounds.\n\n");
  table(forms_copy, forms_loop);
  return 0;
}

// The cost per row of the same rows classified in chunks of each length in
// turn, one thread, warm outputs: what a short chunk costs beyond a long one.
int chunks(const char* file, int n, int search, int rounds) {
  generate_ternary_codes();
  std::vector<double> dem;
  if (!read_dem(file, n, dem)) return 1;
  Run run(dem, n, search, variants[0]);
  FastGeomorphonWorker fast(run.input());
  const std::size_t rows = static_cast<std::size_t>(n);
  fast(0, rows);
  // the middle half of the rows
  const std::size_t first = rows / 4 / 8 * 8, last = first + rows / 2 / 8 * 8;
  const std::vector<std::size_t> lengths = {8, 16, 32, 64, 128, 256, 512, 1024};
  WriteFloor floor{};
  floor.dem = dem.data();
  for (int o = 0; o < 4; ++o) floor.out[o] = run.cells(o);
  floor.n = rows;
  const std::size_t k = lengths.size();
  std::vector<std::vector<double>> t(k), t_floor(k);
  auto in_chunks = [&](RcppParallel::Worker& w, std::size_t len) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t r = first; r < last; r += len) w(r, std::min(last, r + len));
    return seconds_since(t0);
  };
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < k; ++i) {
      t[i].push_back(in_chunks(fast, lengths[i]));
      t_floor[i].push_back(in_chunks(floor, lengths[i]));
    }
  }
  std::printf("Rows %zu to %zu of %d^2 in chunks of each length in turn, one thread, outputs\n",
              first, last, n);
  std::printf("already touched, %d rounds, medians: the computation (search %d, v1, all four\n",
              rounds, search);
  std::printf("outputs) and the write floor (each height read once, written to the four\n");
  std::printf("outputs with plain stores).\n\n");
  std::printf("%11s %12s %10s %12s %10s\n", "chunk rows", "ms per row", "of longest",
              "floor ms/row", "of longest");
  for (std::size_t i = 0; i < k; ++i) {
    std::printf("%11zu %12.4f %10.2f %12.4f %10.2f\n", lengths[i],
                1e3 * median(t[i]) / (last - first), median(t[i]) / median(t.back()),
                1e3 * median(t_floor[i]) / (last - first),
                median(t_floor[i]) / median(t_floor.back()));
  }
  return 0;
}

// The variant of this name, or null after saying that there is none.
const Variant* find_variant(const std::string& name) {
  for (const Variant& v : variants) {
    if (name == v.name) return &v;
  }
  std::fprintf(stderr, "unknown variant %s\n", name.c_str());
  return nullptr;
}

// One call of the fast kernel on every row, the only code that callgrind
// counts when started with --collect-atstart=no.
int once(int n, int search, const std::string& name) {
  const Variant* found = find_variant(name);
  if (found == nullptr) return 2;
  const Variant& v = *found;
  generate_ternary_codes();
  std::vector<double> dem = bench_dem(n);
  Run run(dem, n, search, v);
  FastGeomorphonWorker fast(run.input());
  const double seconds = counted_call(fast, n);
  // a digest of the bits of all four outputs
  std::uint64_t digest = digest_start;
  for (int o = 0; o < 4; ++o) digest = mix_doubles(digest, run.cells(o), run.cells(o) + dem.size());
  std::printf("%d^2 search %d %s: outputs digest %016llx, %.1f ns/cell\n", n, search, v.name,
              static_cast<unsigned long long>(digest), 1e9 * seconds / (double(n) * n));
  return 0;
}

// The fast kernel on the whole N x N DEM, one thread, REPS calls on the
// same outputs after an untimed one (no first touch): the median ns per cell,
// for comparing builds in interleaved runs (the computation and writes alone).
int warm(int n, int search, const std::string& name, int reps) {
  const Variant* found = find_variant(name);
  if (found == nullptr) return 2;
  const Variant& v = *found;
  generate_ternary_codes();
  std::vector<double> dem = bench_dem(n);
  Run run(dem, n, search, v);
  FastGeomorphonWorker fast(run.input());
  fast(0, static_cast<std::size_t>(n));
  std::vector<double> seconds;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fast(0, static_cast<std::size_t>(n));
    seconds.push_back(seconds_since(t0));
  }
  std::printf("%d^2 search %d %s warm: %.1f ns/cell (median of %d)\n", n, search, v.name,
              1e9 * median(seconds) / (double(n) * n), reps);
  return 0;
}

// The radii of SEARCHES ("30", or ascending as "3,10,30").
std::vector<double> radii_of(const std::string& searches) {
  std::vector<double> radius;
  for (std::size_t at = 0; at < searches.size();) {
    const std::size_t comma = std::min(searches.find(',', at), searches.size());
    radius.push_back(std::atof(searches.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  return radius;
}

// The fast kernel at the radii of SEARCHES with integer forms only, as
// geomorphons() runs it: one radius alone, several in one march.
struct RadiiRun {
  std::vector<double> radius;
  std::vector<RunSettings> per_radius;
  KernelInput input;
  std::vector<std::vector<int>> forms;
  std::vector<IntegerOutputs> io;
  FastGeomorphonWorker fast;

  RadiiRun(std::vector<double>& dem, int n, const std::string& searches, const Variant& v)
      : radius(radii_of(searches)),
        per_radius(settings(radius, v)),
        input(with_radii(dem, n, per_radius, v)),
        forms(radius.size(), std::vector<int>(dem.size())),
        io(outputs(forms, n)),
        fast(radius.size() > 1 ? FastGeomorphonWorker(input, io)
                               : FastGeomorphonWorker(input, io[0])) {}

  static std::vector<RunSettings> settings(const std::vector<double>& radius, const Variant& v) {
    std::vector<RunSettings> per_radius;
    for (double r : radius) {
      per_radius.push_back(setup_run(r, 0, 1.0, v.dist * radius[0], v.mode, false, 10.0, 10.0));
    }
    return per_radius;
  }
  static KernelInput with_radii(std::vector<double>& dem, int n,
                                const std::vector<RunSettings>& per_radius, const Variant& v) {
    const MatrixView none(nullptr, 0, 0);
    KernelInput input(MatrixView(dem.data(), n, n), none, none, none, none, per_radius.back(),
                      10.0, 10.0, v.elevation, OutputRequest{10, 0, 0, 0},
                      std::numeric_limits<double>::quiet_NaN());
    if (per_radius.size() > 1) input.set_radii(per_radius);
    return input;
  }
  static std::vector<IntegerOutputs> outputs(std::vector<std::vector<int>>& forms, int n) {
    std::vector<IntegerOutputs> io(forms.size());
    for (std::size_t i = 0; i < forms.size(); ++i) {
      io[i].out[0] = forms[i].data();
      io[i].end_col = n;
    }
    return io;
  }
  // the forms digest of each radius, one line each
  void print_digests(int n, const std::string& searches, const Variant& v) const {
    for (std::size_t i = 0; i < radius.size(); ++i) {
      const std::uint64_t digest = mix_ints(digest_start, forms[i]);
      std::printf("%d^2 search %g of %s %s: forms digest %016llx\n", n, radius[i],
                  searches.c_str(), v.name, static_cast<unsigned long long>(digest));
    }
  }
};

// One call of the fast kernel at the radii of `searches` ("3,10,30"), with
// integer forms only, as the lean routine runs it.
int radii(int n, const std::string& searches, const std::string& name) {
  const Variant* found = find_variant(name);
  if (found == nullptr) return 2;
  std::vector<double> dem = bench_dem(n);
  RadiiRun run(dem, n, searches, *found);
  const double seconds = counted_call(run.fast, n);
  run.print_digests(n, searches, *found);
  std::printf("%.1f ns/cell\n", 1e9 * seconds / (double(n) * n));
  return 0;
}

// The runs of several SEARCHES in one process on the same DEM, their calls
// interleaved round by round after an untimed one each (outputs already
// touched), on one thread or on KERNEL_BENCH_THREADS threads through the
// package's loop over rows: the median and the least ns per cell of each, and
// their ratios to the first's. Runs in one process share the state of the
// machine, which moves the times of separate processes by tens of percent.
int radii_rounds(int n, int rounds, const std::string& name,
                 const std::vector<std::string>& searches) {
  const Variant* found = find_variant(name);
  if (found == nullptr || rounds < 1) return 2;
  std::vector<double> dem = bench_dem(n);
  std::vector<std::unique_ptr<RadiiRun>> runs;
  for (const std::string& s : searches) {
    runs.push_back(std::make_unique<RadiiRun>(dem, n, s, *found));
    runs.back()->fast(0, static_cast<std::size_t>(n));
  }
  const char* asked = std::getenv("KERNEL_BENCH_THREADS");
  const std::size_t threads = asked != nullptr ? std::max(1, std::atoi(asked)) : 1;
  const std::size_t chunk = parallel_chunk_rows(parallel_grain_size());
  std::vector<std::vector<double>> ns(runs.size());
  for (int k = 0; k < rounds; ++k) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (threads > 1) {
        parallel_rows(0, static_cast<std::size_t>(n), runs[i]->fast, chunk, threads);
      } else {
        runs[i]->fast(0, static_cast<std::size_t>(n));
      }
      ns[i].push_back(1e9 * seconds_since(t0) / (double(n) * n));
    }
  }
  std::printf("%d^2 %s, %d rounds, %zu thread%s, ns/cell:\n", n, found->name, rounds, threads,
              threads > 1 ? "s" : "");
  double median0 = 0, least0 = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::sort(ns[i].begin(), ns[i].end());
    const double median = ns[i][ns[i].size() / 2], least = ns[i][0];
    if (i == 0) {
      median0 = median;
      least0 = least;
    }
    std::printf("  %-14s median %7.1f  least %7.1f  median / first %.3f  least / first %.3f\n",
                searches[i].c_str(), median, least, median / median0, least / least0);
  }
  // (the forms of the last call of each, as `radii` prints them)
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i]->print_digests(n, searches[i], *found);
  return 0;
}

// One call of the fast kernel with integer forms and the geometry outputs of
// `names` ("none", "all", or names separated by commas), as the lean routine
// runs it.
int geometry(int n, int search, const std::string& name, const std::string& names) {
  static const char* known[geometry_count] = {"intensity", "exposition", "range", "variance",
                                              "extend", "elongation", "azimuth", "width"};
  unsigned asked = 0;
  if (names == "all") asked = (1u << geometry_count) - 1;
  for (std::size_t at = 0; names != "all" && names != "none" && at < names.size();) {
    const std::size_t comma = std::min(names.find(',', at), names.size());
    const std::string one = names.substr(at, comma - at);
    int o = 0;
    while (o < geometry_count && one != known[o]) ++o;
    if (o == geometry_count) {
      std::fprintf(stderr, "unknown geometry output %s\n", one.c_str());
      return 2;
    }
    asked |= 1u << o;
    at = comma + 1;
  }
  const Variant* found = find_variant(name);
  if (found == nullptr) return 2;
  const Variant& v = *found;
  std::vector<double> dem = bench_dem(n);
  const RunSettings s = setup_run(search, 0, 1.0, v.dist * search, v.mode, false, 10.0, 10.0);
  const MatrixView none(nullptr, 0, 0);
  const KernelInput input(MatrixView(dem.data(), n, n), none, none, none, none, s, 10.0, 10.0,
                          v.elevation, OutputRequest{10, 0, 0, 0},
                          std::numeric_limits<double>::quiet_NaN());
  std::vector<int> forms(dem.size());
  std::vector<double> out[geometry_count];
  IntegerOutputs io;
  io.out[0] = forms.data();
  io.end_col = n;
  for (int o = 0; o < geometry_count; ++o) {
    if (!(asked & (1u << o))) continue;
    out[o].assign(dem.size(), 0.0);
    io.geometry[o] = out[o].data();
  }
  FastGeomorphonWorker fast(input, io);
  const double seconds = counted_call(fast, n);
  std::uint64_t digest = mix_ints(digest_start, forms);
  for (int o = 0; o < geometry_count; ++o) {
    digest = mix_doubles(digest, out[o].data(), out[o].data() + out[o].size());
  }
  std::printf("%d^2 search %d %s, geometry %s: outputs digest %016llx, %.1f ns/cell\n", n,
              search, v.name, names.c_str(), static_cast<unsigned long long>(digest),
              1e9 * seconds / (double(n) * n));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "dem") {
    const int n = std::atoi(argv[2]);
    const std::vector<double> z = bench_dem(n);
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(z.data(), sizeof(double), z.size(), f) != z.size()) return 1;
    return std::fclose(f) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "kernels") return kernels();
  if (argc == 6 && std::string(argv[1]) == "threads") {
    return threads(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (argc == 6 && std::string(argv[1]) == "replicas") {
    return replicas(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (argc == 6 && std::string(argv[1]) == "chunks") {
    return chunks(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (argc == 5 && std::string(argv[1]) == "once") {
    return once(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  }
  if (argc == 6 && std::string(argv[1]) == "warm") {
    return warm(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  }
  if (argc == 5 && std::string(argv[1]) == "radii") {
    return radii(std::atoi(argv[2]), argv[3], argv[4]);
  }
  if (argc >= 6 && std::string(argv[1]) == "radii-rounds") {
    return radii_rounds(std::atoi(argv[2]), std::atoi(argv[3]), argv[4],
                        std::vector<std::string>(argv + 5, argv + argc));
  }
  if (argc == 6 && std::string(argv[1]) == "geometry") {
    return geometry(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
  }
  std::fprintf(stderr,
               "usage: kernel_bench dem N FILE | kernel_bench kernels |\n"
               "       kernel_bench threads FILE N SEARCH ROUNDS | kernel_bench chunks FILE N SEARCH ROUNDS |\n"
               "       kernel_bench replicas FILE N SEARCH ROUNDS |\n"
               "       kernel_bench once N SEARCH VARIANT |\n"
               "       kernel_bench warm N SEARCH VARIANT REPS | kernel_bench radii N SEARCHES VARIANT |\n"
               "       kernel_bench radii-rounds N ROUNDS VARIANT SEARCHES [SEARCHES ...] |\n"
               "       kernel_bench geometry N SEARCH VARIANT OUTPUTS\n");
  return 2;
}
