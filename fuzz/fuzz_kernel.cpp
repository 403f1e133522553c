// libFuzzer target for the classification core. The input bytes choose the
// grid, the heights and every run parameter; each input runs the parameter
// checks and both kernels, checks that the fast kernel gives the reference
// kernel's outputs bit for bit, and checks what must hold for every run.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "geomorphon_fast.h"
#include "geometry_outputs.h"
#include "geomorphon_worker.h"
#include "kernel_input.h"
#include "lane_paths.h"
#include "run_setup.h"
#include "ternary_codes.h"

namespace {

// Hands out the fuzz input front to back, and each read moves the position on for good. The order
// of the reads in the target is therefore the input format: adding, dropping or reordering one
// changes what every later byte means for a saved input. Reads past the end give 0 instead of
// failing, so an input of any length, even an empty one, describes a complete run.
class Bytes {
 public:
  // Keeps only the pointer, so the buffer has to outlive the reader.
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Puts the first byte lowest by shifting, so an input gives the same value on hosts of either
  // byte order. Any bit pattern can come out, including NaNs with unusual payloads, infinities and
  // subnormals.
  double raw_double() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // Mostly plausible values, with the awkward ones well represented.
  double parameter(double scale) {
    // Selectors from 160 up index this table: its 14 entries take 160 to 173, and 174 to 255 fall
    // through to a raw double. Adding an entry shifts that boundary.
    static const double special[] = {0.0, -0.0, 1e-9, 1e-12, -1.0, 0.5, 1.0, 2.0, 3.0, 1e300,
                                     -1e300, std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    const std::uint8_t selector = byte();
    // Steps of a sixteenth of `scale`: selector 0 gives 0, 16 gives `scale` itself and 159 gives
    // 9.9375 times `scale`.
    if (selector < 160) return scale * selector / 16.0;
    if (selector < 160 + sizeof special / sizeof special[0]) return special[selector - 160];
    return raw_double();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Stricter than == in one way and looser in another: 0.0 and -0.0 differ, while a NaN matches a
// NaN with the same payload. The nodata value may be NaN, so == could not recognise it.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Aborts rather than using assert, so the checks still work in a build with NDEBUG; libFuzzer
// reports the abort as a crash and keeps the input.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  // Sides run from 1 to 40, so single-row and single-column grids occur: a byte of 39 gives 40 and
  // a byte of 40 wraps round to 1.
  const int nrows = 1 + in.byte() % 40;
  const int ncols = 1 + in.byte() % 40;
  const double search = in.parameter(1.0);
  const double skip = in.parameter(0.25);
  const double flat = in.parameter(1.0);
  const double dist = in.parameter(0.5);
  static const char* modes[] = {"anglev1", "anglev2", "anglev2_distance", ""};
  const std::string mode = modes[in.byte() % 4];
  const double elevation_threshold = in.byte() % 2 ? in.parameter(0.1) : 0.0;
  const bool use_meters = in.byte() % 2;
  const double x_res = in.parameter(1.0);
  const double y_res = in.byte() % 2 ? x_res : in.parameter(1.0);
  OutputRequest outputs;
  const std::uint8_t wants = in.byte();
  // With the bit set the value runs from -1 to 10, so a set bit can still mean no forms output.
  // That is why the tests below ask for > 0 and not for nonzero.
  outputs.forms_type = (wants & 1) ? static_cast<int>(in.byte() % 12) - 1 : 0;
  outputs.want_ternary = (wants >> 1) & 1;
  outputs.want_positive = (wants >> 2) & 1;
  outputs.want_negative = (wants >> 3) & 1;
  const double nodata = (wants >> 4) & 1 ? -9999.0 : std::numeric_limits<double>::quiet_NaN();

  RunSettings settings;
  try {
    // A parameter_error is an ordinary outcome and ends the input quietly. Nothing else is caught
    // here, so any other exception escapes and counts as a failure.
    settings = setup_run(search, skip, flat, dist, mode, use_meters, x_res, y_res);
  } catch (const parameter_error&) {
    return 0;
  }
  // every accepted run satisfies what the kernel relies on
  check(settings.search_cells >= 1 && settings.skip_cells >= 0 &&
        settings.skip_cells < settings.search_cells && x_res > 1e-9 && y_res > 1e-9);

  const std::size_t cells = static_cast<std::size_t>(nrows) * ncols;
  std::vector<double> dem(cells);
  const double base = in.parameter(100.0);
  for (double& z : dem) {
    // The top three bits choose the kind of cell and the low five its detail. For example 133 (4 *
    // 32 + 5) gives base + 5, and 165 (5 * 32 + 5) gives base + 0.05. Once the input has run out,
    // the zero bytes make the remaining cells NaN.
    const std::uint8_t b = in.byte();
    switch (b >> 5) {
      case 0: z = std::numeric_limits<double>::quiet_NaN(); break;
      case 1: z = nodata; break;
      case 2: z = (b & 1) ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity(); break;
      case 3: z = (b & 1 ? 1e300 : 1e-300) * ((b & 2) ? -1 : 1); break;
      default: z = base + (b & 31) * ((b >> 5) == 4 ? 1.0 : 0.01); break;
    }
  }

  std::vector<double> forms(cells, 0.0), ternary(cells, 0.0), positive(cells, 0.0),
      negative(cells, 0.0);
  if (outputs.want_ternary > 0) generate_ternary_codes();
  // The views write into the vectors' own storage, which is how the results are read back, so a
  // vector must not be resized while a worker holds a view of it.
  auto view = [&](std::vector<double>& v) {
    return MatrixView(v.data(), static_cast<std::size_t>(nrows), static_cast<std::size_t>(ncols));
  };
  GeomorphonWorker worker(view(dem), view(forms), view(ternary), view(positive), view(negative),
                          settings, x_res, y_res, elevation_threshold, outputs, nodata);
  worker(0, static_cast<std::size_t>(nrows));

  // The fast kernel writes every cell of all four outputs itself: start
  // from a pattern that no result has.
  std::vector<double> fast_out[4];
  for (auto& v : fast_out) {
    v.resize(cells);
    std::memset(v.data(), 0xa5, cells * sizeof(double));
  }
  // every lane path this CPU runs, each on outputs full of garbage, over two
  // ranges, as the parallel loop would hand them out
  const std::size_t split = static_cast<std::size_t>(nrows) / 2;
  const std::vector<double>* reference[4] = {&forms, &ternary, &positive, &negative};
  for (LanePath path : {LanePath::pairs, LanePath::avx2, LanePath::avx512}) {
    if (!lane_path_supported(path)) continue;
    force_lane_path(path);
    // Refilled for each path; otherwise a cell that one path skipped would still hold the right
    // answer from the path before.
    for (auto& v : fast_out) std::memset(v.data(), 0xa5, cells * sizeof(double));
    FastGeomorphonWorker fast(KernelInput(view(dem), view(fast_out[0]), view(fast_out[1]),
                                          view(fast_out[2]), view(fast_out[3]), settings, x_res,
                                          y_res, elevation_threshold, outputs, nodata));
    fast(0, split);
    fast(split, static_cast<std::size_t>(nrows));
    for (int o = 0; o < 4; ++o) {
      // The reference vectors start at 0.0 and stay so for an unrequested output, so this also
      // demands that the fast kernel overwrite the pattern with zeros there.
      check(std::memcmp(fast_out[o].data(), reference[o]->data(), cells * sizeof(double)) == 0);
    }
  }
  // Ends the forcing, so the choice does not carry over into the next input handled by the same
  // process.
  release_lane_path();

  // Marks every value that ternary_rotate returns for some code; a ternary output has to be one of
  // them. Built on the first input that gets here and kept for the later ones.
  static const std::vector<bool> canonical = [] {
    std::vector<bool> is_canonical(ternary_code_max + 1, false);
    for (unsigned c = 0; c <= ternary_code_max; ++c) is_canonical[ternary_rotate(c)] = true;
    return is_canonical;
  }();

  for (std::size_t i = 0; i < cells; ++i) {
    // One requested output holding nodata is enough to mark the cell, and the checks below then
    // require it of all the requested ones. A NaN with other bits than `nodata` does not count; it
    // goes on to the range checks, where every comparison with NaN is false and so fails.
    const bool written_nodata =
        (outputs.want_positive > 0 && same_bits(positive[i], nodata)) ||
        (outputs.want_negative > 0 && same_bits(negative[i], nodata)) ||
        (outputs.forms_type > 0 && same_bits(forms[i], nodata)) ||
        (outputs.want_ternary > 0 && same_bits(ternary[i], nodata));
    if (written_nodata) {
      // an unclassified cell holds exactly the nodata bits in every requested output
      if (outputs.want_positive > 0) check(same_bits(positive[i], nodata));
      if (outputs.want_negative > 0) check(same_bits(negative[i], nodata));
      if (outputs.forms_type > 0) check(same_bits(forms[i], nodata));
      if (outputs.want_ternary > 0) check(same_bits(ternary[i], nodata));
      continue;
    }
    if (outputs.want_positive > 0) check(positive[i] >= 0 && positive[i] <= 8);
    if (outputs.want_negative > 0) check(negative[i] >= 0 && negative[i] <= 8);
    if (outputs.want_positive > 0 && outputs.want_negative > 0) {
      check(positive[i] + negative[i] <= 8);
    }
    if (outputs.forms_type > 0) check(forms[i] >= 1 && forms[i] <= 10);
    if (outputs.want_ternary > 0) {
      // The range tests come first because && stops at the first false one: a NaN, negative or too
      // large value never reaches the cast and the index.
      check(ternary[i] >= 0 && ternary[i] <= ternary_code_max &&
            canonical[static_cast<std::size_t>(ternary[i])]);
    }
  }
  // unrequested outputs are never written
  if (outputs.forms_type <= 0) for (double v : forms) check(same_bits(v, 0.0));
  if (outputs.want_ternary <= 0) for (double v : ternary) check(same_bits(v, 0.0));
  if (outputs.want_positive <= 0) for (double v : positive) check(same_bits(v, 0.0));
  if (outputs.want_negative <= 0) for (double v : negative) check(same_bits(v, 0.0));

  // The geometry outputs (a byte of GeometryOutput bits picks them) beside
  // the four integer ones: both kernels bit for bit on every lane path, and
  // the integer outputs those of the run above.
  const unsigned asked = in.byte();
  if (asked != 0) {
    // The output views are empty because this worker only carries the grid and the parameters;
    // results go through the IntegerOutputs pointers instead.
    const MatrixView none(nullptr, 0, 0);
    const GeomorphonWorker base(view(dem), none, none, none, none, settings, x_res, y_res,
                                elevation_threshold, outputs, nodata);
    const bool want_int[4] = {outputs.forms_type > 0, outputs.want_ternary > 0,
                              outputs.want_positive > 0, outputs.want_negative > 0};
    std::vector<int> ints[2];
    std::vector<double> geometry[2];
    IntegerOutputs io[2];
    for (int k = 0; k < 2; ++k) {
      // Four blocks of `cells` ints, one per output: with 6 cells, output 2 starts at index 12.
      // The filler 12345 shows up any write to a block that was not requested.
      ints[k].assign(4 * cells, 12345);
      geometry[k].assign(geometry_count * cells, 0.0);
      std::memset(geometry[k].data(), 0xa5, geometry[k].size() * sizeof(double));
      // A null pointer marks an output as not requested. The pointers lead into `ints` and
      // `geometry`, so neither may reallocate from here on.
      for (int w = 0; w < 4; ++w) io[k].out[w] = want_int[w] ? ints[k].data() + w * cells : nullptr;
      for (int o = 0; o < geometry_count; ++o) {
        io[k].geometry[o] = (asked >> o) & 1 ? geometry[k].data() + o * cells : nullptr;
      }
      io[k].end_col = ncols;
    }
    reference_rows(base, io[0], 0, static_cast<std::size_t>(nrows));
    for (std::size_t i = 0; i < cells; ++i) {
      for (int w = 0; w < 4; ++w) {
        const double plain = (*reference[w])[i];
        // The integer form of a cell is the plain run's value, with nodata and NaN both becoming
        // the smallest int. With nodata at -9999 such a cell must therefore not come out as -9999.
        // The test stands before the cast because converting NaN to int is undefined.
        const int expected = !want_int[w] ? 12345
                             : same_bits(plain, nodata) || std::isnan(plain)
                                 ? std::numeric_limits<int>::min()
                                 : static_cast<int>(plain);
        check(ints[0][w * cells + i] == expected);
      }
      const double range = geometry[0][G_RANGE * cells + i];
      const double variance = geometry[0][G_VARIANCE * cells + i];
      const double extend = geometry[0][G_EXTEND * cells + i];
      const double elongation = geometry[0][G_ELONGATION * cells + i];
      const double azimuth = geometry[0][G_AZIMUTH * cells + i];
      // The bit is tested first because an unrequested block still holds the fill pattern, which
      // is no result. NaN is allowed as a geometry result, so only other values are held to the
      // ranges.
      if ((asked >> G_RANGE) & 1 && !std::isnan(range)) check(range >= 0);
      if ((asked >> G_VARIANCE) & 1 && !std::isnan(variance)) check(variance >= 0);
      if ((asked >> G_EXTEND) & 1 && !std::isnan(extend)) check(extend >= 0);
      // The small tolerance leaves room for rounding when the ratio is 1.
      if ((asked >> G_ELONGATION) & 1 && !std::isnan(elongation)) check(elongation >= 1 - 1e-12);
      if ((asked >> G_AZIMUTH) & 1 && !std::isnan(azimuth)) check(azimuth >= 0 && azimuth < 180);
    }
    for (LanePath path : {LanePath::pairs, LanePath::avx2, LanePath::avx512}) {
      if (!lane_path_supported(path)) continue;
      force_lane_path(path);
      // Assigning the same number of elements reuses the buffer, so the pointers in io[1] stay
      // valid.
      ints[1].assign(4 * cells, 12345);
      std::memset(geometry[1].data(), 0xa5, geometry[1].size() * sizeof(double));
      FastGeomorphonWorker fast(base, io[1]);
      fast(0, split);
      fast(split, static_cast<std::size_t>(nrows));
      check(ints[1] == ints[0]);
      // Compared as bytes, since equal NaNs would fail ==. Unrequested blocks hold the same
      // pattern on both sides, so a stray write to one shows up as well.
      check(std::memcmp(geometry[1].data(), geometry[0].data(),
                        geometry[0].size() * sizeof(double)) == 0);
    }
    release_lane_path();
  }

  // Several radii in one pass: up to three smaller radii below `search`; both
  // kernels at all of them against separate reference runs at each.
  const int smaller = in.byte() % 4;
  if (smaller == 0) return 0;
  std::vector<double> radii;
  // Each smaller radius is 1/16 to 15/16 of `search`; a byte of 7 gives half of it.
  for (int i = 0; i < smaller; ++i) radii.push_back(search * (1 + in.byte() % 15) / 16.0);
  radii.push_back(search);
  std::vector<RunSettings> per_radius;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    // Bytes 3 and 9 give 4/16 and 10/16 of `search` and go on; the same bytes the other way round
    // descend and end the input here. The negated test also turns away NaN.
    if (i > 0 && !(radii[i] > radii[i - 1])) return 0;  // distinct and ascending only
    try {
      per_radius.push_back(setup_run(radii[i], skip, flat, dist, mode, use_meters, x_res, y_res));
    } catch (const parameter_error&) {
      return 0;
    }
    if (per_radius.back().flat_distance_reset != settings.flat_distance_reset) return 0;
  }
  const std::size_t count = radii.size();
  const MatrixView none(nullptr, 0, 0);
  GeomorphonWorker several(view(dem), none, none, none, none, settings, x_res, y_res,
                        elevation_threshold, outputs, nodata);
  // The fast workers below are built from `several`, so this one call gives both kernels the same
  // list of radii.
  several.set_radii(per_radius);
  const bool want[4] = {outputs.forms_type > 0, outputs.want_ternary > 0,
                        outputs.want_positive > 0, outputs.want_negative > 0};
  // [kernel][radius]: the four outputs one after the other
  std::vector<std::vector<int>> got[2];
  std::vector<FastGeomorphonWorker::IntegerOutputs> io[2];
  for (int k = 0; k < 2; ++k) {
    got[k].assign(count, std::vector<int>(4 * cells, 12345));
    for (std::size_t i = 0; i < count; ++i) {
      FastGeomorphonWorker::IntegerOutputs o;
      for (int w = 0; w < 4; ++w) o.out[w] = want[w] ? got[k][i].data() + w * cells : nullptr;
      o.end_col = ncols;
      io[k].push_back(o);
    }
  }
  reference_radius_rows(several, io[0], 0, static_cast<std::size_t>(nrows));
  // Signed on purpose: on a small grid with a large skip, nrows - s - 1 is negative and no row
  // qualifies, where unsigned arithmetic would wrap to a huge bound.
  const std::int64_t s = settings.skip_cells;
  // expected[i]: the four outputs of a separate reference run at radius i
  std::vector<std::vector<int>> expected(count, std::vector<int>(4 * cells));
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<double> single[4];
    for (auto& v : single) v.assign(cells, 0.0);
    GeomorphonWorker one(view(dem), view(single[0]), view(single[1]), view(single[2]),
                         view(single[3]), per_radius[i], x_res, y_res, elevation_threshold,
                         outputs, nodata);
    one(0, static_cast<std::size_t>(nrows));
    for (int w = 0; w < 4; ++w) {
      for (std::int64_t c = 0; c < ncols; ++c) {
        for (std::int64_t r = 0; r < nrows; ++r) {
          const std::size_t at = static_cast<std::size_t>(r + c * nrows);
          // Worked out from position and input, not from what the kernel wrote. With 10 rows and s
          // = 2, rows 3 to 6 can be classified; the border cells and the missing ones are expected
          // to hold the smallest int.
          const bool classified = r > s && r < nrows - s - 1 && c > s && c < ncols - s - 1 &&
                                  !one.is_missing(dem[at]);
          expected[i][w * cells + at] = !want[w] ? 12345
                                        : classified ? static_cast<int>(single[w][at])
                                                     : std::numeric_limits<int>::min();
        }
      }
    }
    // Compares the whole vector, so the filler in unrequested blocks must have survived too.
    check(got[0][i] == expected[i]);
  }
  // the fast kernel on every lane path this CPU runs, over two ranges
  for (LanePath path : {LanePath::pairs, LanePath::avx2, LanePath::avx512}) {
    if (!lane_path_supported(path)) continue;
    force_lane_path(path);
    // Filled in place, because io[1] points into these vectors.
    for (auto& v : got[1]) std::fill(v.begin(), v.end(), 12345);
    FastGeomorphonWorker fast_radii(several, io[1]);
    fast_radii(0, split);
    fast_radii(split, static_cast<std::size_t>(nrows));
    for (std::size_t i = 0; i < count; ++i) check(got[1][i] == expected[i]);
  }
  release_lane_path();
  return 0;
}
