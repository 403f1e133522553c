// The fast per-cell kernel. It reads the run parameters of a filled
// GeomorphonWorker, builds per-run tables from them, and classifies rows with
// results identical, bit for bit, to GeomorphonWorker::operator().
//
// Unlike the reference kernel it writes every cell of the rows it is given in
// all four outputs: the result or nodata in the requested ones, zeros in the
// others. The outputs therefore need no filling before the parallel loop.
// With integer outputs it writes the requested ones only, and only in the
// columns given.
#ifndef QUORVALE_GEOMORPHON_FAST_H
#define QUORVALE_GEOMORPHON_FAST_H

#include <RcppParallel/Common.h>

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geomorphon_worker.h"

class FastGeomorphonWorker : public RcppParallel::Worker {
 public:
  // `settings` must outlive this object; its views are the DEM and outputs.
  explicit FastGeomorphonWorker(const GeomorphonWorker& settings);

  // Integer outputs of the columns [first_col, end_col) only: the cell in
  // row r and column c goes to element r + (c - first_col) * nrows of each
  // non-null array, the landform code, ternary code or count where
  // classified and INT_MIN (R's NA) elsewhere. Null arrays are not written,
  // nor are the double views of `settings`.
  struct IntegerOutputs {
    int* out[4] = {nullptr, nullptr, nullptr, nullptr};  // forms, ternary, positive, negative
    std::int64_t first_col = 0;
    std::int64_t end_col = 0;
  };
  FastGeomorphonWorker(const GeomorphonWorker& settings, const IntegerOutputs& outputs);

  // When `stop` becomes true the worker leaves its rows unfinished, at the
  // next column.
  void stop_on(const std::atomic<bool>* stop) { stop_ = stop; }
  ~FastGeomorphonWorker() override = default;

  void operator()(std::size_t begin, std::size_t end) override;

  // What the kernel decided from the step distance of an extreme (index 0 of
  // a direction's table stands for "no step": distance 0).
  struct StepRule {
    double distance;    // the reference's sqrt((k dr y_res)^2 + (k dc x_res)^2)
    double above;       // exact: an extreme is above when its angle > this
    double below;       // exact: an extreme is below when its angle < this
    double above_low;   // slope below this: certainly not above
    double above_high;  // slope above this: certainly above
    double below_low;   // slope below this: certainly below
    double below_high;  // slope above this: certainly not below
    bool elevation_applies;
    double rise;        // elevation threshold: dz > rise gives +1
    double fall;        // dz < fall gives -1
    // The same for an extreme of the given sign, so that it is one test
    // either way: where the threshold does not apply the highest stays +1
    // (-inf, -inf) and the lowest -1 (+inf, +inf).
    double rise_of_highest, fall_of_highest;
    double rise_of_lowest, fall_of_lowest;
  };

  struct Direction {
    std::int64_t stride;       // element offset of one step in the DEM
    int dr;
    int dc;
    int first;                 // skip_cells + 1
    int first_examined;        // first step whose distance is not below 1e-9
    int last;                  // last step within the search radius and the grid extent
    bool simple;               // every step examined, with a safe 1/d
    std::vector<double> inverse_distance;  // per step; NaN where 1/d is not safe
    std::vector<StepRule> rules;           // per step, index 0 = no step
  };

  struct Extreme;  // the running highest or lowest angle of a march
  static constexpr int batch = 8;  // rows of a column marched side by side
  // The ternary codes and the counts of +1 and -1 directions of a batch.
  struct BatchCounts {
    int code[batch] = {};
    int positive[batch] = {};
    int negative[batch] = {};
  };

 private:
  template <bool NanNodata>
  void run(std::size_t begin, std::size_t end);
  template <bool NanNodata>
  int direction_value(const double* centre, std::int64_t r, std::int64_t c, double z0,
                      const Direction& dir, bool clean) const;
  template <bool NanNodata, bool Indexed>
  void classify_batches(const double* centre, std::int64_t r, std::int64_t c) const;
  template <bool NanNodata, bool Indexed, int Mode>
  void classify_batch(const double* centre, std::int64_t r, std::int64_t c) const;
  template <bool NanNodata, int Mode>
  void classify_batch_plain(const double* centre, std::int64_t r, std::int64_t c) const;
  template <bool NanNodata, int Mode>
  void classify_batch_indexed(const double* centre, std::int64_t r, std::int64_t c) const;
  int last_step(const Direction& dir, std::int64_t c) const;
  int last_step_in_rows(const Direction& dir, std::int64_t r, int last) const;
  template <int Mode>
  void decide_plain(const double* hi, const double* lo, int* value, int count) const;
  template <int Mode>
  void decide_indexed(const double* centre, const double* z0, const Direction& dir, int last,
                      const double* hi1, const double* hi2, const double* lo1, const double* lo2,
                      const double* hi_k, const double* lo_k, int* value) const;
  void write(std::int64_t at, int code, int positive, int negative) const;
  template <bool NanNodata>
  void finish_batch(const double* centre, std::int64_t r, std::int64_t c, const double* z0,
                    int (&value)[8][batch]) const;
  void write_batch(std::int64_t at, const BatchCounts& counts) const;
  template <bool Indexed>
  int clean_march(const double* centre, double z0, const Direction& dir, int last) const;
  int decide(Extreme& hi, Extreme& lo, const Direction& dir, bool exact_allowed) const;
  int clean_decide(double slope_hi, double slope_lo, const StepRule& rule_hi,
                   const StepRule& rule_lo, double dz_hi, double dz_lo, bool steps_known) const;

  const GeomorphonWorker& w_;
  double tan_tolerance_;
  bool indexed_;        // the decision depends on the distance of an extreme
  std::int64_t reach_;  // most steps of any direction
  bool all_simple_;
  StepRule plain_rule_;  // the rule of every step when nothing depends on its distance
  double form_of_[9][9];  // the form of each count of lower and higher directions
  std::int64_t batch_first_row_;  // the rows that batches may take
  std::int64_t batch_last_row_;
  Direction dirs_[8];
  double* out_[4];  // forms, ternary, positive, negative
  bool want_[4];
  // Integer outputs instead of out_, and the columns they cover.
  bool integer_ = false;
  int* int_out_[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int64_t first_col_ = 0;
  std::int64_t end_col_ = 0;
  std::int64_t int_shift_ = 0;  // first_col_ * nrows: cell offset of element 0
  const std::atomic<bool>* stop_ = nullptr;
};

#endif
