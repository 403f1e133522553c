// The classification routine behind geomorphons(): the heights are read in
// place, either as terra holds a band (a row-major vector) or as an R matrix
// (column-major); only the requested outputs are made, as integer vectors of
// the band's core rows in the order of the heights (double vectors for the
// geometry outputs, after the integer ones); a band may hold several
// latitude zones, each classified with a cell size of its own; the thread
// count is an argument; and a user interrupt stops the run. The same
// classification also runs as a job in the background (see the end of the
// file), so that R can read and write other bands meanwhile.
//
// A row-major band of nrows x ncols is, read column by column, the
// column-major matrix of its transpose. The kernel classifies that matrix
// with rows and columns exchanged: the resolutions are swapped and every
// direction keeps its place in the pattern with its row and column steps
// exchanged. Each direction then visits the same cells in the same order at
// the same distances (a sum of two squares does not depend on their order),
// so every value is the one of the untransposed run, bit for bit, and the
// outputs come out row-major, as terra's writeValues() takes them.
#include <R_ext/Rdynload.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geomorphon_fast.h"
#include "geometry_outputs.h"
#include "freed_memory.h"
#include "geomorphon_worker.h"
#include "huge_pages.h"
#include "row_driver.h"
#include "routines.h"
#include "run_setup.h"
#include "ternary_codes.h"
#include "tinythread_rows.h"

namespace {

const char* const output_names[4] = {"forms", "ternary", "positive", "negative"};
const char* const geometry_names[geometry_count] = {"intensity", "exposition", "range",
                                                    "variance",  "extend",     "elongation",
                                                    "azimuth",   "width"};

// One chunk range over all zones: the rows [0, n) of the kernel's matrix for
// every zone in turn.
class ZoneRows : public RcppParallel::Worker {
 public:
  ZoneRows(std::vector<std::unique_ptr<FastGeomorphonWorker>>& zones, std::size_t rows)
      : zones_(zones), rows_(rows) {}

  void operator()(std::size_t begin, std::size_t end) override {
    while (begin < end) {
      const std::size_t z = begin / rows_;
      const std::size_t stop = std::min(end, (z + 1) * rows_);
      (*zones_[z])(begin - z * rows_, stop - z * rows_);
      begin = stop;
    }
  }

 private:
  std::vector<std::unique_ptr<FastGeomorphonWorker>>& zones_;
  std::size_t rows_;
};

// ZoneRows, and then the integers that a chunk wrote copied into doubles
// (NA as R's NA_real_), while they are still in cache. Output cell
// (column c, row r) of the kernel's matrix lies at c * rows + r; the chunk
// of zone z covers the rows [b, e) of the zone's columns [first[z], end[z])
// (counted from the outputs' first column).
class DoubleRows : public RcppParallel::Worker {
 public:
  DoubleRows(ZoneRows& rows, std::size_t kernel_rows, std::vector<std::int64_t> first,
             std::vector<std::int64_t> end, std::vector<std::pair<const int*, double*>> outputs,
             const std::atomic<bool>& stop)
      : rows_(rows), kernel_rows_(kernel_rows), first_(std::move(first)), end_(std::move(end)),
        outputs_(std::move(outputs)), na_(NA_REAL), stop_(stop) {}

  void operator()(std::size_t begin, std::size_t end) override {
    rows_(begin, end);
    // a stopped chunk may be unfinished, and its outputs are not returned
    if (stop_.load(std::memory_order_relaxed)) return;
    while (begin < end) {
      const std::size_t z = begin / kernel_rows_;
      const std::size_t stop = std::min(end, (z + 1) * kernel_rows_);
      const std::size_t b = begin - z * kernel_rows_;
      const std::size_t e = stop - z * kernel_rows_;
      for (const auto& o : outputs_) {
        for (std::int64_t c = first_[z]; c < end_[z]; ++c) {
          const std::size_t at = static_cast<std::size_t>(c) * kernel_rows_;
          const int* from = o.first + at;
          double* to = o.second + at;
          for (std::size_t r = b; r < e; ++r) {
            to[r] = from[r] == NA_INTEGER ? na_ : static_cast<double>(from[r]);
          }
        }
      }
      begin = stop;
    }
  }

 private:
  ZoneRows& rows_;
  std::size_t kernel_rows_;
  std::vector<std::int64_t> first_, end_;
  std::vector<std::pair<const int*, double*>> outputs_;
  double na_;
  const std::atomic<bool>& stop_;
};

// Calls build(z) for the zones z of its range.
class ZoneBuilder : public RcppParallel::Worker {
 public:
  explicit ZoneBuilder(std::function<void(std::size_t)> build) : build_(std::move(build)) {}
  void operator()(std::size_t begin, std::size_t end) override {
    for (std::size_t z = begin; z < end; ++z) build_(z);
  }

 private:
  std::function<void(std::size_t)> build_;
};

bool interrupt_pending() {
  return R_ToplevelExec([](void*) { R_CheckUserInterrupt(); }, nullptr) == FALSE;
}

SEXP uninitialised_integers(R_xlen_t n) {
  return Rcpp::unwindProtect([n] { return Rf_allocVector(INTSXP, n); });
}

SEXP uninitialised_doubles(R_xlen_t n) {
  return Rcpp::unwindProtect([n] { return Rf_allocVector(REALSXP, n); });
}


}  // namespace

namespace {

// A classification made ready to run: its outputs allocated, one kernel per
// zone, the stop flag that they watch and the chunked loop over all zones.
// What the zones' kernels are made of, all checked and taken out of R's
// vectors: build_kernels() builds them from it on the run's threads (for a
// job, off R's thread).
struct ZonePlan {
  double* heights = nullptr;
  std::size_t kernel_rows = 0, kernel_cols = 0;
  bool row_major = false;
  std::int64_t core_first = 0;  // the core's first row, from 0
  std::vector<int> first_row, last_row;  // each zone's, from 1
  std::vector<double> x_res, y_res;
  std::vector<std::vector<RunSettings>> settings;  // [zone][radius]
  double elevation_threshold = 0;
  OutputRequest request;
  double nodata = 0;
  std::vector<std::array<int*, 4>> out;  // [radius][output]
  std::array<double*, geometry_count> geometry_out{};
  std::vector<std::pair<const int*, double*>> converted;  // with doubles
  bool doubles = false;
};

struct LeanRun {
  Rcpp::List result;
  std::vector<std::unique_ptr<int[]>> integers;  // the kernel's, when the result is doubles
  ZonePlan plan;
  std::vector<std::unique_ptr<GeomorphonWorker>> bases;
  std::vector<std::unique_ptr<FastGeomorphonWorker>> kernels;
  std::unique_ptr<ZoneRows> zone_rows;
  std::unique_ptr<RcppParallel::Worker> all;  // zone_rows, or DoubleRows over it
  std::atomic<bool> stop{false};
  std::size_t rows = 0;  // the kernel's rows of every zone
  std::size_t threads = 1;
};

// Builds the kernel of every zone of `run.plan` and the loop over them
// (touching nothing of R). A kernel's tables take about 0.1 ms to build: a
// band of 70 zones of lon/lat rows builds them on the threads.
void build_kernels(LeanRun& run) {
  const ZonePlan& p = run.plan;
  const std::size_t zones = p.first_row.size();
  const int radii = static_cast<int>(p.settings[0].size());
  run.bases.resize(zones);
  run.kernels.resize(zones);
  const GeomorphonWorker::View none(nullptr, 0, 0);
  auto build = [&](std::size_t z) {
    const double x_res = p.row_major ? p.y_res[z] : p.x_res[z];
    const double y_res = p.row_major ? p.x_res[z] : p.y_res[z];
    run.bases[z].reset(new GeomorphonWorker(
        GeomorphonWorker::View(p.heights, p.kernel_rows, p.kernel_cols), none, none, none, none,
        p.settings[z].back(), x_res, y_res, p.elevation_threshold, p.request, p.nodata));
    GeomorphonWorker& base = *run.bases[z];
    if (radii > 1) base.set_radii(p.settings[z]);
    if (p.row_major) {
      for (int j = 0; j < 8; ++j) std::swap(base.row_offsets[j], base.col_offsets[j]);
      // the map's directions: the kernel's rows are the band's columns
      base.map_axes = direction_axes(base.col_offsets, base.row_offsets, base.y_res, base.x_res);
    }
    const std::int64_t first = p.first_row[z] - 1;
    const std::int64_t offset = (first - p.core_first) * static_cast<std::int64_t>(p.kernel_rows);
    std::vector<FastGeomorphonWorker::IntegerOutputs> io(radii);
    for (int i = 0; i < radii; ++i) {
      for (int o = 0; o < 4; ++o) {
        io[i].out[o] = p.out[i][o] != nullptr ? p.out[i][o] + offset : nullptr;
      }
      for (int o = 0; o < geometry_count; ++o) {
        io[i].geometry[o] = p.geometry_out[o] != nullptr ? p.geometry_out[o] + offset : nullptr;
      }
      io[i].first_col = p.row_major ? first : 0;
      io[i].end_col = p.row_major ? p.last_row[z] : static_cast<std::int64_t>(p.kernel_cols);
    }
    if (radii == 1) {
      run.kernels[z].reset(new FastGeomorphonWorker(base, io[0]));
    } else {
      run.kernels[z].reset(new FastGeomorphonWorker(base, io));
    }
  };
  if (zones > 1 && run.threads > 1) {
    ZoneBuilder builder(build);
    parallel_rows(0, zones, builder, 1, run.threads);
  } else {
    for (std::size_t z = 0; z < zones; ++z) build(z);
  }

  for (auto& kernel : run.kernels) kernel->stop_on(&run.stop);
  run.zone_rows.reset(new ZoneRows(run.kernels, p.kernel_rows));
  if (p.doubles) {
    std::vector<std::int64_t> first, end;
    for (std::size_t z = 0; z < zones; ++z) {
      first.push_back(p.row_major ? p.first_row[z] - 1 - p.core_first : 0);
      end.push_back(p.row_major ? p.last_row[z] - p.core_first
                                : static_cast<std::int64_t>(p.kernel_cols));
    }
    run.all.reset(new DoubleRows(*run.zone_rows, p.kernel_rows, first, end, p.converted,
                                 run.stop));
  } else {
    run.all.reset(new ZoneRows(run.kernels, p.kernel_rows));
  }
}

// Runs `run` on its threads; the calling thread polls for a user interrupt.
void run_polled(LeanRun& run) {
  if (!run.all) build_kernels(run);
  try {
    // an interrupt stops the threads at the next column of their chunk
    parallel_rows_polled(0, run.rows, *run.all, parallel_chunk_rows(parallel_grain_size()),
                         run.threads, interrupt_pending, run.stop);
  } catch (const rows_stopped&) {
    throw Rcpp::internal::InterruptedException();
  }
}

std::unique_ptr<LeanRun> prepare_lean(const LeanArguments& args, SEXP heights_buffer = R_NilValue,
                                      SEXP into = R_NilValue) {
  SEXP dem = args.dem;
  const int nrows = args.nrows;
  const int ncols = args.ncols;
  const bool row_major = args.row_major;
  const Rcpp::IntegerVector& zone_first = args.zone_first;
  const Rcpp::IntegerVector& zone_last = args.zone_last;
  const Rcpp::NumericVector& zone_x_res = args.zone_x_res;
  const Rcpp::NumericVector& zone_y_res = args.zone_y_res;
  const Rcpp::NumericVector& search = args.search;
  const double skip = args.skip;
  const double flat = args.flat;
  const double dist = args.dist;
  const std::string& comparison_mode = args.comparison_mode;
  const double elevation_threshold = args.elevation_threshold;
  const bool use_meters = args.use_meters;
  const Rcpp::IntegerVector& outputs = args.outputs;
  const int threads = args.threads;
  const bool doubles = into != R_NilValue;
  if (TYPEOF(dem) != REALSXP) Rcpp::stop("The heights must be a double vector or matrix.");
  if (nrows < 1 || ncols < 1 ||
      Rf_xlength(dem) != static_cast<R_xlen_t>(nrows) * static_cast<R_xlen_t>(ncols)) {
    Rcpp::stop("The heights must hold nrows x ncols values.");
  }
  const R_xlen_t zones = zone_first.size();
  if (zones < 1 || zone_last.size() != zones || zone_x_res.size() != zones ||
      zone_y_res.size() != zones) {
    Rcpp::stop("Each zone needs a first row, a last row and a cell size.");
  }
  for (R_xlen_t z = 0; z < zones; ++z) {
    const bool follows = z == 0 || zone_first[z] == zone_last[z - 1] + 1;
    if (!follows || zone_first[z] < 1 || zone_last[z] < zone_first[z] || zone_last[z] > nrows) {
      Rcpp::stop("The zones must be consecutive runs of rows of the heights.");
    }
  }
  if (!row_major && (zones != 1 || zone_first[0] != 1 || zone_last[0] != nrows)) {
    Rcpp::stop("A column-major matrix is classified whole, as one zone.");
  }
  if (outputs.size() != 4 && outputs.size() != 4 + geometry_count) {
    Rcpp::stop("The outputs must be four selectors, or twelve with the geometry outputs.");
  }
  if (threads < 0) Rcpp::stop("The thread count must be 0 (the default) or positive.");
  const int radii = static_cast<int>(search.size());
  if (radii < 1 || radii > max_radii) {
    Rcpp::stop("The search radii must be 1 to " + std::to_string(max_radii) + " numbers.");
  }
  for (int i = 1; i < radii; ++i) {
    if (!(search[i] > search[i - 1])) {
      Rcpp::stop("The search radii must be distinct and in ascending order.");
    }
  }

  // every zone is checked before anything is computed
  // settings[z][i]: zone z at radius i
  std::vector<std::vector<RunSettings>> settings(zones, std::vector<RunSettings>(radii));
  for (R_xlen_t z = 0; z < zones; ++z) {
    for (int i = 0; i < radii; ++i) {
      try {
        settings[z][i] = setup_run(search[i], skip, flat, dist, comparison_mode, use_meters,
                                   zone_x_res[z], zone_y_res[z]);
      } catch (const parameter_error& e) {
        Rcpp::stop(e.what());
      }
      if (radii > 1 && settings[z][i].flat_distance_reset) {
        Rcpp::stop("With several search radii the flatness distance ('dist') must be 0 or lie "
                   "between the skip distance and the smallest search distance.");
      }
      if (i > 0 && !(settings[z][i].search_cells >= settings[z][i - 1].search_cells)) {
        Rcpp::stop("The search radii must be distinct and in ascending order.");
      }
    }
  }
  if (std::any_of(settings.begin(), settings.end(),
                  [](const std::vector<RunSettings>& s) { return s[0].flat_distance_reset; })) {
    Rcpp::Rcout << flat_distance_reset_message << std::endl;
  }

  OutputRequest request;
  request.forms_type = outputs[0];
  request.want_ternary = outputs[1];
  request.want_positive = outputs[2];
  request.want_negative = outputs[3];
  const bool want[4] = {request.forms_type > 0, request.want_ternary > 0,
                        request.want_positive > 0, request.want_negative > 0};
  if (want[1]) generate_ternary_codes();
  bool want_geometry[geometry_count] = {};
  int n_geometry = 0;
  if (outputs.size() > 4) {
    for (int o = 0; o < geometry_count; ++o) {
      want_geometry[o] = outputs[4 + o] > 0;
      n_geometry += want_geometry[o];
    }
  }
  if (n_geometry > 0 && radii > 1) {
    Rcpp::stop("The geometry outputs come with one search radius: ask for them ('outputs') "
               "in a call with one 'search' radius.");
  }

  // The kernel's matrix: the band itself, or its transpose for a row-major band.
  const std::size_t kernel_rows = static_cast<std::size_t>(row_major ? ncols : nrows);
  const std::size_t kernel_cols = static_cast<std::size_t>(row_major ? nrows : ncols);
  const std::int64_t core_first = zone_first[0] - 1;
  const std::int64_t core_rows = zone_last[zones - 1] - core_first;
  const R_xlen_t cells = static_cast<R_xlen_t>(core_rows) * ncols;

  std::unique_ptr<LeanRun> run(new LeanRun);
  // with doubles: each integer output and its double copy
  std::vector<std::pair<const int*, double*>> converted;
  int n_out = 0;
  for (bool w : want) n_out += w;
  if (doubles) {
    bool fits = TYPEOF(into) == VECSXP && Rf_xlength(into) == n_out * radii + n_geometry;
    for (R_xlen_t k = 0; fits && k < Rf_xlength(into); ++k) {
      fits = TYPEOF(VECTOR_ELT(into, k)) == REALSXP && Rf_xlength(VECTOR_ELT(into, k)) == cells;
    }
    if (!fits) {
      Rcpp::stop("The outputs must be a list of a double vector of the core cells per output.");
    }
  }
  if (heights_buffer != R_NilValue && (TYPEOF(heights_buffer) != REALSXP ||
                                       Rf_xlength(heights_buffer) < Rf_xlength(dem))) {
    Rcpp::stop("The heights' buffer must be a double vector at least as long as the heights.");
  }
  Rcpp::List result(n_out * radii + n_geometry);
  Rcpp::CharacterVector names(n_out * radii + n_geometry);
  // out[i][o]: output o at radius i
  std::vector<std::array<int*, 4>> out(radii, std::array<int*, 4>{nullptr, nullptr, nullptr, nullptr});
  for (int o = 0, k = 0; o < 4; ++o) {
    if (!want[o]) continue;
    for (int i = 0; i < radii; ++i, ++k) {
      SEXP v = doubles ? VECTOR_ELT(into, k) : uninitialised_integers(cells);
      result[k] = v;  // protected from here on
      if (radii == 1) {
        names[k] = output_names[o];
      } else {
        char radius[32];
        std::snprintf(radius, sizeof radius, "%.15g", search[i]);
        names[k] = std::string(output_names[o]) + "_" + radius;
      }
      if (doubles) {
        // the kernel's integers, which only the threads read
        run->integers.emplace_back(new int[static_cast<std::size_t>(cells)]);
        out[i][o] = run->integers.back().get();
        converted.emplace_back(out[i][o], REAL(v));
      } else {
        out[i][o] = INTEGER(v);
      }
      if (!doubles) advise_huge_pages(out[i][o], static_cast<std::size_t>(cells) * sizeof(int));
      if (!row_major) {
        Rcpp::IntegerVector dim = Rcpp::IntegerVector::create(nrows, ncols);
        Rf_setAttrib(v, R_DimSymbol, dim);
      }
    }
  }
  // the geometry outputs after the integer ones, as doubles (those given)
  double* geometry_out[geometry_count] = {};
  for (int o = 0, k = n_out * radii; o < geometry_count; ++o) {
    if (!want_geometry[o]) continue;
    SEXP v = doubles ? VECTOR_ELT(into, k) : uninitialised_doubles(cells);
    result[k] = v;
    names[k++] = geometry_names[o];
    geometry_out[o] = REAL(v);
    advise_huge_pages(geometry_out[o], static_cast<std::size_t>(cells) * sizeof(double));
    if (!row_major) {
      Rcpp::IntegerVector dim = Rcpp::IntegerVector::create(nrows, ncols);
      Rf_setAttrib(v, R_DimSymbol, dim);
    }
  }
  result.attr("names") = names;
  run->result = result;
  if (n_out + n_geometry == 0) return run;

  double* heights = REAL(dem);
  if (heights_buffer != R_NilValue) {
    // the heights go into a buffer that outlives the band, so that R may
    // collect theirs at once
    std::copy(heights, heights + Rf_xlength(dem), REAL(heights_buffer));
    heights = REAL(heights_buffer);
  }
  // the kernels are built at the run (see build_kernels)
  ZonePlan& plan = run->plan;
  plan.heights = heights;
  plan.kernel_rows = kernel_rows;
  plan.kernel_cols = kernel_cols;
  plan.row_major = row_major;
  plan.core_first = core_first;
  plan.first_row.assign(zone_first.begin(), zone_first.end());
  plan.last_row.assign(zone_last.begin(), zone_last.end());
  plan.x_res.assign(zone_x_res.begin(), zone_x_res.end());
  plan.y_res.assign(zone_y_res.begin(), zone_y_res.end());
  plan.settings = std::move(settings);
  plan.elevation_threshold = elevation_threshold;
  plan.request = request;
  plan.nodata = NA_REAL;
  plan.out = std::move(out);
  std::copy(geometry_out, geometry_out + geometry_count, plan.geometry_out.begin());
  plan.converted = std::move(converted);
  plan.doubles = doubles;
  run->threads = threads > 0 ? static_cast<std::size_t>(threads) : parallel_thread_count();
  run->rows = kernel_rows * static_cast<std::size_t>(zones);
  return run;
}

}  // namespace

Rcpp::List geomorphons_lean(const LeanArguments& args) {
  std::unique_ptr<LeanRun> run = prepare_lean(args);
  if (run->rows > 0) run_polled(*run);
  return run->result;
}

// The same classification in two calls, so that R can read the next band and
// write the last one while this one is classified. The start call checks and
// prepares everything on R's thread (outputs allocated there, kept with the
// heights in the job's protected slot) and hands the loop to a controller
// thread, which runs the threads and touches nothing of R. The finish call
// waits for them, polling for a user interrupt, and returns the outputs;
// cancelling, or the job's finalizer, stops and joins them.
namespace {

class LeanJob {
 public:
  explicit LeanJob(std::unique_ptr<LeanRun> run) : run_(std::move(run)) {
    if (run_->rows == 0) return;
    running_ = true;
    controller_.reset(new tthread::thread(&LeanJob::control, this));
    if (!controller_->joinable()) {
      // no thread: finish() runs the loop itself
      controller_.reset();
      running_ = false;
      deferred_ = true;
    }
  }

  ~LeanJob() { stop_and_join(); }

  Rcpp::List finish() {
    if (deferred_) {
      deferred_ = false;
      run_polled(*run_);
      return run_->result;
    }
    bool interrupted = false;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ended_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !running_; })) {
          break;
        }
      }
      if (!interrupted && interrupt_pending()) {
        interrupted = true;
        run_->stop.store(true, std::memory_order_relaxed);
      }
    }
    join();
    if (interrupted) throw Rcpp::internal::InterruptedException();
    if (error_) std::rethrow_exception(error_);
    return run_->result;
  }

  void stop_and_join() {
    if (run_) run_->stop.store(true, std::memory_order_relaxed);
    join();
  }

 private:
  static void control(void* arg) {
    LeanJob& job = *static_cast<LeanJob*>(arg);
    try {
      if (!job.run_->all) build_kernels(*job.run_);
      parallel_rows_polled(0, job.run_->rows, *job.run_->all,
                           parallel_chunk_rows(parallel_grain_size()), job.run_->threads,
                           [] { return false; }, job.run_->stop);
    } catch (...) {
      job.error_ = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(job.mutex_);
    job.running_ = false;
    job.ended_.notify_all();
  }

  void join() {
    if (controller_ && controller_->joinable()) controller_->join();
    controller_.reset();
  }

  std::unique_ptr<LeanRun> run_;
  std::unique_ptr<tthread::thread> controller_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  bool deferred_ = false;
  std::exception_ptr error_;
};

void finalize_job(SEXP ptr) {
  delete static_cast<LeanJob*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

// The job of `ptr`, taken out of it: from here on the caller owns it (and
// keeps the heights and outputs of the protected slot alive until it is done).
std::unique_ptr<LeanJob> take_job(SEXP ptr) {
  if (TYPEOF(ptr) != EXTPTRSXP) Rcpp::stop("The job must be one that the start routine made.");
  std::unique_ptr<LeanJob> job(static_cast<LeanJob*>(R_ExternalPtrAddr(ptr)));
  R_ClearExternalPtr(ptr);
  R_SetExternalPtrProtected(ptr, R_NilValue);
  return job;
}

}  // namespace

SEXP geomorphons_lean_start(const LeanArguments& args, SEXP heights_buffer, SEXP into) {
  std::unique_ptr<LeanRun> run = prepare_lean(args, heights_buffer, into);
  // the heights read and the outputs stay alive as long as the job
  Rcpp::List kept = Rcpp::List::create(heights_buffer != R_NilValue ? heights_buffer : args.dem,
                                       run->result);
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, kept));
  R_RegisterCFinalizerEx(ptr, finalize_job, TRUE);
  LeanJob* job = new LeanJob(std::move(run));
  R_SetExternalPtrAddr(ptr, job);
  UNPROTECT(1);
  return ptr;
}

Rcpp::List geomorphons_lean_finish(SEXP ptr) {
  const Rcpp::RObject kept = TYPEOF(ptr) == EXTPTRSXP ? R_ExternalPtrProtected(ptr) : R_NilValue;
  std::unique_ptr<LeanJob> job = take_job(ptr);
  if (!job) Rcpp::stop("The job has already been finished or cancelled.");
  return job->finish();
}

SEXP geomorphons_lean_cancel(SEXP ptr) {
  const Rcpp::RObject kept = TYPEOF(ptr) == EXTPTRSXP ? R_ExternalPtrProtected(ptr) : R_NilValue;
  std::unique_ptr<LeanJob> job = take_job(ptr);
  if (job) job->stop_and_join();
  return R_NilValue;
}

SEXP geomorphons_lean_buffers(Rcpp::NumericVector lengths) {
  Rcpp::List buffers(lengths.size());
  for (R_xlen_t k = 0; k < lengths.size(); ++k) {
    if (!(lengths[k] >= 0) || lengths[k] > static_cast<double>(R_XLEN_T_MAX)) {
      Rcpp::stop("The lengths of the buffers must be counts of cells.");
    }
    const R_xlen_t n = static_cast<R_xlen_t>(lengths[k]);
    buffers[k] = Rcpp::unwindProtect([n] { return Rf_allocVector(REALSXP, n); });
  }
  return buffers;
}

SEXP geomorphons_keep_freed_blocks() {
  keep_freed_blocks();
  return R_NilValue;
}
