// The batched march at several search radii on lanes of V: two doubles (the
// pairs, f64x2), or the four or eight of the wide paths. Each lane marches
// once to the largest radius and its extremes are taken as it passes the last
// step of each radius (radius i ends at step dir.radius_last[i]); the value
// of radius i is what plain_batch or batch_with_extreme_steps give for that
// radius alone: the same steps, expressions and decisions.
//
// geomorphon_fast.cpp includes this at namespace scope for the pairs; each
// wide path (lanes_avx2.cpp, lanes_avx512.cpp) includes it again inside its
// namespace and region of a target instruction set, after lane_decisions.h.
// No include guard, on purpose; it includes nothing (batch_march.h and
// lane_decisions.h come first, and <cmath>, <cstddef> and <utility>).

template <typename V>
QUORVALE_LANE_OP V lanes_from(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V>
QUORVALE_LANE_OP void lanes_to(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// x in every lane of V, as one broadcast (a loop of lane writes is two
// instructions on the wide paths).
template <typename V, std::size_t... I>
QUORVALE_LANE_OP V lanes_splat(double x, std::index_sequence<I...>) {
  return V{(static_cast<void>(I), x)...};
}
template <typename V>
QUORVALE_LANE_OP V lanes_splat(double x) {
  return lanes_splat<V>(x, std::make_index_sequence<sizeof(V) / sizeof(double)>());
}

// The lanes of V (whole numbers) as ints at p, converted in one go.
template <typename V>
QUORVALE_LANE_OP void lanes_to_ints(int* p, const V& v) {
  typedef int ints __attribute__((vector_size(sizeof(V) / 2)));
  const ints i = __builtin_convertvector(v, ints);
  std::memcpy(p, &i, sizeof i);
}

// The doubles at base + offset[0], ..., base + offset[L - 1] (in bytes) as
// one vector, built in registers: a vector written lane by lane goes through
// memory, and reading it back whole waits for every lane's store.
template <typename V, std::size_t... I>
QUORVALE_LANE_OP V lanes_gather(const char* base, const int* offset, std::index_sequence<I...>) {
  return V{*reinterpret_cast<const double*>(base + offset[I])...};
}
template <typename V>
QUORVALE_LANE_OP V lanes_gather(const char* base, const int* offset) {
  return lanes_gather<V>(base, offset, std::make_index_sequence<sizeof(V) / sizeof(double)>());
}
// The heights p[i + step[i] * stride] of the lanes i, the same way.
template <typename V, std::size_t... I>
QUORVALE_LANE_OP V lanes_heights(const double* p, const V& step, std::int64_t stride,
                                 std::index_sequence<I...>) {
  return V{p[static_cast<std::int64_t>(I) + static_cast<std::int64_t>(step[I]) * stride]...};
}
template <typename V>
QUORVALE_LANE_OP V lanes_heights(const double* p, const V& step, std::int64_t stride) {
  return lanes_heights<V>(p, step, stride, std::make_index_sequence<sizeof(V) / sizeof(double)>());
}

// band() of slope_decision.h on the lanes of V, the same expression.
template <typename V>
QUORVALE_LANE_OP V radius_band(const V& slope) {
  return splat_as<V>(band_relative) * magnitude(slope) + splat_as<V>(band_absolute);
}

// SlopeExtremes (batch_march.h) on the `Vectors` vectors of a batch's lanes,
// the same updates (with `RunnerUp`, the runner-up slopes and the steps of
// the extremes too): every vector named by a constant index, so that the
// compiler keeps them in registers from one radius's steps to the next (an
// array indexed in loops stays in memory between them).
template <typename V, int Vectors, bool RunnerUp>
struct BatchSlopeExtremes {
  static constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
  static constexpr double inf = std::numeric_limits<double>::infinity();
  V z0[Vectors], hi[Vectors], lo[Vectors];
  V hi2[RunnerUp ? Vectors : 1], lo2[RunnerUp ? Vectors : 1];
  V hi_k[RunnerUp ? Vectors : 1], lo_k[RunnerUp ? Vectors : 1];
  explicit BatchSlopeExtremes(const double* centre_heights) {
    start(centre_heights, std::make_index_sequence<Vectors>());
  }
  template <std::size_t... I>
  QUORVALE_LANE_OP void start(const double* z, std::index_sequence<I...>) {
    ((z0[I] = lanes_from<V>(z + I * L), hi[I] = lanes_splat<V>(-inf), lo[I] = lanes_splat<V>(inf)),
     ...);
    if constexpr (RunnerUp) {
      ((hi2[I] = lanes_splat<V>(-inf), lo2[I] = lanes_splat<V>(inf),
        hi_k[I] = lanes_splat<V>(0.0), lo_k[I] = lanes_splat<V>(0.0)),
       ...);
    }
  }
  // step k (as a double in every lane, exact; read only with RunnerUp)
  QUORVALE_LANE_OP void step(const double* heights, const V& inverse_distance, const V& k) {
    step(heights, inverse_distance, k, std::make_index_sequence<Vectors>());
  }
  template <std::size_t... I>
  QUORVALE_LANE_OP void step(const double* heights, const V& inverse_distance, const V& k,
                             std::index_sequence<I...>) {
    (update<I>((lanes_from<V>(heights + I * L) - z0[I]) * inverse_distance, k), ...);
  }
  template <std::size_t I>
  QUORVALE_LANE_OP void update(const V& q, const V& k) {
    if constexpr (RunnerUp) {
      if constexpr (sizeof(V) > 16) {  // one blend each on the wide paths
        hi_k[I] = q > hi[I] ? k : hi_k[I];
        lo_k[I] = q < lo[I] ? k : lo_k[I];
      } else {
        hi_k[I] = select(greater(q, hi[I]), k, hi_k[I]);
        lo_k[I] = select(less(q, lo[I]), k, lo_k[I]);
      }
      keep_extremes(q, hi[I], hi2[I], lo[I], lo2[I]);
    } else {
      keep_extremes(q, hi[I], lo[I]);
    }
  }
  QUORVALE_LANE_OP void store(double* highest, double* lowest) const {
    store(highest, lowest, std::make_index_sequence<Vectors>());
  }
  template <std::size_t... I>
  QUORVALE_LANE_OP void store(double* highest, double* lowest, std::index_sequence<I...>) const {
    ((lanes_to(highest + I * L, hi[I]), lanes_to(lowest + I * L, lo[I])), ...);
  }
  // (with RunnerUp)
  QUORVALE_LANE_OP void store(double* highest, double* lowest, double* second_highest,
                              double* second_lowest, double* highest_step,
                              double* lowest_step) const {
    store(highest, lowest, second_highest, second_lowest, highest_step, lowest_step,
          std::make_index_sequence<Vectors>());
  }
  template <std::size_t... I>
  QUORVALE_LANE_OP void store(double* highest, double* lowest, double* second_highest,
                              double* second_lowest, double* highest_step, double* lowest_step,
                              std::index_sequence<I...>) const {
    ((lanes_to(highest + I * L, hi[I]), lanes_to(lowest + I * L, lo[I]),
      lanes_to(second_highest + I * L, hi2[I]), lanes_to(second_lowest + I * L, lo2[I]),
      lanes_to(highest_step + I * L, hi_k[I]), lanes_to(lowest_step + I * L, lo_k[I])),
     ...);
  }
};

// The highest and lowest slopes of the `Vectors` vectors of a batch's lanes
// over a march, found from the slopes of the other sign, (z0 - z) / d: each
// is exactly minus (z - z0) / d (both rounded once from the same magnitudes)
// but for the sign of a zero, which no decision reads; so the highest slope
// is minus the smallest of them and the lowest minus the largest. The height
// is then the second operand of the difference, read straight from memory.
// Each vector is named by a constant index, as in BatchSlopeExtremes.
template <typename V, int Vectors>
struct NegatedSlopeExtremes {
  static constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
  static constexpr double inf = std::numeric_limits<double>::infinity();
  V z0[Vectors], up[Vectors], down[Vectors];
  explicit NegatedSlopeExtremes(const double* centre_heights) {
    start(centre_heights, std::make_index_sequence<Vectors>());
  }
  template <std::size_t... I>
  QUORVALE_LANE_OP void start(const double* z, std::index_sequence<I...>) {
    ((z0[I] = lanes_from<V>(z + I * L), up[I] = lanes_splat<V>(-inf),
      down[I] = lanes_splat<V>(inf)),
     ...);
  }
  QUORVALE_LANE_OP void step(const double* heights, const V& inverse_distance) {
    step(heights, inverse_distance, std::make_index_sequence<Vectors>());
  }
  template <std::size_t... I>
  QUORVALE_LANE_OP void step(const double* heights, const V& inverse_distance,
                             std::index_sequence<I...>) {
    (keep_extremes((z0[I] - lanes_from<V>(heights + I * L)) * inverse_distance, up[I], down[I]),
     ...);
  }
  // the first step of a march, in place of the infinities it would replace
  QUORVALE_LANE_OP void first_step(const double* heights, const V& inverse_distance) {
    first_step(heights, inverse_distance, std::make_index_sequence<Vectors>());
  }
  template <std::size_t... I>
  QUORVALE_LANE_OP void first_step(const double* heights, const V& inverse_distance,
                                   std::index_sequence<I...>) {
    ((up[I] = down[I] = (z0[I] - lanes_from<V>(heights + I * L)) * inverse_distance), ...);
  }
  // step k of a march from `centre`, with the inverse distances of
  // Direction::inverse_distance
  QUORVALE_LANE_OP void step_at(std::int64_t k, const double* centre, std::int64_t stride,
                                const double* inverse) {
    step(centre + k * stride, lanes_splat<V>(inverse[k]));
  }
  // the slopes as they are kept, down = -highest and up = -lowest
  QUORVALE_LANE_OP void keep(double* down_slopes, double* up_slopes) const {
    keep(down_slopes, up_slopes, std::make_index_sequence<Vectors>());
  }
  template <std::size_t... I>
  QUORVALE_LANE_OP void keep(double* down_slopes, double* up_slopes,
                             std::index_sequence<I...>) const {
    ((lanes_to(down_slopes + I * L, down[I]), lanes_to(up_slopes + I * L, up[I])), ...);
  }
  QUORVALE_LANE_OP V highest(int i) const { return -down[i]; }
  QUORVALE_LANE_OP V lowest(int i) const { return -up[i]; }
  QUORVALE_LANE_OP void store(double* highest_slopes, double* lowest_slopes) const {
    for (int i = 0; i < Vectors; ++i) {
      lanes_to(highest_slopes + i * L, highest(i));
      lanes_to(lowest_slopes + i * L, lowest(i));
    }
  }
};

// The extremes of one radius of a batch: those of every direction side by
// side, so that the decisions of a radius without steps are taken in one
// pass; the runner-ups and steps of the direction being marched.
struct RadiusBatchExtremes {
  double hi1[8 * batch], lo1[8 * batch];
  double hi2[batch], lo2[batch], hi_k[batch], lo_k[batch];
};

// extreme_step_values (batch_march.h) on the lanes of V: the rules of each
// lane's steps gathered into vectors, the same decisions. The marches end at
// step `last`, or with `lane_last` at lane_last[i] for lane i.
template <int Mode, typename V>
void radius_extreme_step_values(const StepTables& tables, const double* centre,
                                const Direction& dir, int last, const int* lane_last,
                                const double* z0, const double* hi1, const double* lo1,
                                const RadiusBatchExtremes& e, bool by_height, int* value,
                                V& decided) {
  constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
  const V first = lanes_splat<V>(dir.first);
  for (int i = 0; i < batch; i += L) {
    V final_step = lanes_splat<V>(last);
    if (lane_last != nullptr) {
      for (int k = 0; k < L; ++k) final_step[k] = lane_last[i + k];
    }
    const V h = lanes_from<V>(hi1 + i), l = lanes_from<V>(lo1 + i);
    // a lane is decided only for unique extremes, and the steps, held within
    // the march, keep every read in the grid
    const V unique = all(less(lanes_from<V>(e.hi2 + i), h - radius_band(h)),
                         greater(lanes_from<V>(e.lo2 + i), l + radius_band(l)));
    const V kh = lanes_from<V>(e.hi_k + i), kl = lanes_from<V>(e.lo_k + i);
    const V step_hi =
        select(less(kh, first), first, select(greater(kh, final_step), final_step, kh));
    const V step_lo =
        select(less(kl, first), first, select(greater(kl, final_step), final_step, kl));
    // only what the decision reads is gathered, into vectors in registers
    // from the byte offsets of the steps' rules: the angle thresholds where
    // they differ from step to step, the distances for a tie under
    // anglev2_distance, the height thresholds and differences with an
    // elevation threshold (the others keep values that are not read)
    const V rule_bytes = lanes_splat<V>(static_cast<double>(sizeof(StepRule)));
    int sh[L], sl[L];
    lanes_to_ints(sh, step_hi * rule_bytes);
    lanes_to_ints(sl, step_lo * rule_bytes);
    const char* rules = reinterpret_cast<const char*>(dir.rules.data());
#define QUORVALE_FIELD(offsets, name) lanes_gather<V>(rules + offsetof(StepRule, name), offsets)
    const StepRule& any_step = tables.plain_rule;
    LaneRules<V> rule{lanes_splat<V>(any_step.above_high), lanes_splat<V>(any_step.above_low),
                      lanes_splat<V>(any_step.below_low), lanes_splat<V>(any_step.below_high)};
    if (tables.angle_rules_by_step) {
      rule = {QUORVALE_FIELD(sh, above_high), QUORVALE_FIELD(sh, above_low),
              QUORVALE_FIELD(sl, below_low), QUORVALE_FIELD(sl, below_high)};
    }
    V distance_hi = lanes_splat<V>(0.0), distance_lo = distance_hi;
    if (Mode == CMP_ANGLEV2_DISTANCE) {
      distance_hi = QUORVALE_FIELD(sh, distance);
      distance_lo = QUORVALE_FIELD(sl, distance);
    }
    V rise_hi = lanes_splat<V>(0.0), fall_hi = rise_hi, rise_lo = rise_hi, fall_lo = rise_hi;
    V dz_hi = rise_hi, dz_lo = rise_hi;
    if (by_height) {
      rise_hi = QUORVALE_FIELD(sh, rise_of_highest);
      fall_hi = QUORVALE_FIELD(sh, fall_of_highest);
      rise_lo = QUORVALE_FIELD(sl, rise_of_lowest);
      fall_lo = QUORVALE_FIELD(sl, fall_of_lowest);
      const V z = lanes_from<V>(z0 + i);
      dz_hi = lanes_heights(centre + i, step_hi, dir.stride) - z;
      dz_lo = lanes_heights(centre + i, step_lo, dir.stride) - z;
    }
#undef QUORVALE_FIELD
    V ok;
    const V v = values_at_rules<Mode, true>(h, l, rule, distance_hi, distance_lo, rise_hi, fall_hi,
                                            rise_lo, fall_lo, dz_hi, dz_lo, tables.tan_tolerance,
                                            by_height, ok);
    decided = all(decided, all(ok, unique));
    lanes_to_ints(value + i, select(all(ok, unique), v, lanes_splat<V>(undecided)));
  }
}

// batch_counts (output_writer.h) on vectors of `batch` ints: the same sums,
// a batch's lanes at once on the wide paths.
QUORVALE_LANE_OP void lanes_batch_counts(const int (&value)[8][batch], BatchCounts& counts) {
  typedef int batch_ints __attribute__((vector_size(batch * sizeof(int))));
  batch_ints code, positive, negative, one;
  for (int i = 0; i < batch; ++i) one[i] = 1;
  code = one - one;
  positive = code;
  negative = code;
  for (int j = 7; j >= 0; --j) {
    batch_ints v;
    std::memcpy(&v, value[j], sizeof v);
    code = code * 3 + (v + one);
    positive -= v == one;  // a comparison gives -1 where it holds
    negative -= v == -one;
  }
  std::memcpy(counts.code, &code, sizeof code);
  std::memcpy(counts.positive, &positive, sizeof positive);
  std::memcpy(counts.negative, &negative, sizeof negative);
}

// The decisions of one radius of a batch without the steps of the extremes:
// the 8 * batch lanes of x.hi1 and x.lo1 in turn (value[j] that of direction
// j), as plain_batch_values takes them. Most lanes are decided by the quicker
// magnitude test first (quick_magnitude_test: |h| - |l| beyond the largest
// threshold that magnitude_test can set for slopes up to steepest_slope,
// where the slopes are steeper no lane is decided anyway, or a tie within
// quick_tie); its high, low and tie imply magnitude_test's, so the values
// where it decides are the same, and the lanes of a vector go through the
// full test only when one is left.
template <int Mode, typename V>
QUORVALE_LANE_OP void radius_plain_values(const StepTables& tables, const RadiusBatchExtremes& x,
                                          int (&value)[8][batch], V& decided) {
  constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
  const StepRule& any_step = tables.plain_rule;
  const LaneRules<V> rule{lanes_splat<V>(any_step.above_high), lanes_splat<V>(any_step.above_low),
                          lanes_splat<V>(any_step.below_low), lanes_splat<V>(any_step.below_high)};
  const V zero = lanes_splat<V>(0.0);
  const V widest = lanes_splat<V>(widest_magnitude_threshold(tables.tan_tolerance));
  int* out = value[0];
  for (int i = 0; i < 8 * batch; i += L) {
    const V h = lanes_from<V>(x.hi1 + i), l = lanes_from<V>(x.lo1 + i);
    const Magnitude<V> quick = quick_magnitude_test(magnitude(h) - magnitude(l), widest);
    V ok;
    const V v = values_from_tests<Mode, false>(h, l, rule, zero, quick, ok);
    if (every_lane(ok)) {
      lanes_to_ints(out + i, v);
      continue;
    }
    const V full = values_from_slopes<Mode, false>(h, l, rule, zero, tables.tan_tolerance, ok);
    decided = all(decided, ok);
    lanes_to_ints(out + i, select(ok, full, lanes_splat<V>(undecided)));
  }
}

// The decision of a plain batch's lanes from their extremes, without the
// steps of the extremes, where the rule is symmetric (below_low ==
// -above_high, below_high == -above_low, as tan is odd). With u = h and
// w = -l, where h >= l, the larger of them, M, is also the larger of |h| and
// |l|, and the smaller, N, has |N| <= M. Then a lane is decided
//   level, 0: M < above_low (neither extreme above or below, both known);
//   or M > above_high with M <= steepest_slope, N outside the band
//     [above_low, above_high] (both known) and M - |N| (that is,
//     ||h| - |l||) beyond the widest threshold of the magnitude test (under
//     anglev1 always, under the others only where N is above too, as they
//     read the magnitudes only then): the value is +1 where u > w, else -1
//     (the extreme of the larger magnitude is beyond the threshold and
//     wins);
//   or M > above_high with M <= steepest_slope, N outside the band and
//     M - |N| within quick_tie, a tie of the magnitude test (see
//     quick_magnitude_test; integer heights and planes give them in most
//     directions): under anglev1 the value is 0; under anglev2 +1 where N is
//     above too (a tie counts as +1 there), else +1 where u > w and -1
//     where not, as without a tie (only the extreme above the threshold
//     counts); anglev2_distance leaves a tie with N above undecided (it
//     reads the distances of the extremes' steps then).
// Each of those implies what values_from_tests decides, and the same value:
// a lane decided here is decided there alike. A direction without steps
// (h = -inf, l = inf) is level. The full test is left to the caller for a
// vector with a lane left.
template <int Mode, typename V>
struct QuickRadiusDecision {
  V above_low, above_high, steepest, widest, tie_gap;
  QUORVALE_LANE_OP explicit QuickRadiusDecision(const StepTables& tables)
      : above_low(lanes_splat<V>(tables.plain_rule.above_low)),
        above_high(lanes_splat<V>(tables.plain_rule.above_high)),
        steepest(lanes_splat<V>(steepest_slope)),
        widest(lanes_splat<V>(widest_magnitude_threshold(tables.tan_tolerance))),
        tie_gap(lanes_splat<V>(quick_tie)) {}
  // Whether the rule of `tables` is one this decision holds for (plain and
  // symmetric: StepTables::quick_radius_rule).
  static bool applies(const StepTables& tables) { return tables.quick_radius_rule; }
  // The lanes above (+1 or -1) and those of them +1, where `ok` is set.
  // Without `Steep`, M is not held to steepest_slope: a march's extremes
  // only grow apart with its radius (h never falls, l never rises), so M at
  // a radius is at most M at the largest, where it is held to it (a lane
  // that it leaves undecided there leaves the whole batch to the general
  // batch).
  template <bool Steep>
  QUORVALE_LANE_OP void decide(const V& h, const V& l, V& above, V& plus, V& ok) const {
    const V u = h, w = -l;
    const V u_larger = greater(u, w);
    const V larger = select(u_larger, u, w), smaller = select(u_larger, w, u);
    // (M - |N| is ||h| - |l||, as |h| and |l| are M and |N| in some order)
    const V gap = larger - magnitude(smaller);
    const V far = greater(gap, widest);
    const V tie = less(gap, tie_gap);
    const V beyond = greater(larger, above_high);
    const V level = less(larger, above_low);
    const V smaller_above = greater(smaller, above_high);
    const V smaller_not = less(smaller, above_low);
    V known;
    above = beyond;
    V plus_where = u_larger;
    if (Mode == CMP_ANGLEV1) {
      known = all(any(smaller_above, smaller_not), any(far, tie));
      above = all(beyond, not_set(tie));
    } else if (Mode == CMP_ANGLEV2) {
      known = any(smaller_not, all(smaller_above, any(far, tie)));
      plus_where = any(u_larger, all(tie, smaller_above));
    } else {
      known = any(smaller_not, all(smaller_above, far));
    }
    plus = all(above, plus_where);
    if (Steep) known = all(known, at_most(larger, steepest));
    ok = any(level, all(beyond, known));
  }
};

// Vectors of floats of 16 or 32 bytes (a typedef whose size depends on a
// template parameter is no vector to the compiler until instantiated).
template <int Bytes>
struct FloatVector;
template <>
struct FloatVector<16> {
  typedef float type __attribute__((vector_size(16)));
};
template <>
struct FloatVector<32> {
  typedef float type __attribute__((vector_size(32)));
};
// The floats that the quick decisions of a batch take on the lanes of V:
// twice as many lanes as V in as many bytes, up to a whole batch of them;
// and their masks.
template <typename V>
using float_lanes = typename FloatVector<(sizeof(V) < 32 ? sizeof(V) : 32)>::type;
template <typename V>
using float_masks = decltype(float_lanes<V>{} > float_lanes<V>{});

// Every lane of the float mask m of V's float_lanes is set.
template <typename V>
QUORVALE_LANE_OP bool every_float_lane(const float_masks<V>& m) {
  typedef float_lanes<V> F;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (sizeof(F) == 16) {
    return __builtin_ia32_movmskps(reinterpret_cast<F>(m)) == 15;
  } else if constexpr (sizeof(F) == 32) {
    return __builtin_ia32_movmskps256(reinterpret_cast<F>(m)) == 255;
  }
#endif
  bool every = true;
  for (unsigned i = 0; i < sizeof(F) / sizeof(float); ++i) every = every && m[i] != 0;
  return every;
}

// The lanes of one vector of doubles, or of two side by side, rounded to
// floats (round to nearest: monotone, and odd), as V's float_lanes.
template <typename V>
QUORVALE_LANE_OP float_lanes<V> as_floats(const V& x) {
  static_assert(sizeof(float_lanes<V>) * 2 == sizeof(V), "as many floats as doubles");
  return __builtin_convertvector(x, float_lanes<V>);
}
template <typename V>
QUORVALE_LANE_OP float_lanes<V> as_floats(const V& x, const V& y) {
  static_assert(sizeof(float_lanes<V>) == sizeof(V), "twice as many floats as doubles");
  // (the doubles side by side, then converted: no lane is moved twice)
  if constexpr (sizeof(V) == 16) {
    return __builtin_convertvector(__builtin_shufflevector(x, y, 0, 1, 2, 3), float_lanes<V>);
  } else {
    return __builtin_convertvector(__builtin_shufflevector(x, y, 0, 1, 2, 3, 4, 5, 6, 7),
                                   float_lanes<V>);
  }
}
// Float vector I of a batch whose vectors of doubles are x[0], x[1], ...
template <int I, typename V, int Vectors>
QUORVALE_LANE_OP float_lanes<V> batch_floats(const V (&x)[Vectors]) {
  if constexpr (sizeof(float_lanes<V>) * 2 == sizeof(V)) {
    return as_floats(x[I]);
  } else {
    return as_floats(x[2 * I], x[2 * I + 1]);
  }
}

// QuickRadiusDecision on the `batch` lanes of a batch at once, with each
// lane's u = h and w = -l rounded to floats, uf and wf. Rounding to nearest
// is monotone, odd and exact on floats, so that Mf = max(uf, wf) and Nf =
// min(uf, wf) are M and N rounded, and for a float T, Mf > T implies M > T
// and Mf < T implies M < T. Each threshold is therefore the float beyond it
// (StepTables: quick_above_low at most above_low, quick_above_high at least
// above_high; the steepest slope, a float, compared strictly), and level,
// above and the masks of N imply QuickRadiusDecision's. So does `far`, Mf -
// |Nf| > W with W = quick_far: with e = 2^-24, Mf and |Nf| lie within e M of
// M and |N| (|N| <= M) and the difference within e of its rounding, so M -
// |N| > W / (1 + e) - 2^-23 M, which is beyond twice the widest threshold
// since W >= (2 widest + 2^-22 bound + 1e-30) (1 + 2^-20) (the 1e-30 covers
// an underflow) and M <= bound = max(steepest_slope, above_high) in every
// batch whose quick decisions are kept: at the largest radius each lane is
// then level, M below above_low, or held to the steepest slope, and a
// march's M only grows with its radius. The double difference M - |N| is
// then beyond the widest threshold too. Where `far` holds, uf and wf differ,
// so uf > wf exactly where u > w: the value, +1 or -1, is the same.
// A radius with a lane that this leaves undecided goes to QuickRadiusDecision
// (QuickRadiusCounts).
template <int Mode, typename F>
struct QuickFloatDecision {
  typedef decltype(F{} > F{}) M;
  F above_low, above_high, steepest, widest;
  template <std::size_t... I>
  static QUORVALE_LANE_OP F splat(float x, std::index_sequence<I...>) {
    return F{(static_cast<void>(I), x)...};
  }
  static QUORVALE_LANE_OP F splat(float x) {
    return splat(x, std::make_index_sequence<sizeof(F) / sizeof(float)>());
  }
  QUORVALE_LANE_OP explicit QuickFloatDecision(const StepTables& tables)
      : above_low(splat(tables.quick_above_low)),
        above_high(splat(tables.quick_above_high)),
        steepest(splat(static_cast<float>(steepest_slope))),
        widest(splat(tables.quick_far)) {}
  // the masks of QuickRadiusDecision::decide (-1 where set), for the lanes
  // of u and w
  template <bool Steep>
  QUORVALE_LANE_OP void decide(const F& u, const F& w, M& above, M& plus, M& ok) const {
    const M u_larger = u > w;
    const F larger = u_larger ? u : w, smaller = u_larger ? w : u;
    const F smaller_magnitude =
        reinterpret_cast<F>(reinterpret_cast<M>(smaller) & std::numeric_limits<int>::max());
    const M far = larger - smaller_magnitude > widest;
    above = larger > above_high;
    plus = above & u_larger;
    const M level = larger < above_low;
    const M smaller_above = smaller > above_high;
    const M smaller_not = smaller < above_low;
    M known;
    if (Mode == CMP_ANGLEV1) {
      known = (smaller_above | smaller_not) & far;
    } else {
      known = smaller_not | (smaller_above & far);
    }
    if (Steep) known &= larger < steepest;
    ok = level | (above & known);
  }
};

// The extremes of a plain batch's lanes at each radius and direction, as
// its marches leave them at the radius's last step: the slopes of the other
// sign (NegatedSlopeExtremes), down = -h and up = -l.
template <int MostRadii>
struct RadiusQuickExtremes {
  double down[MostRadii][8][batch], up[MostRadii][8][batch];
};

// The counts of a plain batch at `n` radii as QuickFloatDecision decides
// them, radius by radius while it decides every lane of a radius; from the
// first radius where it leaves one, that radius and the further ones as
// QuickRadiusDecision (and the full test of values_from_slopes for a vector
// with a lane left) decide them. Added up on the lanes of the floats: per
// radius minus the count of lanes above and of those +1 (a mask is -1 where
// it holds), and with `Codes` the codes less the sum of 3^j.
template <int Mode, typename V, int MostRadii, bool Codes>
struct QuickRadiusCounts {
  static constexpr int most_radii = MostRadii;
  static constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
  static constexpr int vectors = batch / L;
  typedef float_lanes<V> F;
  typedef float_masks<V> M;
  static constexpr int float_vectors = static_cast<int>(batch * sizeof(float) / sizeof(F));
  const StepTables& tables;
  const QuickFloatDecision<Mode, F> floats;
  const QuickRadiusDecision<Mode, V> quick;
  const V zero = lanes_splat<V>(0.0);
  V decided = less(zero, lanes_splat<V>(1.0));  // every lane so far
  M above_count[MostRadii][float_vectors], plus_count[MostRadii][float_vectors];
  M code[Codes ? MostRadii : 1][float_vectors];
  explicit QuickRadiusCounts(const StepTables& t) : tables(t), floats(t), quick(t) {}
  // QuickRadiusDecision, and the full test for a vector with a lane left;
  // the masks of a float vector's lanes built in registers from those of its
  // vectors of doubles (ints written to memory and read back whole would
  // wait for their stores)
  typedef int lane_ints __attribute__((vector_size(sizeof(V) / 2)));
  template <bool Steep, std::size_t... I>
  QUORVALE_LANE_OP void take_doubles(const V (&h)[vectors], const V (&l)[vectors],
                                     M (&above_mask)[float_vectors],
                                     M (&plus_mask)[float_vectors], std::index_sequence<I...>) {
    lane_ints above_lanes[vectors], plus_lanes[vectors];
    (take_double<Steep>(h[I], l[I], above_lanes[I], plus_lanes[I]), ...);
    masks_of_floats(above_lanes, above_mask, std::make_index_sequence<float_vectors>());
    masks_of_floats(plus_lanes, plus_mask, std::make_index_sequence<float_vectors>());
  }
  template <std::size_t... F>
  static QUORVALE_LANE_OP void masks_of_floats(const lane_ints (&lanes)[vectors],
                                               M (&mask)[float_vectors],
                                               std::index_sequence<F...>) {
    ((mask[F] = float_mask<F>(lanes)), ...);
  }
  // float vector F: one vector of doubles, or two side by side
  template <std::size_t F>
  static QUORVALE_LANE_OP M float_mask(const lane_ints (&lanes)[vectors]) {
    static_assert(vectors == float_vectors || vectors == 2 * float_vectors,
                  "one or two vectors of doubles to a vector of floats");
    if constexpr (vectors == float_vectors) {
      return reinterpret_cast<M>(lanes[F]);
    } else {
      return side_by_side(lanes[2 * F], lanes[2 * F + 1], std::make_index_sequence<2 * L>());
    }
  }
  template <std::size_t... K>
  static QUORVALE_LANE_OP M side_by_side(const lane_ints& a, const lane_ints& b,
                                         std::index_sequence<K...>) {
    return reinterpret_cast<M>(__builtin_shufflevector(a, b, K...));
  }
  template <bool Steep>
  QUORVALE_LANE_OP void take_double(const V& h, const V& l, lane_ints& above_lanes,
                                    lane_ints& plus_lanes) {
    V above, plus, ok;
    quick.template decide<Steep>(h, l, above, plus, ok);
    if (!every_lane(ok)) {
      const StepRule& any_step = tables.plain_rule;
      const LaneRules<V> rule{lanes_splat<V>(any_step.above_high),
                              lanes_splat<V>(any_step.above_low),
                              lanes_splat<V>(any_step.below_low),
                              lanes_splat<V>(any_step.below_high)};
      const V full = values_from_slopes<Mode, false>(h, l, rule, zero, tables.tan_tolerance, ok);
      decided = all(decided, ok);
      above = all(ok, less(zero, magnitude(full)));
      plus = all(ok, less(zero, full));
    }
    above_lanes = __builtin_convertvector(reinterpret_cast<lane_bits<V>>(above), lane_ints);
    plus_lanes = __builtin_convertvector(reinterpret_cast<lane_bits<V>>(plus), lane_ints);
  }
  // every radius of the batch from the extremes that its marches left in x,
  // once the marches are done (their registers free for the decisions'
  // constants and sums); the largest radius `Steep` (see
  // QuickRadiusDecision)
  QUORVALE_LANE_OP void take(int n, const RadiusQuickExtremes<MostRadii>& x) {
    for (int radius = 0; radius < n - 1; ++radius) take_radius<false>(radius, x);
    take_radius<true>(n - 1, x);
  }
  // (the floats alone first; where they leave a lane of some direction, the
  // radius again with the doubles' decisions, and so the batch's further
  // radii: integer heights and planes give ties of |h| and |l|, which only
  // the doubles decide, in most directions of most batches, and the radii of
  // a batch see the same terrain. A loop of either alone keeps its constants
  // and sums in registers.)
  bool by_doubles = false;
  template <bool Steep>
  QUORVALE_LANE_OP void take_radius(int radius, const RadiusQuickExtremes<MostRadii>& x) {
    if (!by_doubles &&
        take_radius<Steep, false>(radius, x, std::make_index_sequence<float_vectors>(),
                                  std::make_index_sequence<vectors>())) {
      return;
    }
    by_doubles = true;
    take_radius<Steep, true>(radius, x, std::make_index_sequence<float_vectors>(),
                             std::make_index_sequence<vectors>());
  }
  // u = h = -down, w = -l = up; the directions from the last to the first,
  // as batch_counts takes them, the sums in registers. Without `Doubles`,
  // by the floats, and returns false (and sets nothing) where they leave a
  // lane; with it, by the doubles.
  template <bool Steep, bool Doubles, std::size_t... I, std::size_t... J>
  QUORVALE_LANE_OP bool take_radius(int radius, const RadiusQuickExtremes<MostRadii>& x,
                                    std::index_sequence<I...>, std::index_sequence<J...>) {
    M above_sum[float_vectors] = {(static_cast<void>(I), M{})...};
    M plus_sum[float_vectors] = {(static_cast<void>(I), M{})...};
    M code_sum[float_vectors] = {(static_cast<void>(I), M{})...};
    M every = ~M{};
    for (int j = 7; j >= 0; --j) {
      const V down[vectors] = {lanes_from<V>(x.down[radius][j] + J * L)...};
      const V up[vectors] = {lanes_from<V>(x.up[radius][j] + J * L)...};
      M above[float_vectors], plus[float_vectors];
      if constexpr (Doubles) {
        const V h[vectors] = {-down[J]...}, l[vectors] = {-up[J]...};
        take_doubles<Steep>(h, l, above, plus, std::make_index_sequence<vectors>());
      } else {
        const F u[float_vectors] = {-batch_floats<I>(down)...};
        const F w[float_vectors] = {batch_floats<I>(up)...};
        M ok[float_vectors];
        (floats.template decide<Steep>(u[I], w[I], above[I], plus[I], ok[I]), ...);
        every &= (ok[I] & ...);
      }
      ((above_sum[I] += above[I], plus_sum[I] += plus[I]), ...);
      if (Codes) {
        // (value + 1) - 1 is -1 where -1 and 1 where +1: in masks, above - 2 plus
        ((code_sum[I] = code_sum[I] * 3 + above[I] - plus[I] - plus[I]), ...);
      }
    }
    if (!Doubles && !every_float_lane<V>(every)) return false;
    ((above_count[radius][I] = above_sum[I], plus_count[radius][I] = plus_sum[I]), ...);
    if (Codes) ((code[radius][I] = code_sum[I]), ...);
    return true;
  }
  void store(int n, BatchCounts (&counts)[MostRadii]) const {
    constexpr int lanes = static_cast<int>(sizeof(F) / sizeof(float));
    for (int radius = 0; radius < n; ++radius) {
      BatchCounts& out = counts[radius];
      for (int f = 0; f < float_vectors; ++f) {
        const M plus = -plus_count[radius][f];
        const M minus = plus_count[radius][f] - above_count[radius][f];
        std::memcpy(out.positive + f * lanes, &plus, sizeof plus);
        std::memcpy(out.negative + f * lanes, &minus, sizeof minus);
        // the sum of 3^j over the eight directions: the codes of values + 1
        // (0 where not asked for)
        const M value_code = Codes ? code[radius][f] + 3280 : M{};
        std::memcpy(out.code + f * lanes, &value_code, sizeof value_code);
      }
    }
  }
};

// Direction j of the batch of rows r to r + batch - 1 of column c at `n`
// radii: its extremes at each radius into x (radius_quick_batch).
// `Interior`: no march of the batch reaches an edge of the grid, so every
// radius ends at its own last step.
template <bool Interior, typename V, int MostRadii>
QUORVALE_LANE_OP void radius_quick_direction(const StepTables& tables, const double* centre,
                                             std::int64_t r, std::int64_t c, bool near_edge,
                                             int n, int j, RadiusQuickExtremes<MostRadii>& x) {
  constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
  constexpr int vectors = batch / L;
  const Direction& dir = tables.dirs[j];
  const int last = Interior ? dir.last : tables.last_in_columns(dir, c);
  const std::int64_t stride = dir.stride;
  // (each step's inverse distance, broadcast to every lane from the table of
  // one double per step: a whole vector per step would take a cache line
  // for each step, lines that the heights of the march need)
  const double* inverse = dir.inverse_distance.data();
  // (lane_last is read only where a march ends before `last`)
  int lane_last[batch];
  int common = last;
  if (!Interior && near_edge && dir.dr != 0) {
    for (int i = 0; i < batch; ++i) {
      lane_last[i] = tables.last_in_rows(dir, r + i, last);
      common = std::min(common, lane_last[i]);
    }
  }
  NegatedSlopeExtremes<V, vectors> m(centre);
  // the next step's heights from p, its inverse distance at w (running
  // pointers: from one radius to the next nothing is recomputed)
  const double* p = centre + dir.first * stride;
  const double* w = inverse + dir.first;
  if constexpr (Interior) {
    // each radius's steps four at a time, then two and one as they are left
    // (the same steps in the same order), their count from the table
    // (the first step sets the extremes where the radius has one)
    const int* steps = dir.radius_steps.data();
    int count = steps[0];
    if (count > 0) {
      m.first_step(p, lanes_splat<V>(w[0]));
      ++w;
      p += stride;
      --count;
    }
    for (int radius = 0;;) {
      for (int s = count >> 2; s > 0; --s, w += 4, p += 4 * stride) {
        m.step(p, lanes_splat<V>(w[0]));
        m.step(p + stride, lanes_splat<V>(w[1]));
        m.step(p + 2 * stride, lanes_splat<V>(w[2]));
        m.step(p + 3 * stride, lanes_splat<V>(w[3]));
      }
      if (count & 2) {
        m.step(p, lanes_splat<V>(w[0]));
        m.step(p + stride, lanes_splat<V>(w[1]));
        w += 2;
        p += 2 * stride;
      }
      if (count & 1) {
        m.step(p, lanes_splat<V>(w[0]));
        ++w;
        p += stride;
      }
      m.keep(x.down[radius][j], x.up[radius][j]);
      if (++radius == n) return;
      count = steps[radius];
    }
  }
  int k = dir.first;  // the next step
  int radius = 0;
  // each radius's steps two at a time, an odd one once (the same steps in the
  // same order)
  for (; radius < n - 1; ++radius) {
    const int end = std::min(dir.radius_last[radius], last);
    if (end > common) break;
    const int count = end + 1 - k;  // (at least 0: the radii ascend)
    for (int s = count >> 1; s > 0; --s, w += 2, p += 2 * stride) {
      m.step(p, lanes_splat<V>(w[0]));
      m.step(p + stride, lanes_splat<V>(w[1]));
    }
    if (count & 1) {
      m.step(p, lanes_splat<V>(w[0]));
      ++w;
      p += stride;
    }
    k = end + 1;
    m.keep(x.down[radius][j], x.up[radius][j]);
  }
  if (radius == n - 1) {
    // the largest radius, with most of the steps
    const int end = std::min(dir.radius_last[radius], last);
    if (end <= common) {
      const double* w_end = inverse + end;  // (that of step `end`)
      for (; w < w_end; w += 2, p += 2 * stride) {
        m.step(p, lanes_splat<V>(w[0]));
        m.step(p + stride, lanes_splat<V>(w[1]));
      }
      if (w == w_end) m.step(p, lanes_splat<V>(w[0]));
      m.keep(x.down[radius][j], x.up[radius][j]);
      ++radius;
    }
  }
  if (radius == n) return;
  k = static_cast<int>(w - inverse);
  // the lanes side by side up to `common`, then each alone
  for (; k <= common; ++k) m.step_at(k, centre, stride, inverse);
  double hi[batch], lo[batch];
  m.store(hi, lo);
  for (int i = 0; i < batch; ++i) {
    double h = hi[i];
    double l = lo[i];
    std::int64_t lane_k = k;
    for (int rr = radius; rr < n; ++rr) {
      const int end = std::min(dir.radius_last[rr], lane_last[i]);
      for (; lane_k <= end; ++lane_k) {
        const double q = (centre[i + lane_k * stride] - centre[i]) * inverse[lane_k];
        keep_extremes(q, h, l);
      }
      x.down[rr][j][i] = -h;
      x.up[rr][j][i] = -l;
    }
  }
}

// The batch of rows r to r + batch - 1 of column c at `n` radii without the
// steps of the extremes, decided by QuickRadiusCounts: each radius at its
// last step while the extremes are in registers, no value stored. Returns
// false where some lane is left undecided: the counts are then not set, and
// the caller takes the general batch.
template <int Mode, typename V, int MostRadii, bool Codes>
bool radius_quick_batch(const StepTables& tables, const double* centre, std::int64_t r,
                        std::int64_t c, int n, BatchCounts (&counts)[MostRadii]) {
  constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
  static_assert(batch % L == 0, "a batch is a whole number of vectors");
  RadiusQuickExtremes<MostRadii> x;
  const bool near_edge = r < tables.reach || r + batch - 1 > tables.nrows - 1 - tables.reach;
  if (!near_edge && c >= tables.reach && c <= tables.ncols - 1 - tables.reach) {
    for (int j = 7; j >= 0; --j) {
      radius_quick_direction<true, V>(tables, centre, r, c, near_edge, n, j, x);
    }
  } else {
    // near an edge, the directions whose marches stay clear of it as in the
    // interior
    for (int j = 7; j >= 0; --j) {
      const Direction& dir = tables.dirs[j];
      const bool clear = tables.last_in_columns(dir, c) == dir.last &&
                         tables.last_in_rows(dir, r, dir.last) == dir.last &&
                         tables.last_in_rows(dir, r + batch - 1, dir.last) == dir.last;
      if (clear) {
        radius_quick_direction<true, V>(tables, centre, r, c, near_edge, n, j, x);
      } else {
        radius_quick_direction<false, V>(tables, centre, r, c, near_edge, n, j, x);
      }
    }
  }
  QuickRadiusCounts<Mode, V, MostRadii, Codes> sums(tables);
  sums.take(n, x);
  if (!every_lane(sums.decided)) return false;
  sums.store(n, counts);
  return true;
}

// The batch of rows r to r + batch - 1 of column c at `n` radii in general;
// value[i] as plain_batch or batch_with_extreme_steps give it for radius i
// alone, and counts[i] its codes and counts as batch_counts gives them
// (output_writer.h).
// Returns whether some value may be `undecided` (false: none is); the counts
// of a batch with an undecided value are not to be used.
// Batches may lie anywhere inside the border: near the top or bottom row the
// lanes of a direction that leaves the grid there march side by side up to
// the step where the first one ends, and each goes on alone from there with
// the same expressions (which also find the steps of the extremes and their
// runner-ups, where the decisions need them).
template <int Mode, typename V, int MostRadii>
bool radius_batch_general(const StepTables& tables, const double* centre, std::int64_t r,
                          std::int64_t c, bool by_height, int n,
                          int (&value)[MostRadii][8][batch],
                          BatchCounts (&counts)[MostRadii]) {
  constexpr int L = static_cast<int>(sizeof(V) / sizeof(double));
  constexpr int vectors = batch / L;
  static_assert(batch % L == 0, "a batch is a whole number of vectors");
  const bool steps = tables.needs_extreme_steps;
  const bool near_edge = r < tables.reach || r + batch - 1 > tables.nrows - 1 - tables.reach;
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  RadiusBatchExtremes e[MostRadii];
  // the radii below empty[j] hold no step of direction j (a prefix, as the
  // radii ascend)
  int empty[8];
  V decided = less(splat_as<V>(0.0), splat_as<V>(1.0));  // every lane so far
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = tables.dirs[j];
    const int last = tables.last_in_columns(dir, c);
    empty[j] = 0;
    while (empty[j] < n && std::min(dir.radius_last[empty[j]], last) < dir.first) ++empty[j];
    const std::int64_t stride = dir.stride;
    const double* inverse = dir.inverse_distance.data();
    // (lane_last is read only where a march ends before `last`)
    int lane_last[batch];
    int common = last;
    if (near_edge && dir.dr != 0) {
      for (int i = 0; i < batch; ++i) {
        lane_last[i] = tables.last_in_rows(dir, r + i, last);
        common = std::min(common, lane_last[i]);
      }
    }
    const double* p = centre + dir.first * stride;
    int k = dir.first;
    int radius = 0;
    if (!steps) {
      BatchSlopeExtremes<V, vectors, false> m(z0);
      const V no_step = lanes_splat<V>(0.0);
      const double* w = inverse + k;  // the inverse distance of step k
      for (; radius < n; ++radius) {
        const int end = std::min(dir.radius_last[radius], last);
        if (end > common) break;
        for (const double* w_end = inverse + end + 1; w < w_end; ++w, p += stride) {
          m.step(p, lanes_splat<V>(*w), no_step);
        }
        m.store(e[radius].hi1 + j * batch, e[radius].lo1 + j * batch);
      }
      k = static_cast<int>(w - inverse);
      if (radius < n) {
        // the lanes side by side up to `common`, then each alone
        for (; k <= common; ++k, p += stride) m.step(p, lanes_splat<V>(inverse[k]), no_step);
        double hi[batch], lo[batch];
        m.store(hi, lo);
        for (int i = 0; i < batch; ++i) {
          double h = hi[i];
          double l = lo[i];
          int lane_k = k;
          for (int rr = radius; rr < n; ++rr) {
            const int end = std::min(dir.radius_last[rr], lane_last[i]);
            for (; lane_k <= end; ++lane_k) {
              const double q = (centre[i + lane_k * stride] - z0[i]) * inverse[lane_k];
              keep_extremes(q, h, l);
            }
            e[rr].hi1[j * batch + i] = h;
            e[rr].lo1[j * batch + i] = l;
          }
        }
      }
    } else {
      BatchSlopeExtremes<V, vectors, true> m(z0);
      V step = lanes_splat<V>(k);  // step k as a double in every lane (exact)
      const V one = lanes_splat<V>(1.0);
      for (; radius < n; ++radius) {
        const int end = std::min(dir.radius_last[radius], last);
        if (end > common) break;
        for (; k <= end; ++k, p += stride, step = step + one) {
          m.step(p, lanes_splat<V>(inverse[k]), step);
        }
        RadiusBatchExtremes& x = e[radius];
        m.store(x.hi1 + j * batch, x.lo1 + j * batch, x.hi2, x.lo2, x.hi_k, x.lo_k);
        if (radius >= empty[j]) {
          radius_extreme_step_values<Mode, V>(tables, centre, dir, end, nullptr, z0,
                                              x.hi1 + j * batch, x.lo1 + j * batch, x, by_height,
                                              value[radius][j], decided);
        }
      }
      if (radius < n) {
        // the lanes side by side up to `common`, then each alone
        for (; k <= common; ++k, p += stride, step = step + one) {
          m.step(p, lanes_splat<V>(inverse[k]), step);
        }
        double hi[batch], hi2[batch], lo[batch], lo2[batch], hi_k[batch], lo_k[batch];
        m.store(hi, lo, hi2, lo2, hi_k, lo_k);
        int lane_end[MostRadii][batch];
        for (int i = 0; i < batch; ++i) {
          double h = hi[i], h2 = hi2[i], l = lo[i], l2 = lo2[i], hk = hi_k[i], lk = lo_k[i];
          int lane_k = k;
          for (int rr = radius; rr < n; ++rr) {
            const int end = std::min(dir.radius_last[rr], lane_last[i]);
            for (; lane_k <= end; ++lane_k) {
              const double q = (centre[i + lane_k * stride] - z0[i]) * inverse[lane_k];
              const double step = lane_k;
              hk = q > h ? step : hk;
              lk = q < l ? step : lk;
              keep_extremes(q, h, h2, l, l2);
            }
            RadiusBatchExtremes& x = e[rr];
            x.hi1[j * batch + i] = h;
            x.lo1[j * batch + i] = l;
            x.hi2[i] = h2;
            x.lo2[i] = l2;
            x.hi_k[i] = hk;
            x.lo_k[i] = lk;
            lane_end[rr][i] = end;
          }
        }
        for (int rr = std::max(radius, empty[j]); rr < n; ++rr) {
          RadiusBatchExtremes& x = e[rr];
          radius_extreme_step_values<Mode, V>(tables, centre, dir, 0, lane_end[rr], z0,
                                              x.hi1 + j * batch, x.lo1 + j * batch, x, by_height,
                                              value[rr][j], decided);
        }
      }
    }
  }
  if (!steps) {
    // a direction without steps at a radius takes the extremes of a level
    // one, which decide 0 (the flatness threshold is at least 1e-9), until
    // its values are set below
    for (int j = 0; j < 8; ++j) {
      for (int radius = 0; radius < empty[j]; ++radius) {
        for (int i = 0; i < batch; ++i) e[radius].hi1[j * batch + i] = 0.0;
        for (int i = 0; i < batch; ++i) e[radius].lo1[j * batch + i] = 0.0;
      }
    }
    for (int radius = 0; radius < n; ++radius) {
      radius_plain_values<Mode, V>(tables, e[radius], value[radius], decided);
    }
  }
  for (int j = 0; j < 8; ++j) {
    for (int radius = 0; radius < empty[j]; ++radius) {
      for (int i = 0; i < batch; ++i) value[radius][j][i] = 0;  // nothing to take
    }
  }
  for (int radius = 0; radius < n; ++radius) lanes_batch_counts(value[radius], counts[radius]);
  const lane_bits<V> decided_bits = reinterpret_cast<lane_bits<V>>(decided);
  bool all_decided = true;
  for (int l = 0; l < L; ++l) all_decided = all_decided && decided_bits[l] != 0;
  return !all_decided;
}


// The batch of rows r to r + batch - 1 of column c at `n` radii: quickly
// where the decisions allow it (radius_quick_batch), else in general. The
// codes of counts[i] are set only with `codes` (else they are 0).
template <int Mode, typename V, int MostRadii>
bool radius_batch_on_lanes(const StepTables& tables, const double* centre, std::int64_t r,
                           std::int64_t c, bool by_height, bool codes, int n,
                           int (&value)[MostRadii][8][batch],
                           BatchCounts (&counts)[MostRadii]) {
  if (QuickRadiusDecision<Mode, V>::applies(tables)) {
    const bool quick =
        codes ? radius_quick_batch<Mode, V, MostRadii, true>(tables, centre, r, c, n, counts)
              : radius_quick_batch<Mode, V, MostRadii, false>(tables, centre, r, c, n, counts);
    if (quick) return false;
  }
  return radius_batch_general<Mode, V>(tables, centre, r, c, by_height, n, value, counts);
}
