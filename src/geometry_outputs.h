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
struct DecidingStep {
  double dz = 0.0;
  double distance = 0.0;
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

// The outputs of the groups (relief, extend, axes) that `wanted` touches;
// the others are not written.
inline void geometry_groups(const double (&h)[8], const double (&d)[8], const DirectionAxes& axes,
                            unsigned wanted, double (&out)[geometry_count]) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (wanted & relief_outputs) {
    double sum = 0.0;
    double lowest = h[0], highest = h[0], exposed = h[0];
    for (int j = 0; j < 8; ++j) {
      sum += h[j];
      if (h[j] < lowest) lowest = h[j];
      if (h[j] > highest) highest = h[j];
      if (std::fabs(h[j]) > std::fabs(exposed)) exposed = h[j];
    }
    const double mean = sum / 8.0;
    double squares = 0.0;
    for (int j = 0; j < 8; ++j) {
      const double e = h[j] - mean;
      squares += e * e;
    }
    out[G_INTENSITY] = mean;
    out[G_EXPOSITION] = exposed;
    out[G_RANGE] = highest - lowest;
    out[G_VARIANCE] = squares / 8.0;
  }
  if (!(wanted & ((1u << G_EXTEND) | axis_outputs))) return;

  double px[8], py[8];
  for (int j = 0; j < 8; ++j) {
    px[j] = d[j] * axes.x[j];
    py[j] = d[j] * axes.y[j];
  }
  if (wanted & (1u << G_EXTEND)) {
    double twice = 0.0;
    for (int j = 0; j < 8; ++j) {
      const int n = (j + 1) % 8;
      twice += px[j] * py[n] - px[n] * py[j];
    }
    out[G_EXTEND] = std::fabs(twice) / 2.0;
  }
  if (!(wanted & axis_outputs)) return;

  double mx = 0.0, my = 0.0;
  for (int j = 0; j < 8; ++j) {
    mx += px[j];
    my += py[j];
  }
  mx /= 8.0;
  my /= 8.0;
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (int j = 0; j < 8; ++j) {
    const double ex = px[j] - mx;
    const double ey = py[j] - my;
    sxx += ex * ex;
    syy += ey * ey;
    sxy += ex * ey;
  }
  sxx /= 8.0;
  syy /= 8.0;
  sxy /= 8.0;
  // eigenvalues of [[sxx, sxy], [sxy, syy]]: half the trace plus and minus
  // the radius of their circle
  const double half_trace = (sxx + syy) / 2.0;
  const double half_gap = (sxx - syy) / 2.0;
  const double radius = std::sqrt(half_gap * half_gap + sxy * sxy);
  const double l1 = half_trace + radius;
  const double l2 = half_trace - radius;
  const bool main_axis = !(l1 - l2 <= axis_floor * (l1 + l2));

  if (wanted & (1u << G_ELONGATION)) {
    out[G_ELONGATION] = l2 <= elongation_floor * l1 ? nan : std::sqrt(l1 / l2);
  }
  // The main axis e1 = (ex, ey): of the two forms of an eigenvector of l1,
  // (sxy, l1 - sxx) and (l1 - syy, sxy), the longer one; north without a
  // main axis, so that the width is then measured north-south.
  double ex = 0.0, ey = 1.0;
  if (main_axis) {
    const double ax = sxy, ay = l1 - sxx;
    const double bx = l1 - syy, by = sxy;
    const double a2 = ax * ax + ay * ay;
    const double b2 = bx * bx + by * by;
    const double vx = a2 >= b2 ? ax : bx;
    const double vy = a2 >= b2 ? ay : by;
    const double length = std::sqrt(a2 >= b2 ? a2 : b2);
    ex = vx / length;
    ey = vy / length;
  }
  if (wanted & (1u << G_AZIMUTH)) {
    if (main_axis) {
      // clockwise from north, of the axis (either sense)
      double azimuth = std::atan2(ex, ey) * (180.0 / 3.14159265358979323846);
      if (azimuth < 0.0) azimuth += 180.0;
      if (azimuth >= 180.0) azimuth -= 180.0;
      out[G_AZIMUTH] = azimuth;
    } else {
      out[G_AZIMUTH] = nan;
    }
  }
  if (wanted & (1u << G_WIDTH)) {
    // across the main axis: e2 = (-ey, ex), or north without one
    const double nx = main_axis ? -ey : 0.0;
    const double ny = main_axis ? ex : 1.0;
    double lo = px[0] * nx + py[0] * ny;
    double hi = lo;
    for (int j = 1; j < 8; ++j) {
      const double t = px[j] * nx + py[j] * ny;
      if (t < lo) lo = t;
      if (t > hi) hi = t;
    }
    out[G_WIDTH] = hi - lo;
  }
}

// The outputs of `wanted` (bits of GeometryOutput) into out; the others are
// NaN (not computed), and so is a value that is not defined (elongation and
// azimuth without the axes they need).
inline void geometry_values(const double (&h)[8], const double (&d)[8], const DirectionAxes& axes,
                            unsigned wanted, double (&out)[geometry_count]) {
  double all[geometry_count];
  geometry_groups(h, d, axes, wanted, all);
  for (int o = 0; o < geometry_count; ++o) {
    out[o] = (wanted & (1u << o)) ? all[o] : std::numeric_limits<double>::quiet_NaN();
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
