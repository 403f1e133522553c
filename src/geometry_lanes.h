// The eight geometry outputs of the cells in the lanes of a vector V of
// doubles (GCC's and clang's vector extensions), written once: every kernel
// and lane path computes them with this function, one cell per lane, so a
// cell gets the same bits whatever the width of V. Every expression is the
// same on each lane, in direction order, each product and sum rounded on its
// own (exact_arithmetic.h).
//
// geometry_outputs.h includes this at namespace scope (pairs of lanes); each
// wide path (wide_lane_path.h) includes it again inside its namespace and its
// region of a target instruction set, so that its copy is compiled for that
// set. No include guard, on purpose; it includes nothing (<cmath>,
// <cstdint>, <cstring>, <limits> and geometry_outputs.h's enum and DirectionAxes come
// first).

// The loops over the eight directions unrolled (at -O2 they are not), so that
// the vectors stay in registers.
#ifndef QUORVALE_UNROLL
#define QUORVALE_UNROLL _Pragma("GCC unroll 8")
#endif

// The few lane operations that the formulas take, on the lanes of V.
template <typename V>
struct GeometryLaneOps {
  static constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
  using Mask = decltype(V{} < V{});
  static V splat(double v) {
    V r;
    for (int i = 0; i < lanes; ++i) r[i] = v;
    return r;
  }
  static V magnitude(V v) {
    const std::int64_t bits = std::numeric_limits<std::int64_t>::max();
    return reinterpret_cast<V>(reinterpret_cast<Mask>(v) & bits);
  }
  static V pick(Mask m, V yes, V no) { return m ? yes : no; }
  // (the square root is correctly rounded, on the lanes as in std::sqrt)
  static V root(V v) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if constexpr (sizeof(V) == 16) {
      return __builtin_ia32_sqrtpd(v);
    } else if constexpr (sizeof(V) == 32) {
      return __builtin_ia32_sqrtpd256(v);  // the AVX2 path, compiled for it
    }
#endif
    V r;
    for (int i = 0; i < lanes; ++i) r[i] = std::sqrt(v[i]);
    return r;
  }
};

// The outputs of the groups (relief, extend, axes) that `wanted` touches, of
// the cells whose h_j (the cell's height above the deciding point of
// direction j) and d_j (its distance) are the lanes of h[j] and d[j]; the
// other outputs are not written.
template <typename V>
void geometry_on_lanes(const V (&h)[8], const V (&d)[8], const DirectionAxes& axes,
                       unsigned wanted, V (&out)[geometry_count]) {
  using Ops = GeometryLaneOps<V>;
  using Mask = typename Ops::Mask;
  const V nan = Ops::splat(std::numeric_limits<double>::quiet_NaN());
  const V zero = Ops::splat(0.0);
  if (wanted & relief_outputs) {
    V sum = zero, squares = zero;
    V lowest = h[0], highest = h[0], exposed = h[0];
    QUORVALE_UNROLL
    for (int j = 0; j < 8; ++j) {
      const V v = h[j];
      sum += v;
      lowest = Ops::pick(v < lowest, v, lowest);
      highest = Ops::pick(v > highest, v, highest);
      exposed = Ops::pick(Ops::magnitude(v) > Ops::magnitude(exposed), v, exposed);
    }
    sum = sum / 8.0;  // the mean
    QUORVALE_UNROLL
    for (int j = 0; j < 8; ++j) {
      const V e = h[j] - sum;
      squares += e * e;
    }
    out[G_INTENSITY] = sum;
    out[G_EXPOSITION] = exposed;
    out[G_RANGE] = highest - lowest;
    out[G_VARIANCE] = squares / 8.0;
  }
  if (!(wanted & ((1u << G_EXTEND) | axis_outputs))) return;

  V px[8], py[8];
  QUORVALE_UNROLL
  for (int j = 0; j < 8; ++j) {
    px[j] = d[j] * Ops::splat(axes.x[j]);
    py[j] = d[j] * Ops::splat(axes.y[j]);
  }
  if (wanted & (1u << G_EXTEND)) {
    V twice = zero;
    QUORVALE_UNROLL
    for (int j = 0; j < 8; ++j) {
      const int n = (j + 1) % 8;
      twice += px[j] * py[n] - px[n] * py[j];
    }
    out[G_EXTEND] = Ops::magnitude(twice) / 2.0;
  }
  if (!(wanted & axis_outputs)) return;

  V mx = zero, my = zero;
  QUORVALE_UNROLL
  for (int j = 0; j < 8; ++j) {
    mx += px[j];
    my += py[j];
  }
  mx = mx / 8.0;
  my = my / 8.0;
  V sxx = zero, syy = zero, sxy = zero;
  QUORVALE_UNROLL
  for (int j = 0; j < 8; ++j) {
    const V ex = px[j] - mx;
    const V ey = py[j] - my;
    sxx += ex * ex;
    syy += ey * ey;
    sxy += ex * ey;
  }
  const V a = sxx / 8.0, c = syy / 8.0, b = sxy / 8.0;
  // eigenvalues of [[a, b], [b, c]]: half the trace plus and minus the
  // radius of their circle
  const V half_trace = (a + c) / 2.0;
  const V half_gap = (a - c) / 2.0;
  const V radius = Ops::root(half_gap * half_gap + b * b);
  const V l1 = half_trace + radius;
  const V l2 = half_trace - radius;
  const Mask main_axis = !(l1 - l2 <= Ops::splat(axis_floor) * (l1 + l2));
  out[G_ELONGATION] = Ops::pick(l2 <= Ops::splat(elongation_floor) * l1, nan, Ops::root(l1 / l2));
  // The main axis e1 = (ex, ey): of the two forms of an eigenvector of l1,
  // (b, l1 - a) and (l1 - c, b), the longer one; north without a main axis,
  // so that the width is then measured north-south.
  const V ax = b, ay = l1 - a;
  const V bx = l1 - c, by = b;
  const V a2 = ax * ax + ay * ay;
  const V b2 = bx * bx + by * by;
  const Mask first = a2 >= b2;
  const V length = Ops::root(Ops::pick(first, a2, b2));
  const V ex = Ops::pick(main_axis, Ops::pick(first, ax, bx) / length, zero);
  const V ey = Ops::pick(main_axis, Ops::pick(first, ay, by) / length, Ops::splat(1.0));
  // (the width before the azimuth: fewer vectors live across its calls of atan2)
  if (wanted & (1u << G_WIDTH)) {
    // across the main axis: e2 = (-ey, ex), or north without one
    const V nx = Ops::pick(main_axis, -ey, zero);
    const V ny = Ops::pick(main_axis, ex, Ops::splat(1.0));
    V lo = px[0] * nx + py[0] * ny;
    V hi = lo;
    QUORVALE_UNROLL
    for (int j = 1; j < 8; ++j) {
      const V t = px[j] * nx + py[j] * ny;
      lo = Ops::pick(t < lo, t, lo);
      hi = Ops::pick(t > hi, t, hi);
    }
    out[G_WIDTH] = hi - lo;
  }
  if (wanted & (1u << G_AZIMUTH)) {
    // clockwise from north, of the axis (either sense)
    V angle = zero;
    AxisAngles& angles = AxisAngles::of_thread();
    if (angles.direct()) {
      for (int i = 0; i < Ops::lanes; ++i) {
        if (main_axis[i]) angle[i] = std::atan2(ex[i], ey[i]);
      }
    } else {
      for (int i = 0; i < Ops::lanes; ++i) {
        if (main_axis[i]) angle[i] = angles(ex[i], ey[i]);
      }
    }
    V azimuth = angle * Ops::splat(180.0 / 3.14159265358979323846);
    azimuth = Ops::pick(azimuth < zero, azimuth + 180.0, azimuth);
    azimuth = Ops::pick(azimuth >= Ops::splat(180.0), azimuth - 180.0, azimuth);
    out[G_AZIMUTH] = Ops::pick(main_axis, azimuth, nan);
  }
}

// The geometry outputs of the `Cells` cells of a batch (lane i of every
// array is one cell) from the height differences dz[j] and distances d[j] of
// their deciding steps: those of `wanted` into out, with `undefined` for a
// value that is NaN; the others are not defined.
template <typename V, int Cells>
void geometry_of_cells(const double (&dz)[8][Cells], const double (&d)[8][Cells],
                       const DirectionAxes& axes, unsigned wanted, double undefined,
                       double (&out)[geometry_count][Cells]) {
  using Ops = GeometryLaneOps<V>;
  constexpr int L = Ops::lanes;
  static_assert(Cells % L == 0, "whole vectors of cells");
  for (int i = 0; i < Cells; i += L) {
    V h[8], dv[8], o[geometry_count];
    QUORVALE_UNROLL
    for (int j = 0; j < 8; ++j) {
      V z;
      std::memcpy(&z, dz[j] + i, sizeof z);
      std::memcpy(&dv[j], d[j] + i, sizeof dv[j]);
      h[j] = -z;
    }
    // (in parentheses: no argument-dependent lookup of the copy at namespace
    // scope from a wide path's)
    (geometry_on_lanes<V>)(h, dv, axes, wanted, o);
    QUORVALE_UNROLL
    for (int k = 0; k < geometry_count; ++k) {
      if (!(wanted & (1u << k))) continue;
      const V v = Ops::pick(o[k] != o[k], Ops::splat(undefined), o[k]);
      std::memcpy(out[k] + i, &v, sizeof v);
    }
  }
}
