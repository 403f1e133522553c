// The shape of a geomorphon: eight summaries of the points that the decisions
// of its eight directions rest on. Both kernels call geometry_values with the
// same inputs, so their outputs agree bit for bit; every sum runs in
// direction order and every product and sum is rounded on its own.
//
// For direction j the deciding point lies at distance d_j, and h_j is the
// height of the cell above it (minus the height difference of the step); a
// level direction (and one not seen at all) has h_j = 0 at the search
// distance. The vertex p_j = d_j u_j, with u_j the unit vector of direction j
// in map coordinates (x to the east, y to the north); the eight vertices in
// direction order are the geomorphon's polygon.
#ifndef QUORVALE_GEOMETRY_OUTPUTS_H
#define QUORVALE_GEOMETRY_OUTPUTS_H

#include "exact_arithmetic.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "vector_lanes.h"

// The geometry outputs, in the order of their selectors and results.
enum GeometryOutput {
  G_INTENSITY = 0,  // mean of h_j
  G_EXPOSITION,     // the h_j of largest magnitude, the first on a tie
  G_RANGE,          // max h_j - min h_j
  G_VARIANCE,       // (1/8) sum (h_j - intensity)^2
  G_EXTEND,         // area of the polygon (shoelace formula)
  G_ELONGATION,     // sqrt(l1 / l2) of the vertices' covariance
  G_AZIMUTH,        // of the main axis, degrees clockwise from north, [0, 180)
  G_WIDTH,          // extent of the polygon across its main axis
  geometry_count
};

// Bit o set: output o is asked for.
inline constexpr unsigned relief_outputs =
    (1u << G_INTENSITY) | (1u << G_EXPOSITION) | (1u << G_RANGE) | (1u << G_VARIANCE);
inline constexpr unsigned axis_outputs =
    (1u << G_ELONGATION) | (1u << G_AZIMUTH) | (1u << G_WIDTH);

// The step that the value of a direction rests on: its height difference
// from the cell and its distance. +1 rests on the step of the highest angle,
// -1 on that of the lowest (the nearest of equal angles, in both kernels),
// 0 on no step: dz = 0 at the search distance.
// (No default values: the arrays of a batch are filled, never zeroed first.)
struct DecidingStep {
  double dz;
  double distance;
};

// The unit vectors of the eight directions in map coordinates.
struct DirectionAxes {
  double x[8] = {};
  double y[8] = {};
};

// Direction j steps row_steps[j] rows (row 0 the northern edge, rows of
// height y_res) and col_steps[j] columns (columns of width x_res, the first
// the western edge).
inline DirectionAxes direction_axes(const int (&row_steps)[8], const int (&col_steps)[8],
                                    double x_res, double y_res) {
  DirectionAxes a;
  for (int j = 0; j < 8; ++j) {
    const double x = static_cast<double>(col_steps[j]) * x_res;
    const double y = -static_cast<double>(row_steps[j]) * y_res;
    const double length = std::sqrt(x * x + y * y);
    a.x[j] = x / length;
    a.y[j] = y / length;
  }
  return a;
}

// Below these the covariance of the vertices has no usable second axis, or
// no main axis.
inline constexpr double elongation_floor = 1e-12;
inline constexpr double axis_floor = 1e-9;

// The angles std::atan2(x, y) of the main axes met so far on this thread, in
// a table looked up by the bits of (x, y). A main axis depends only on the
// distances of the eight deciding points, and at small search radii few
// combinations of distances occur, so the same axes come back from cell to
// cell; atan2 is the costliest of the formulas. Every entry holds the angle
// of its own key (the table starts with atan2(0, 0)), so a value read from
// it is the one that atan2 returns. Where the axes seldom come back (a
// quarter of the lookups of a round or fewer find their key), the next
// rounds' vectors of cells call atan2 directly (`direct`), then the table is
// tried again.
struct AxisAngles {
  static constexpr int bits = 12;
  static constexpr int round = 4096;  // lookups between two verdicts
  static constexpr int vectors_without = 15 * round / 4;
  struct Entry {
    std::uint64_t x, y;
    double angle;
  };
  Entry entry[1 << bits];
  int looked = 0, found = 0;
  int without = 0;  // vectors of cells left that skip the table
  AxisAngles() {
    const double zero = 0.0;
    const Entry start{0, 0, std::atan2(zero, zero)};
    for (Entry& e : entry) e = start;
  }
  // whether the next vector of cells calls atan2 directly
  bool direct() {
    if (without == 0) return false;
    --without;
    return true;
  }
  double operator()(double x, double y) {
    std::uint64_t bx, by;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&by, &y, sizeof by);
    Entry& e = entry[((bx ^ (by * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull) >> (64 - bits)];
    const bool hit = e.x == bx && e.y == by;
    if (!hit) e = Entry{bx, by, std::atan2(x, y)};
    found += hit;
    if (++looked == round) {
      if (4 * found <= round) without = vectors_without;
      looked = found = 0;
    }
    return e.angle;
  }
  // this thread's table
  static AxisAngles& of_thread() {
    thread_local std::unique_ptr<AxisAngles> table;
    if (!table) table.reset(new AxisAngles());
    return *table;
  }
};

#include "geometry_lanes.h"

// The outputs of `wanted` (bits of GeometryOutput) of one cell into out; the
// others are NaN (not computed), and so is a value that is not defined
// (elongation and azimuth without the axes they need). The cell goes in the
// first of two lanes, the same expressions as for a batch. (Not inlined, so
// that the row driver's loop is the same size with or without geometry
// outputs.)
__attribute__((noinline)) inline void geometry_values(const double (&h)[8], const double (&d)[8],
                                                      const DirectionAxes& axes, unsigned wanted,
                                                      double (&out)[geometry_count]) {
  f64x2 h2[8], d2[8], o[geometry_count];
  for (int j = 0; j < 8; ++j) {
    h2[j] = f64x2{h[j], 0.0};
    d2[j] = f64x2{d[j], 0.0};
  }
  geometry_on_lanes<f64x2>(h2, d2, axes, wanted, o);
  for (int k = 0; k < geometry_count; ++k) {
    out[k] = wanted & (1u << k) ? o[k][0] : std::numeric_limits<double>::quiet_NaN();
  }
}

// geometry_values from the deciding steps of the eight directions.
inline void geometry_from_steps(const DecidingStep (&step)[8], const DirectionAxes& axes,
                                unsigned wanted, double (&out)[geometry_count]) {
  double h[8], d[8];
  for (int j = 0; j < 8; ++j) {
    h[j] = -step[j].dz;
    d[j] = step[j].distance;
  }
  geometry_values(h, d, axes, wanted, out);
}

#endif
