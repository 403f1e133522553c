// The one writer of the outputs of both kernels: the landform, the canonical
// ternary code and the two counts of a classified cell, or the nodata fill of
// an unclassified one; eight cells of a column at a time, in pairs of lanes
// where the CPU has SSE2. The geometry outputs of a batch go with streaming
// stores where the CPU has them and the cells fill a cache line.
#ifndef QUORVALE_OUTPUT_WRITER_H
#define QUORVALE_OUTPUT_WRITER_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define QUORVALE_STREAMING_STORES 1
#endif

#include "geometry_outputs.h"
#include "kernel_input.h"
#include "landform_tables.h"
#include "ternary_codes.h"

// Rows of a column classified side by side, and written together.
inline constexpr int batch = 8;

// The ternary code and the counts of +1 and -1 directions of a cell, as its
// direction values are taken, the last direction first.
struct CellCounts {
  int code = 0;
  int positive = 0;
  int negative = 0;
  void take(int value) {
    code = code * 3 + (value + 1);
    positive += value == 1;
    negative += value == -1;
  }
};

// The same for the cells of a batch, lane by lane (batch_counts below).
// Not initialised: whoever makes one fills every lane (a row driver keeps one
// per radius for each batch).
struct BatchCounts {
  int code[batch];
  int positive[batch];
  int negative[batch];
};

// Four ints side by side (SSE2 on x86-64, NEON on arm64).
typedef std::int32_t i32x4 __attribute__((vector_size(16)));

// The codes and counts of a batch from the values (-1, 0 or +1) of its eight
// directions, `value[j][i]` that of direction j in row i: the code of a row
// is the sum of 3^j (value + 1), and the lanes are added up four at a time.
inline BatchCounts batch_counts(const int (&value)[8][batch]) {
  static_assert(batch % 4 == 0, "a batch is a whole number of vectors of four");
  constexpr int vectors = batch / 4;
  i32x4 code[vectors] = {}, positive[vectors] = {}, negative[vectors] = {};
  const i32x4 one = {1, 1, 1, 1};
  for (int j = 7; j >= 0; --j) {
    for (int h = 0; h < vectors; ++h) {
      i32x4 v;
      std::memcpy(&v, value[j] + 4 * h, sizeof v);
      code[h] = code[h] * 3 + (v + one);
      positive[h] -= v == one;  // a comparison gives -1 where it holds
      negative[h] -= v == -one;
    }
  }
  BatchCounts counts;
  for (int h = 0; h < vectors; ++h) {
    std::memcpy(counts.code + 4 * h, &code[h], sizeof code[h]);
    std::memcpy(counts.positive + 4 * h, &positive[h], sizeof positive[h]);
    std::memcpy(counts.negative + 4 * h, &negative[h], sizeof negative[h]);
  }
  return counts;
}

// The geometry outputs (those of `wanted`; the others are not defined) of
// the `batch` cells of a batch from the height differences dz[j][i] and
// distances d[j][i] of the deciding steps of their directions, computed on
// some lanes, with `undefined` for a value that is NaN.
using GeometryOfBatch = void (*)(const double (&dz)[8][batch], const double (&d)[8][batch],
                                 const DirectionAxes& axes, unsigned wanted, double undefined,
                                 double (&out)[geometry_count][batch]);
// ... on pairs of lanes.
inline void pair_geometry_of_batch(const double (&dz)[8][batch], const double (&d)[8][batch],
                                   const DirectionAxes& axes, unsigned wanted, double undefined,
                                   double (&out)[geometry_count][batch]) {
  geometry_of_cells<f64x2, batch>(dz, d, axes, wanted, undefined, out);
}

// Integer outputs of the columns [first_col, end_col) only: the cell in row r
// and column c goes to element r + (c - first_col) * nrows of each non-null
// array, the landform code, ternary code or count where classified and
// INT_MIN (R's NA) elsewhere. Null arrays are not written, nor are the double
// views of the kernel input.
// The geometry outputs (GeometryOutput order) are doubles of the same
// layout, NaN where unclassified or not defined (the nodata value when it is
// a NaN, such as R's NA); a null array is not asked for.
struct IntegerOutputs {
  int* out[4] = {nullptr, nullptr, nullptr, nullptr};  // forms, ternary, positive, negative
  double* geometry[geometry_count] = {};
  std::int64_t first_col = 0;
  std::int64_t end_col = 0;
};

class OutputWriter {
 public:
  // With `every_output` the outputs not asked for get zeros, so that every
  // cell of every output is written; without, they are not touched. The
  // canonical code table must be filled when the ternary code is asked for.
  OutputWriter(const KernelInput& in, bool every_output) {
    out_[0] = in.forms_out.begin();
    out_[1] = in.ternary_out.begin();
    out_[2] = in.positive_out.begin();
    out_[3] = in.negative_out.begin();
    want_[0] = in.forms_type > 0;
    want_[1] = in.want_ternary > 0;
    want_[2] = in.want_positive > 0;
    want_[3] = in.want_negative > 0;
    for (int o = 0; o < 4; ++o) {
      written_[o] = want_[o] || every_output;
      fill_[o] = want_[o] ? in.nodata : 0.0;
    }
    for (int n = 0; n <= 8; ++n) {
      for (int p = 0; p <= 8; ++p) {
        int_form_of_[n][p] = form_from_counts(n, p, in.forms_type, G_FL);
        form_of_[n][p] = static_cast<double>(int_form_of_[n][p]);
      }
    }
  }

  // Integer outputs instead of the double views of `in`.
  OutputWriter(const KernelInput& in, const IntegerOutputs& outputs) : OutputWriter(in, false) {
    integer_ = true;
    int_shift_ = std::max<std::int64_t>(0, outputs.first_col) * in.nrows;
    for (int o = 0; o < 4; ++o) {
      int_out_[o] = outputs.out[o];
      want_[o] = want_[o] && int_out_[o] != nullptr;
      written_[o] = want_[o];
    }
    for (int o = 0; o < geometry_count; ++o) {
      geometry_out_[o] = outputs.geometry[o];
      if (geometry_out_[o] != nullptr) geometry_ |= 1u << o;
    }
    axes_ = in.map_axes;
    if (std::isnan(in.nodata)) undefined_ = in.nodata;  // R's NA, say
  }

  // Whether geometry outputs are asked for: then the cells go one by one to
  // write_geometry, never in batches.
  bool geometry() const { return geometry_ != 0; }

  // The geometry of the `batch` classified cells of a column from `at` on,
  // from the height differences and distances of the steps that the values
  // of their directions rest on (dz[j][i], d[j][i]: direction j of cell i).
  void write_geometry_batch(std::int64_t at, const double (&dz)[8][batch],
                            const double (&d)[8][batch]) const {
    double value[geometry_count][batch];
    geometry_of_batch_(dz, d, axes_, geometry_, undefined_, value);
    const std::int64_t at0 = at - int_shift_;
    for (int o = 0; o < geometry_count; ++o) {
      if (geometry_out_[o] == nullptr) continue;
      double* out = geometry_out_[o] + at0;
#if defined(QUORVALE_STREAMING_STORES)
      // (as in write_batch: only where the cells fill one cache line)
      if (reinterpret_cast<std::uintptr_t>(out) % 64 == 0) {
        for (int i = 0; i < batch; i += 2) _mm_stream_pd(out + i, _mm_loadu_pd(value[o] + i));
        continue;
      }
#endif
      std::memcpy(out, value[o], sizeof value[o]);
    }
  }

  // The lanes that write_geometry_batch computes on (every one gives the
  // same bits): pairs, unless a kernel names a wider path's.
  void use_geometry_lanes(GeometryOfBatch f) { geometry_of_batch_ = f; }

  // The geometry of the classified cell at `at`, from the steps that the
  // values of its eight directions rest on.
  void write_geometry(std::int64_t at, const DecidingStep (&step)[8]) const {
    double value[geometry_count];
    geometry_from_steps(step, axes_, geometry_, value);
    const std::int64_t i = at - int_shift_;
    for (int o = 0; o < geometry_count; ++o) {
      if (geometry_out_[o] != nullptr) {
        geometry_out_[o][i] = std::isnan(value[o]) ? undefined_ : value[o];
      }
    }
  }

  // The cell at element offset `at` is not classified.
  void fill(std::int64_t at) const {
    if (integer_) {
      for (int o = 0; o < 4; ++o) {
        if (want_[o]) int_out_[o][at - int_shift_] = INT_MIN;
      }
      if (geometry_ != 0) {
        for (int o = 0; o < geometry_count; ++o) {
          if (geometry_out_[o] != nullptr) geometry_out_[o][at - int_shift_] = undefined_;
        }
      }
      return;
    }
    for (int o = 0; o < 4; ++o) {
      if (written_[o]) out_[o][at] = fill_[o];
    }
  }

  // The cell at `at` has pattern code `code` and the given counts (both in 0..8).
  void write(std::int64_t at, int code, int positive, int negative) const {
    if (integer_) {
      const std::int64_t i = at - int_shift_;
      if (want_[0]) int_out_[0][i] = int_form_of_[negative][positive];
      if (want_[1]) int_out_[1][i] = static_cast<int>(ternary_codes[code]);
      if (want_[2]) int_out_[2][i] = positive;
      if (want_[3]) int_out_[3][i] = negative;
      return;
    }
    if (written_[0]) out_[0][at] = want_[0] ? form_of_[negative][positive] : 0.0;
    if (written_[1]) out_[1][at] = want_[1] ? ternary_codes[code] : 0.0;
    if (written_[2]) out_[2][at] = want_[2] ? positive : 0.0;
    if (written_[3]) out_[3][at] = want_[3] ? negative : 0.0;
  }

  void write(std::int64_t at, const CellCounts& counts) const {
    write(at, counts.code, counts.positive, counts.negative);
  }

  // The `batch` cells of a column from `at` on, with plain stores: on fresh
  // outputs (a call's, whose pages the system has just zeroed) and on
  // outputs already touched alike, streaming stores took longer here (see
  // bench/README.md).
  void write_batch(std::int64_t at, const BatchCounts& counts) const {
    static_assert(batch * sizeof(double) == 64, "a batch of one output is one cache line");
    if (integer_) {
      const std::int64_t at0 = at - int_shift_;
      if (want_[0]) {
        // (an int table, the lanes unrolled: a lookup is two loads and a store)
        int* out = int_out_[0] + at0;
#pragma GCC unroll 8
        for (int i = 0; i < batch; ++i) out[i] = int_form_of_[counts.negative[i]][counts.positive[i]];
      }
      if (want_[1]) {
        for (int i = 0; i < batch; ++i) {
          int_out_[1][at0 + i] = static_cast<int>(ternary_codes[counts.code[i]]);
        }
      }
      if (want_[2]) std::memcpy(int_out_[2] + at0, counts.positive, sizeof counts.positive);
      if (want_[3]) std::memcpy(int_out_[3] + at0, counts.negative, sizeof counts.negative);
      return;
    }
    // the cells of the four outputs, then each output's stores, whole (the
    // loops unrolled, so that the cells stay in registers)
#if defined(QUORVALE_STREAMING_STORES)
    __m128d value[4][batch / 2];
#pragma GCC unroll 4
    for (int i = 0; i < batch; i += 2) {
      value[0][i / 2] = _mm_set_pd(form_of_[counts.negative[i + 1]][counts.positive[i + 1]],
                                   form_of_[counts.negative[i]][counts.positive[i]]);
      value[2][i / 2] = _mm_cvtepi32_pd(_mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(counts.positive + i)));
      value[3][i / 2] = _mm_cvtepi32_pd(_mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(counts.negative + i)));
      // (the code table is read only when it is filled)
      value[1][i / 2] =
          want_[1] ? _mm_cvtepi32_pd(_mm_set_epi32(0, 0, ternary_codes[counts.code[i + 1]],
                                                   ternary_codes[counts.code[i]]))
                   : _mm_setzero_pd();
    }
#pragma GCC unroll 4
    for (int o = 0; o < 4; ++o) {
      if (!written_[o]) continue;
      double* out = out_[o] + at;
#pragma GCC unroll 4
      for (int i = 0; i < batch / 2; ++i) {
        _mm_storeu_pd(out + 2 * i, want_[o] ? value[o][i] : _mm_setzero_pd());
      }
    }
#else
    double value[4][batch];
    for (int i = 0; i < batch; ++i) {
      value[0][i] = form_of_[counts.negative[i]][counts.positive[i]];
      value[1][i] = want_[1] ? ternary_codes[counts.code[i]] : 0.0;
      value[2][i] = counts.positive[i];
      value[3][i] = counts.negative[i];
    }
    for (int o = 0; o < 4; ++o) {
      if (!written_[o]) continue;
      double* out = out_[o] + at;
      for (int i = 0; i < batch; ++i) out[i] = want_[o] ? value[o][i] : 0.0;
    }
#endif
  }

  // The streaming stores of this thread reach memory before it is joined.
  static void finish() {
#if defined(QUORVALE_STREAMING_STORES)
    _mm_sfence();
#endif
  }

 private:
  double* out_[4];  // forms, ternary, positive, negative
  bool want_[4];
  bool written_[4];
  double fill_[4];
  double form_of_[9][9];  // the form of each count of lower and higher directions
  int int_form_of_[9][9];  // the same as ints
  // integer outputs instead of out_, from the cell offset int_shift_ on
  bool integer_ = false;
  int* int_out_[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int64_t int_shift_ = 0;
  // geometry outputs, beside the integer ones
  unsigned geometry_ = 0;
  double* geometry_out_[geometry_count] = {};
  DirectionAxes axes_;
  GeometryOfBatch geometry_of_batch_ = pair_geometry_of_batch;
  double undefined_ = std::numeric_limits<double>::quiet_NaN();  // nodata when it is a NaN
};

#endif
