// The lane operations of any width and the slope decisions on them, written
// once. slope_decision.h includes this at namespace scope for the pairs of
// lanes; each wide path (wide_lane_path.h, as lanes_avx2.cpp and
// lanes_avx512.cpp compile it) includes it again inside a namespace of its own and its region of a target instruction set,
// so that its copy is compiled for that set and no other code shares it.
// No include guard, on purpose; it includes nothing (vector_lanes.h,
// run_setup.h and step_tables.h come first).

// The operations of vector_lanes.h on vectors of doubles of any width (two,
// or the four or eight of the wide paths).
#ifndef QUORVALE_LANE_OP
#define QUORVALE_LANE_OP __attribute__((always_inline)) inline
#endif
template <typename V>
QUORVALE_LANE_OP V splat_as(double v) {
  V r;
  for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i) r[i] = v;
  return r;
}
template <>
QUORVALE_LANE_OP f64x2 splat_as<f64x2>(double v) { return splat(v); }
template <typename V>
using lane_bits = decltype(V{} > V{});
template <typename V>
QUORVALE_LANE_OP V magnitude(const V& v) {
  return reinterpret_cast<V>(reinterpret_cast<lane_bits<V>>(v) &
                             std::numeric_limits<std::int64_t>::max());
}
// One step's slope q taken into a march's running extremes, on lanes of any
// width or on one double; with hi2 and lo2, into their runner-ups too (the
// largest slope below the highest and the smallest above the lowest).
template <typename V>
QUORVALE_LANE_OP void keep_extremes(const V& q, V& hi, V& lo) {
  hi = hi > q ? hi : q;
  lo = lo < q ? lo : q;
}
template <typename V>
QUORVALE_LANE_OP void keep_extremes(const V& q, V& hi, V& hi2, V& lo, V& lo2) {
  const V below_hi = hi < q ? hi : q;
  const V above_lo = lo > q ? lo : q;
  hi2 = hi2 > below_hi ? hi2 : below_hi;
  lo2 = lo2 < above_lo ? lo2 : above_lo;
  keep_extremes(q, hi, lo);
}
template <typename V>
QUORVALE_LANE_OP V greater(const V& a, const V& b) { return reinterpret_cast<V>(a > b); }
template <typename V>
QUORVALE_LANE_OP V less(const V& a, const V& b) { return reinterpret_cast<V>(a < b); }
template <typename V>
QUORVALE_LANE_OP V at_most(const V& a, const V& b) { return reinterpret_cast<V>(a <= b); }
template <typename V>
QUORVALE_LANE_OP V all(const V& a, const V& b) {
  return reinterpret_cast<V>(reinterpret_cast<lane_bits<V>>(a) & reinterpret_cast<lane_bits<V>>(b));
}
template <typename V>
QUORVALE_LANE_OP V not_set(const V& a) {
  return reinterpret_cast<V>(~reinterpret_cast<lane_bits<V>>(a));
}
template <typename V>
QUORVALE_LANE_OP V any(const V& a, const V& b) {
  return reinterpret_cast<V>(reinterpret_cast<lane_bits<V>>(a) | reinterpret_cast<lane_bits<V>>(b));
}
// (each lane of a mask is all ones or all zeros, so a select of whole lanes,
// one blend where the instruction set has it)
template <typename V>
QUORVALE_LANE_OP V select(const V& mask, const V& yes, const V& no) {
  return reinterpret_cast<lane_bits<V>>(mask) ? yes : no;
}
template <typename V>
QUORVALE_LANE_OP V all(const V& a, const V& b, const V& c) { return all(all(a, b), c); }
template <typename V>
QUORVALE_LANE_OP V any(const V& a, const V& b, const V& c, const V& d) {
  return any(any(a, b), any(c, d));
}
template <typename V>
QUORVALE_LANE_OP V ones(const V& mask) { return all(mask, splat_as<V>(1.0)); }

// Whether every lane of the mask is set.
template <typename V>
QUORVALE_LANE_OP bool every_lane(const V& mask) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (sizeof(V) == 16) {
    return __builtin_ia32_movmskpd(mask) == 3;
  } else if constexpr (sizeof(V) == 32) {
    return __builtin_ia32_movmskpd256(mask) == 15;
  }
#endif
  const lane_bits<V> bits = reinterpret_cast<lane_bits<V>>(mask);
  bool every = true;
  for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i) every = every && bits[i] != 0;
  return every;
}

// The magnitude test |highest| > |lowest| + 1e-9 (high) or the reverse (low),
// else a tie, for slopes a = |h| and b = |l| up to 14, as lane masks; none of
// the three is set where the slopes cannot tell. As atan(a) - atan(b) =
// atan((a - b) / (1 + ab)), |highest| > |lowest| + t reads a - b > tan(t) (1 + ab).
// The margin covers the error of the slope estimates in a - b (1e-10 (a + b),
// far more than needed) and a few units in the last place of the angles
// (1e-14 (1 + ab) in these units).
// (On two lanes, or on the four or eight of the wide paths.)
template <typename V>
struct Magnitude {
  V high, low, tie;
};
template <typename V>
__attribute__((always_inline)) inline Magnitude<V> magnitude_test(const V& a, const V& b,
                                                                  double tan_tolerance) {
  const V difference = a - b;
  const V scale = splat_as<V>(1.0) + a * b;
  const V margin = splat_as<V>(1e-10) * (a + b);
  const V upper = splat_as<V>(tan_tolerance + 1e-14) * scale + margin;
  const V lower = splat_as<V>(tan_tolerance - 1e-14) * scale - margin;
  return {greater(difference, upper), greater(-difference, upper),
          less(magnitude(difference), lower)};
}

// A quicker magnitude test from the difference d = |h| - |l| alone: high and
// low where d lies beyond `widest` (widest_magnitude_threshold, magnitude_
// test's upper threshold for any slopes up to steepest_slope) or below minus
// it, a tie within quick_tie. Each implies magnitude_test's wherever both
// slopes are up to steepest_slope; where one is steeper, values_from_tests
// decides nothing whatever the test says (its `known` is false).
template <typename V>
QUORVALE_LANE_OP Magnitude<V> quick_magnitude_test(const V& difference, const V& widest) {
  return {greater(difference, widest), less(difference, -widest),
          less(magnitude(difference), splat_as<V>(quick_tie))};
}

// The thresholds that the extremes of two lanes (or of the lanes of V) are
// held against (those of the steps of the extremes).
template <typename V>
struct LaneRules {
  V above_high, above_low;  // of the highest
  V below_low, below_high;  // of the lowest
};

// The decision of two lanes from their extreme slopes h and l, as lane masks:
// the value (-1, 0 or +1) where `ok` is set. With `ExtremeStepsKnown` a tie of
// angles under anglev2_distance goes to the farther step (`farther_low`: the
// lowest lies farther); without, such a tie is left undecided. (Always
// inlined: called in a loop, it keeps its constants in registers.)
// (The same on the lanes of the wide paths' V.)
// values_from_tests is the same with the magnitude test `m` of |h| and |l|
// given: any test whose high, low and tie each imply magnitude_test's gives
// the same values where it sets `ok`, and sets it on fewer lanes at most.
template <int Mode, bool ExtremeStepsKnown, typename V>
__attribute__((always_inline)) inline V values_from_tests(const V& h, const V& l,
                                                          const LaneRules<V>& rule,
                                                          const V& farther_low,
                                                          const Magnitude<V>& m, V& ok) {
  const V a = magnitude(h), b = magnitude(l);
  const V above = greater(h, rule.above_high);
  const V not_above = less(h, rule.above_low);
  const V below = less(l, rule.below_low);
  const V not_below = greater(l, rule.below_high);
  const V steeper = select(less(a, b), b, a);
  // (on known lanes exactly one of above and not_above holds, and of below
  // and not_below)
  const V known = all(at_most(steeper, splat_as<V>(steepest_slope)), any(above, not_above),
                      any(below, not_below));
  const V magnitude_value = ones(m.high) - ones(m.low);
  const V one_sided = ones(above) - ones(below);
  const V both = all(above, below);
  if (Mode == CMP_ANGLEV1) {
    ok = all(known, any(all(not_above, not_below), m.high, m.low, m.tie));
    return all(magnitude_value, any(above, below));
  }
  if (Mode == CMP_ANGLEV2) {  // a tie counts as +1
    ok = all(known, any(any(not_above, not_below), m.high, m.low, m.tie));
    return select(both, magnitude_value + ones(m.tie), one_sided);
  }
  if (!ExtremeStepsKnown) {
    ok = all(known, any(not_above, not_below, m.high, m.low));
    return select(both, magnitude_value, one_sided);
  }
  ok = all(known, any(any(not_above, not_below), m.high, m.low, m.tie));
  const V tie_value = all(m.tie, select(farther_low, splat_as<V>(-1.0), splat_as<V>(1.0)));
  return select(both, magnitude_value + tie_value, one_sided);
}
template <int Mode, bool ExtremeStepsKnown, typename V>
__attribute__((always_inline)) inline V values_from_slopes(const V& h, const V& l,
                                                           const LaneRules<V>& rule,
                                                           const V& farther_low,
                                                           double tan_tolerance, V& ok) {
  return values_from_tests<Mode, ExtremeStepsKnown>(
      h, l, rule, farther_low, magnitude_test(magnitude(h), magnitude(l), tan_tolerance), ok);
}

// The values of the lanes of V from their extreme slopes h and l, the rules
// of the steps of their extremes (`rule`; the distances of those steps,
// `distance_hi` and `distance_lo`; their height thresholds, `rise_hi`,
// `fall_hi` of the highest and `rise_lo`, `fall_lo` of the lowest) and the
// height differences dz_hi and dz_lo (read only with an elevation threshold,
// `by_height`), where `ok` is set, as values_from_slopes().
template <int Mode, bool ExtremeStepsKnown, typename V>
__attribute__((always_inline)) inline V values_at_rules(
    const V& h, const V& l, const LaneRules<V>& rule, const V& distance_hi, const V& distance_lo,
    const V& rise_hi, const V& fall_hi, const V& rise_lo, const V& fall_lo, const V& dz_hi,
    const V& dz_lo, double tan_tolerance, bool by_height, V& ok) {
  const V farther_low = greater(distance_lo, distance_hi + splat_as<V>(tolerance));
  V v = values_from_slopes<Mode, ExtremeStepsKnown>(h, l, rule, farther_low, tan_tolerance, ok);
  if (by_height) {
    // both extremes judged by height; the sign of v picks one (see StepRule
    // for a threshold that does not apply)
    const V height_hi = ones(greater(dz_hi, rise_hi)) - ones(less(dz_hi, fall_hi));
    const V height_lo = ones(greater(dz_lo, rise_lo)) - ones(less(dz_lo, fall_lo));
    const V zero = splat_as<V>(0.0);
    v = select(greater(v, zero), height_hi, select(less(v, zero), height_lo, v));
  }
  return v;
}

