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
#include <limits>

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

// The outputs of the groups (relief, extend, axes) that `wanted` touches, of
// `Lanes` cells side by side (lane i of every array is one cell); the others
// are not written. Every expression is applied lane by lane, so a cell gets
// the same bits whatever the number of lanes, and the lane loops compile to
// vector code where the CPU has it.
template <int Lanes>
void geometry_groups(const double (&h)[8][Lanes], const double (&d)[8][Lanes],
                     const DirectionAxes& axes, unsigned wanted,
                     double (&out)[geometry_count][Lanes]) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (wanted & relief_outputs) {
    double sum[Lanes], lowest[Lanes], highest[Lanes], exposed[Lanes], squares[Lanes];
    for (int i = 0; i < Lanes; ++i) {
      sum[i] = 0.0;
      lowest[i] = highest[i] = exposed[i] = h[0][i];
      squares[i] = 0.0;
    }
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < Lanes; ++i) {
        const double v = h[j][i];
        sum[i] += v;
        lowest[i] = v < lowest[i] ? v : lowest[i];
        highest[i] = v > highest[i] ? v : highest[i];
        exposed[i] = std::fabs(v) > std::fabs(exposed[i]) ? v : exposed[i];
      }
    }
    for (int i = 0; i < Lanes; ++i) sum[i] = sum[i] / 8.0;  // the mean
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < Lanes; ++i) {
        const double e = h[j][i] - sum[i];
        squares[i] += e * e;
      }
    }
    for (int i = 0; i < Lanes; ++i) {
      out[G_INTENSITY][i] = sum[i];
      out[G_EXPOSITION][i] = exposed[i];
      out[G_RANGE][i] = highest[i] - lowest[i];
      out[G_VARIANCE][i] = squares[i] / 8.0;
    }
  }
  if (!(wanted & ((1u << G_EXTEND) | axis_outputs))) return;

  double px[8][Lanes], py[8][Lanes];
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < Lanes; ++i) {
      px[j][i] = d[j][i] * axes.x[j];
      py[j][i] = d[j][i] * axes.y[j];
    }
  }
  if (wanted & (1u << G_EXTEND)) {
    double twice[Lanes] = {};
    for (int j = 0; j < 8; ++j) {
      const int n = (j + 1) % 8;
      for (int i = 0; i < Lanes; ++i) twice[i] += px[j][i] * py[n][i] - px[n][i] * py[j][i];
    }
    for (int i = 0; i < Lanes; ++i) out[G_EXTEND][i] = std::fabs(twice[i]) / 2.0;
  }
  if (!(wanted & axis_outputs)) return;

  double mx[Lanes] = {}, my[Lanes] = {};
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < Lanes; ++i) {
      mx[i] += px[j][i];
      my[i] += py[j][i];
    }
  }
  double sxx[Lanes] = {}, syy[Lanes] = {}, sxy[Lanes] = {};
  for (int i = 0; i < Lanes; ++i) {
    mx[i] = mx[i] / 8.0;
    my[i] = my[i] / 8.0;
  }
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < Lanes; ++i) {
      const double ex = px[j][i] - mx[i];
      const double ey = py[j][i] - my[i];
      sxx[i] += ex * ex;
      syy[i] += ey * ey;
      sxy[i] += ex * ey;
    }
  }
  double ex[Lanes], ey[Lanes];
  bool main_axis[Lanes];
  for (int i = 0; i < Lanes; ++i) {
    const double a = sxx[i] / 8.0, c = syy[i] / 8.0, b = sxy[i] / 8.0;
    // eigenvalues of [[a, b], [b, c]]: half the trace plus and minus the
    // radius of their circle
    const double half_trace = (a + c) / 2.0;
    const double half_gap = (a - c) / 2.0;
    const double radius = std::sqrt(half_gap * half_gap + b * b);
    const double l1 = half_trace + radius;
    const double l2 = half_trace - radius;
    main_axis[i] = !(l1 - l2 <= axis_floor * (l1 + l2));
    out[G_ELONGATION][i] = l2 <= elongation_floor * l1 ? nan : std::sqrt(l1 / l2);
    // The main axis e1 = (ex, ey): of the two forms of an eigenvector of l1,
    // (b, l1 - a) and (l1 - c, b), the longer one; north without a main
    // axis, so that the width is then measured north-south.
    const double ax = b, ay = l1 - a;
    const double bx = l1 - c, by = b;
    const double a2 = ax * ax + ay * ay;
    const double b2 = bx * bx + by * by;
    const bool first = a2 >= b2;
    const double length = std::sqrt(first ? a2 : b2);
    ex[i] = main_axis[i] ? (first ? ax : bx) / length : 0.0;
    ey[i] = main_axis[i] ? (first ? ay : by) / length : 1.0;
  }
  if (wanted & (1u << G_AZIMUTH)) {
    for (int i = 0; i < Lanes; ++i) {
      double azimuth = nan;
      if (main_axis[i]) {
        // clockwise from north, of the axis (either sense)
        azimuth = std::atan2(ex[i], ey[i]) * (180.0 / 3.14159265358979323846);
        if (azimuth < 0.0) azimuth += 180.0;
        if (azimuth >= 180.0) azimuth -= 180.0;
      }
      out[G_AZIMUTH][i] = azimuth;
    }
  }
  if (wanted & (1u << G_WIDTH)) {
    // across the main axis: e2 = (-ey, ex), or north without one
    double lo[Lanes], hi[Lanes], nx[Lanes], ny[Lanes];
    for (int i = 0; i < Lanes; ++i) {
      nx[i] = main_axis[i] ? -ey[i] : 0.0;
      ny[i] = main_axis[i] ? ex[i] : 1.0;
      lo[i] = hi[i] = px[0][i] * nx[i] + py[0][i] * ny[i];
    }
    for (int j = 1; j < 8; ++j) {
      for (int i = 0; i < Lanes; ++i) {
        const double t = px[j][i] * nx[i] + py[j][i] * ny[i];
        lo[i] = t < lo[i] ? t : lo[i];
        hi[i] = t > hi[i] ? t : hi[i];
      }
    }
    for (int i = 0; i < Lanes; ++i) out[G_WIDTH][i] = hi[i] - lo[i];
  }
}

// The outputs of `wanted` (bits of GeometryOutput) of Lanes cells into out;
// the others are NaN (not computed), and so is a value that is not defined
// (elongation and azimuth without the axes they need).
template <int Lanes>
void geometry_lanes(const double (&h)[8][Lanes], const double (&d)[8][Lanes],
                    const DirectionAxes& axes, unsigned wanted,
                    double (&out)[geometry_count][Lanes]) {
  geometry_groups<Lanes>(h, d, axes, wanted, out);
  for (int o = 0; o < geometry_count; ++o) {
    if (wanted & (1u << o)) continue;
    for (int i = 0; i < Lanes; ++i) out[o][i] = std::numeric_limits<double>::quiet_NaN();
  }
}

// geometry_lanes of one cell.
inline void geometry_values(const double (&h)[8], const double (&d)[8], const DirectionAxes& axes,
                            unsigned wanted, double (&out)[geometry_count]) {
  double h1[8][1], d1[8][1], out1[geometry_count][1];
  for (int j = 0; j < 8; ++j) {
    h1[j][0] = h[j];
    d1[j][0] = d[j];
  }
  geometry_lanes<1>(h1, d1, axes, wanted, out1);
  for (int o = 0; o < geometry_count; ++o) out[o] = out1[o][0];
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
