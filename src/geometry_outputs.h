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

#include "geometry_lanes.h"

// The outputs of `wanted` (bits of GeometryOutput) of one cell into out; the
// others are NaN (not computed), and so is a value that is not defined
// (elongation and azimuth without the axes they need). The cell goes in the
// first of two lanes, the same expressions as for a batch.
inline void geometry_values(const double (&h)[8], const double (&d)[8], const DirectionAxes& axes,
                            unsigned wanted, double (&out)[geometry_count]) {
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
