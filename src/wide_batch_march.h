// The batched march of batch_march.h on wider lanes: `V` holds four or eight
// doubles, and the eight rows of a batch march as two vectors of four lanes
// or one of eight. The steps, expressions and decisions are those of
// plain_batch and batch_with_extreme_steps; only the lanes are wider. The
// decisions are taken on the wide lanes too.
//
// Included only by wide_lane_path.h, after every other header and inside its
// region of a target instruction set, so that only these functions (each
// instantiated for its own vector type) use it; `lane_ints` there holds as
// many ints as V holds doubles.
#ifndef QUORVALE_WIDE_BATCH_MARCH_H
#define QUORVALE_WIDE_BATCH_MARCH_H

template <typename V>
struct Wide {
  static constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
  static V splat(double v) { return splat(v, std::make_index_sequence<lanes>()); }
  template <std::size_t... I>
  static V splat(double v, std::index_sequence<I...>) {
    return V{(static_cast<void>(I), v)...};
  }
  static V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
  // The lanes as ints, stored at p (the lanes hold whole numbers). A store
  // of ints, not of bytes as by memcpy, so that the compiler knows it leaves
  // the doubles of the tables as they are.
  static void store_ints(int* p, V v) {
    typedef int unaligned_ints __attribute__((vector_size(sizeof(lane_ints)), aligned(4)));
    *reinterpret_cast<unaligned_ints*>(p) = __builtin_convertvector(v, lane_ints);
  }
  // The doubles at base + offset[0] ... base + offset[lanes - 1] (in bytes)
  // as one vector, built in registers: a vector written lane by lane goes
  // through memory, and reading it back whole waits for every lane's store.
  static V gather(const char* base, const int* offset) {
    return gather(base, offset, std::make_index_sequence<lanes>());
  }
  template <std::size_t... I>
  static V gather(const char* base, const int* offset, std::index_sequence<I...>) {
    return V{*reinterpret_cast<const double*>(base + offset[I])...};
  }
  // The heights p[k + step[k] * stride] of the lanes k, the same way (signed
  // offsets: strides go back too).
  static V heights(const double* p, V step, std::int64_t stride) {
    return heights(p, step, stride, std::make_index_sequence<lanes>());
  }
  template <std::size_t... I>
  static V heights(const double* p, V step, std::int64_t stride, std::index_sequence<I...>) {
    return V{p[static_cast<std::int64_t>(I) + static_cast<std::int64_t>(step[I]) * stride]...};
  }
};

// band() of slope_decision.h on the lanes of V, the same expression.
template <typename V>
V wide_band(V slope) {
  return Wide<V>::splat(band_relative) * magnitude(slope) + Wide<V>::splat(band_absolute);
}

// SlopeExtremes (batch_march.h) on the lanes of V, the same updates.
template <bool RunnerUp, typename V>
struct WideExtremes {
  static constexpr double inf = std::numeric_limits<double>::infinity();
  V z0;
  V hi = Wide<V>::splat(-inf);
  V hi2 = Wide<V>::splat(-inf);
  V lo = Wide<V>::splat(inf);
  V lo2 = Wide<V>::splat(inf);
  V hi_k = Wide<V>::splat(0.0);
  V lo_k = Wide<V>::splat(0.0);
  explicit WideExtremes(const double* centre_heights) : z0(Wide<V>::load(centre_heights)) {}
  void step(const double* heights, V inverse_distance, V k) {
    const V q = (Wide<V>::load(heights) - z0) * inverse_distance;
    if (RunnerUp) {
      hi_k = q > hi ? k : hi_k;
      lo_k = q < lo ? k : lo_k;
      keep_extremes(q, hi, hi2, lo, lo2);
    } else {
      keep_extremes(q, hi, lo);
    }
  }
};

// yes where the lanes of mask are set, else no: select of lane_decisions.h,
// as one blend on four lanes whatever the compiler makes of the mask's
// comparison (it may swap the two and compare a second time)
template <typename V>
QUORVALE_LANE_OP V blend(lane_bits<V> mask, V yes, V no) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // (four lanes: the AVX2 path, compiled for its instruction set)
  if constexpr (sizeof(V) == 32) {
    return __builtin_ia32_blendvpd256(no, yes, reinterpret_cast<V>(mask));
  }
#endif
  return mask ? yes : no;
}

// The scan of a direction that finds, lane by lane, the step that the lane's
// value rests on, after the plain march has found the extremes: the steps
// whose slope lies within the guard band of that extreme (at least
// hi - band(hi) for +1, at most lo + band(lo) for -1, one comparison for
// both: for -1 the slope and the bound go in with their signs flipped, which
// is exact), counted, with the height difference and distance of the last of
// them. The extreme's own step is always among them; when it is the only
// one, no other step's angle can reach the extreme's, and it is the
// reference's step. A lane that is not looked for has a NaN bound, which no
// slope reaches.
// The scan runs, as the plain march, on the slopes of the other sign,
// (z0 - z) / d, so that the height and the step's inverse distance are read
// straight into the difference and the product: for +1 slope and bound go in
// with the slope's sign flipped back. It keeps minus the height difference
// (`fall`), exactly the negative of z - z0 but for the sign of a zero; the
// step of a value of +1 or -1 never has a zero difference.
template <typename V>
struct WideBandScan {
  using Bits = lane_bits<V>;
  V z0;
  Bits flip;  // the sign bit where the value is +1
  V bound;
  Bits count;  // minus the steps in the band (a true lane is -1)
  V fall, d;
  WideBandScan() {}
  // (inverse: the step's inverse distance, broadcast to every lane)
  void step(const double* heights, const double* inverse, V distance) {
    const V step_fall = z0 - Wide<V>::load(heights);
    const V q = step_fall * Wide<V>::splat(*inverse);
    const Bits in = reinterpret_cast<V>(reinterpret_cast<Bits>(q) ^ flip) >= bound;
    count += in;
    fall = blend<V>(in, step_fall, fall);
    d = blend<V>(in, distance, d);
  }
};

// The decisions of wide_plain_batch_values (below) for one vector, the same
// expressions, for the geometry batches. Most lanes are decided by the
// quicker magnitude test first (quick_magnitude_test: |h| - |l| beyond the
// largest threshold that magnitude_test can set for slopes up to
// steepest_slope, `widest`, or a tie within quick_tie); its high, low and tie
// imply magnitude_test's, so the values where it decides are the same, and a
// vector goes through the full test only when a lane is left. The values of
// the lanes with extremes h and l go to value as ints; `undecided` where the
// slopes cannot tell, and `decided` loses the lanes of a vector that the full
// test leaves undecided.
// (with GiveValues, into `values` as doubles instead)
template <int Mode, bool GiveValues, typename V>
__attribute__((always_inline)) inline void wide_plain_values(V h, V l, const LaneRules<V>& rule,
                                                             V widest, double tan_tolerance,
                                                             int* value,
                                                             V& values, V& decided) {
  const V zero = Wide<V>::splat(0.0);
  const Magnitude<V> quick = quick_magnitude_test(magnitude(h) - magnitude(l), widest);
  V ok;
  const V v = values_from_tests<Mode, false>(h, l, rule, zero, quick, ok);
  if (every_lane(ok)) {
    if constexpr (GiveValues) {
      values = v;
    } else {
      Wide<V>::store_ints(value, v);
    }
    return;
  }
  const V full = values_from_slopes<Mode, false>(h, l, rule, zero, tan_tolerance, ok);
  decided = all(decided, ok);
  if constexpr (GiveValues) {
    values = select(ok, full, Wide<V>::splat(undecided));
  } else {
    Wide<V>::store_ints(value, select(ok, full, Wide<V>::splat(undecided)));
  }
}

// plain_batch_values on the lanes of V. Most lanes are decided by the
// quicker magnitude test first (quick_magnitude_test: |h| - |l| beyond the
// largest threshold that magnitude_test can set for slopes up to
// steepest_slope, or a tie within quick_tie); its high, low and tie imply
// magnitude_test's, so the values where it decides are the same, and a
// vector goes through the full test only when a lane is left.
// `decided` loses the lanes of a vector that the full test leaves undecided.
template <int Mode, typename V>
void wide_plain_batch_values(const StepTables& tables, const double* hi, const double* lo,
                             int* value, int count, V& decided) {
  constexpr int L = Wide<V>::lanes;
  const StepRule& r = tables.plain_rule;
  const LaneRules<V> rule{Wide<V>::splat(r.above_high), Wide<V>::splat(r.above_low),
                          Wide<V>::splat(r.below_low), Wide<V>::splat(r.below_high)};
  const V zero = Wide<V>::splat(0.0);
  const V widest_lanes = Wide<V>::splat(widest_magnitude_threshold(tables.tan_tolerance));
  for (int i = 0; i + L - 1 < count; i += L) {
    const V h = Wide<V>::load(hi + i), l = Wide<V>::load(lo + i);
    const Magnitude<V> quick = quick_magnitude_test(magnitude(h) - magnitude(l), widest_lanes);
    V ok;
    const V v = values_from_tests<Mode, false>(h, l, rule, zero, quick, ok);
    if (every_lane(ok)) {
      Wide<V>::store_ints(value + i, v);
      continue;
    }
    const V full = values_from_slopes<Mode, false>(h, l, rule, zero, tables.tan_tolerance, ok);
    decided = all(decided, ok);
    Wide<V>::store_ints(value + i, select(ok, full, Wide<V>::splat(undecided)));
  }
}

// The largest and smallest slope of the batch's lanes in one direction over
// steps first..last, from `heights` (the heights of step `first`) on, with
// z0 the centre heights of the lanes (`vectors` vectors of V). The march
// takes the slopes of the other sign, (z0 - z) / d: each is exactly the
// negative of (z - z0) / d (both rounded once from the same magnitudes),
// but for the sign of a zero, which no decision reads; so the highest is
// minus the smallest of them and the lowest minus the largest. The height
// is then the second operand of the difference, read straight from memory,
// and the inverse distance of a step broadcast from the table of one double
// per step (a table of a whole vector per step takes a cache line for each
// step, lines that the marches' heights need).
template <typename V, int vectors>
QUORVALE_LANE_OP void wide_plain_march(const Direction& dir, int last, const double* heights,
                                       const V (&z0)[vectors], double* hi, double* lo) {
  constexpr int L = Wide<V>::lanes;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double* inverse = dir.inverse_distance.data() + dir.first;
  const std::int64_t stride = dir.stride;
  const double* p = heights;
  if (vectors == 1) {
    V up = Wide<V>::splat(-inf), down = Wide<V>::splat(inf);
    for (int k = dir.first; k <= last; ++k, p += stride, ++inverse) {
      const V q = (z0[0] - Wide<V>::load(p)) * Wide<V>::splat(*inverse);
      keep_extremes(q, up, down);
    }
    Wide<V>::store(hi, -down);
    Wide<V>::store(lo, -up);
  } else {
    V up0 = Wide<V>::splat(-inf), down0 = Wide<V>::splat(inf);
    V up1 = up0, down1 = down0;
    // two steps at a time, then the last one of an odd count
    int k = dir.first;
    for (; k < last; k += 2, p += 2 * stride, inverse += 2) {
      const V inv = Wide<V>::splat(inverse[0]);
      keep_extremes((z0[0] - Wide<V>::load(p)) * inv, up0, down0);
      keep_extremes((z0[vectors - 1] - Wide<V>::load(p + L)) * inv, up1, down1);
      const V next = Wide<V>::splat(inverse[1]);
      keep_extremes((z0[0] - Wide<V>::load(p + stride)) * next, up0, down0);
      keep_extremes((z0[vectors - 1] - Wide<V>::load(p + stride + L)) * next, up1, down1);
    }
    if (k == last) {
      const V inv = Wide<V>::splat(inverse[0]);
      keep_extremes((z0[0] - Wide<V>::load(p)) * inv, up0, down0);
      keep_extremes((z0[vectors - 1] - Wide<V>::load(p + L)) * inv, up1, down1);
    }
    Wide<V>::store(hi, -down0);
    Wide<V>::store(lo, -up0);
    Wide<V>::store(hi + L, -down1);
    Wide<V>::store(lo + L, -up1);
  }
}

// plain_batch on the lanes of V; whether some value may be `undecided`
// (false: none is). A batch away from every edge of the grid (by the reach)
// marches each direction to its last step without more ado.
template <int Mode, typename V>
bool wide_plain_batch(const StepTables& tables, const double* centre, std::int64_t r,
                      std::int64_t c, int (&value)[8][batch]) {
  constexpr int L = Wide<V>::lanes;
  constexpr int vectors = batch / L;
  static_assert(batch % L == 0 && vectors <= 2, "a batch is one or two vectors");
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  V z[vectors];
  for (int h = 0; h < vectors; ++h) z[h] = Wide<V>::load(centre + h * L);
  double hi[8][batch], lo[8][batch];
  bool empty = false;
  const bool near_edge = BatchSteps::near_edge(tables, r);
  if (!near_edge && c >= tables.reach && c <= tables.ncols - 1 - tables.reach) {
    for (int j = 0; j < 8; ++j) {
      const Direction& dir = tables.dirs[j];
      empty = empty || dir.last < dir.first;
      wide_plain_march<V, vectors>(dir, dir.last, centre + dir.first * dir.stride, z, hi[j],
                                   lo[j]);
    }
  } else {
    for (int j = 0; j < 8; ++j) {
      const Direction& dir = tables.dirs[j];
      const BatchSteps steps(tables, dir, r, c, near_edge);  // as in plain_batch
      empty = empty || steps.last < dir.first;
      wide_plain_march<V, vectors>(dir, steps.common, centre + dir.first * dir.stride, z, hi[j],
                                   lo[j]);
      steps.lanes_alone(dir, centre, z0, hi[j], lo[j]);
    }
  }
  V decided = reinterpret_cast<V>(Wide<V>::splat(0.0) == Wide<V>::splat(0.0));
  wide_plain_batch_values<Mode, V>(tables, hi[0], lo[0], value[0], 8 * batch, decided);
  for (int j = 0; empty && j < 8; ++j) {
    const Direction& dir = tables.dirs[j];
    if (tables.last_in_columns(dir, c) < dir.first) {
      for (int i = 0; i < batch; ++i) value[j][i] = 0;  // nothing to take
    }
  }
  return !every_lane(decided);
}

// extreme_step_values on the lanes of V: the rules of each lane's steps
// gathered into vectors (the slope thresholds only where they differ between
// steps), the same decisions.
template <int Mode, typename V>
void wide_extreme_step_values(const StepTables& tables, const double* centre,
                              const Direction& dir, int last, const double* z0, const double* hi1,
                              const double* hi2, const double* lo1, const double* lo2,
                              const double* hi_k, const double* lo_k, bool by_height, int* value,
                              V& decided) {
  constexpr int L = Wide<V>::lanes;
  const V first = Wide<V>::splat(dir.first), final_step = Wide<V>::splat(last);
  const StepRule& p = tables.plain_rule;
  const LaneRules<V> plain{Wide<V>::splat(p.above_high), Wide<V>::splat(p.above_low),
                           Wide<V>::splat(p.below_low), Wide<V>::splat(p.below_high)};
  for (int i = 0; i < batch; i += L) {
    const V h = Wide<V>::load(hi1 + i), l = Wide<V>::load(lo1 + i);
    // as in extreme_step_values: a lane is decided only for unique extremes,
    // and the steps, held within the march, keep every read in the grid
    const V unique = all(less(Wide<V>::load(hi2 + i), h - wide_band(h)),
                         greater(Wide<V>::load(lo2 + i), l + wide_band(l)));
    const V kh = Wide<V>::load(hi_k + i), kl = Wide<V>::load(lo_k + i);
    const V step_hi =
        select(less(kh, first), first, select(greater(kh, final_step), final_step, kh));
    const V step_lo =
        select(less(kl, first), first, select(greater(kl, final_step), final_step, kl));
    // the rules of each lane's steps, gathered into vectors: their offsets
    // in the table, in bytes, found on the lanes
    const V rule_bytes = Wide<V>::splat(static_cast<double>(sizeof(StepRule)));
    int sh[L], sl[L];
    Wide<V>::store_ints(sh, step_hi * rule_bytes);
    Wide<V>::store_ints(sl, step_lo * rule_bytes);
    const char* rules = reinterpret_cast<const char*>(dir.rules.data());
#define QUORVALE_FIELD(offsets, name) Wide<V>::gather(rules + offsetof(StepRule, name), offsets)
    LaneRules<V> rule = plain;
    if (tables.angle_rules_by_step) {
      rule = {QUORVALE_FIELD(sh, above_high), QUORVALE_FIELD(sh, above_low),
              QUORVALE_FIELD(sl, below_low), QUORVALE_FIELD(sl, below_high)};
    }
    const V distance_hi = QUORVALE_FIELD(sh, distance);
    const V distance_lo = QUORVALE_FIELD(sl, distance);
    V rise_hi = Wide<V>::splat(0.0), fall_hi = rise_hi, rise_lo = rise_hi, fall_lo = rise_hi;
    V dz_hi = Wide<V>::splat(0.0), dz_lo = Wide<V>::splat(0.0);
    if (by_height) {
      rise_hi = QUORVALE_FIELD(sh, rise_of_highest);
      fall_hi = QUORVALE_FIELD(sh, fall_of_highest);
      rise_lo = QUORVALE_FIELD(sl, rise_of_lowest);
      fall_lo = QUORVALE_FIELD(sl, fall_of_lowest);
      const V z = Wide<V>::load(z0 + i);
      dz_hi = Wide<V>::heights(centre + i, step_hi, dir.stride) - z;
      dz_lo = Wide<V>::heights(centre + i, step_lo, dir.stride) - z;
    }
#undef QUORVALE_FIELD
    V ok;
    const V v = values_at_rules<Mode, true>(h, l, rule, distance_hi, distance_lo, rise_hi, fall_hi,
                                            rise_lo, fall_lo, dz_hi, dz_lo, tables.tan_tolerance,
                                            by_height, ok);
    decided = all(decided, all(ok, unique));
    Wide<V>::store_ints(value + i, select(all(ok, unique), v, Wide<V>::splat(undecided)));
  }
}

// The deciding steps of the `batch` lanes of a direction from their values
// (`undecided` allowed) and the steps of their extremes: dz, the height
// difference of the step of the highest for +1 and of the lowest for -1, 0
// otherwise; d, that step's distance, or `search_distance`.
template <typename V>
void wide_deciding_steps(const double* centre, const Direction& dir, const double* z0,
                         const double* hi_k, const double* lo_k, double search_distance,
                         const int* value, double* dz, double* d) {
  constexpr int L = Wide<V>::lanes;
  const V one = Wide<V>::splat(1.0), minus_one = Wide<V>::splat(-1.0);
  const V rule_bytes = Wide<V>::splat(static_cast<double>(sizeof(StepRule)));
  const char* distances =
      reinterpret_cast<const char*>(dir.rules.data()) + offsetof(StepRule, distance);
  for (int i = 0; i < batch; i += L) {
    lane_ints ints;
    std::memcpy(&ints, value + i, sizeof ints);
    const V v = __builtin_convertvector(ints, V);
    const V up = reinterpret_cast<V>(v == one), down = reinterpret_cast<V>(v == minus_one);
    // every lane's step is one of the march (the highest's where the value is
    // not -1), so every read is in the grid
    const V k = select(down, Wide<V>::load(lo_k + i), Wide<V>::load(hi_k + i));
    int offsets[L];
    Wide<V>::store_ints(offsets, k * rule_bytes);
    const V step_dz = Wide<V>::heights(centre + i, k, dir.stride) - Wide<V>::load(z0 + i);
    const V step_d = Wide<V>::gather(distances, offsets);
    const V taken = any(up, down);
    Wide<V>::store(dz + i, select(taken, step_dz, Wide<V>::splat(0.0)));
    Wide<V>::store(d + i, select(taken, step_d, Wide<V>::splat(search_distance)));
  }
}

// batch_with_extreme_steps on the lanes of V: the eight lanes of a direction
// in one pass (two vectors of four, or one of eight); with `dz` and `d`, the
// height differences and distances of the steps that the values rest on, as
// batch_with_extreme_steps's steps give them (wide_deciding_steps), where a
// decision depends on the distance of an extreme (else wide_batch_points).
// Whether some value may be `undecided` (false: none is).
template <int Mode, typename V>
bool wide_batch_with_extreme_steps(const StepTables& tables, const double* centre,
                                   std::int64_t c, bool by_height, int (&value)[8][batch],
                                   double (*dz)[batch] = nullptr, double (*d)[batch] = nullptr,
                                   double search_distance = 0.0) {
  constexpr int L = Wide<V>::lanes;
  constexpr int vectors = batch / L;
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  V decided = reinterpret_cast<V>(Wide<V>::splat(0.0) == Wide<V>::splat(0.0));
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = tables.dirs[j];
    const int last = tables.last_in_columns(dir, c);
    if (last < dir.first) {
      for (int i = 0; i < batch; ++i) value[j][i] = 0;  // nothing to take
      if (dz != nullptr) {
        for (int i = 0; i < batch; ++i) {
          dz[j][i] = 0.0;
          d[j][i] = search_distance;
        }
      }
      continue;
    }
    const std::int64_t stride = dir.stride;
    const double* inverse = dir.inverse_distance.data();
    double hi1[batch], hi2[batch], lo1[batch], lo2[batch], hi_k[batch], lo_k[batch];
    const double* p = centre + dir.first * stride;
    if (vectors == 1) {
      WideExtremes<true, V> m0(z0);
      for (int k = dir.first; k <= last; ++k, p += stride) {
        m0.step(p, Wide<V>::splat(inverse[k]), Wide<V>::splat(k));
      }
      Wide<V>::store(hi1, m0.hi);
      Wide<V>::store(lo1, m0.lo);
      Wide<V>::store(hi2, m0.hi2);
      Wide<V>::store(lo2, m0.lo2);
      Wide<V>::store(hi_k, m0.hi_k);
      Wide<V>::store(lo_k, m0.lo_k);
    } else {
      WideExtremes<true, V> m0(z0), m1(z0 + L);
      for (int k = dir.first; k <= last; ++k, p += stride) {
        const V inv = Wide<V>::splat(inverse[k]);
        const V step = Wide<V>::splat(k);
        m0.step(p, inv, step);
        m1.step(p + L, inv, step);
      }
      const WideExtremes<true, V>* m[2] = {&m0, &m1};
      for (int h = 0; h < 2; ++h) {
        Wide<V>::store(hi1 + h * L, m[h]->hi);
        Wide<V>::store(lo1 + h * L, m[h]->lo);
        Wide<V>::store(hi2 + h * L, m[h]->hi2);
        Wide<V>::store(lo2 + h * L, m[h]->lo2);
        Wide<V>::store(hi_k + h * L, m[h]->hi_k);
        Wide<V>::store(lo_k + h * L, m[h]->lo_k);
      }
    }
    wide_extreme_step_values<Mode, V>(tables, centre, dir, last, z0, hi1, hi2, lo1, lo2, hi_k,
                                      lo_k, by_height, value[j], decided);
    if (dz != nullptr) {
      wide_deciding_steps<V>(centre, dir, z0, hi_k, lo_k, search_distance, value[j], dz[j], d[j]);
    }
  }
  return !every_lane(decided);
}

// The batch with the deciding points of its values where no decision
// depends on the distance of an extreme, at any rows inside the border (as
// wide_plain_batch), direction by direction: the march and decisions of the
// plain batch, then, where a lane is +1 or -1, the scan of WideBandScan over
// the same steps while they are still in cache. A value whose extreme
// another step comes within the guard band of is `undecided` (0 and
// `search_distance` there, as for a value of 0).
template <int Mode, typename V>
void wide_batch_points(const StepTables& tables, const double* centre, std::int64_t r,
                       std::int64_t c, double search_distance, int (&value)[8][batch],
                       double (&dz)[8][batch], double (&d)[8][batch]) {
  constexpr int L = Wide<V>::lanes;
  constexpr int vectors = batch / L;
  using Bits = lane_bits<V>;
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  V z[vectors];
  for (int h = 0; h < vectors; ++h) z[h] = Wide<V>::load(centre + h * L);
  // (the lanes left undecided are looked for by the row driver)
  V decided = reinterpret_cast<V>(Wide<V>::splat(0.0) == Wide<V>::splat(0.0));
  const StepRule& plain = tables.plain_rule;
  const LaneRules<V> rule{Wide<V>::splat(plain.above_high), Wide<V>::splat(plain.above_low),
                          Wide<V>::splat(plain.below_low), Wide<V>::splat(plain.below_high)};
  const V widest_lanes = Wide<V>::splat(widest_magnitude_threshold(tables.tan_tolerance));
  const V one = Wide<V>::splat(1.0), minus_one = Wide<V>::splat(-1.0);
  const V zero = Wide<V>::splat(0.0), far = Wide<V>::splat(search_distance);
  const V none = Wide<V>::splat(std::numeric_limits<double>::quiet_NaN());
  const Bits sign = reinterpret_cast<Bits>(Wide<V>::splat(-0.0));
  const bool near_edge = BatchSteps::near_edge(tables, r);
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = tables.dirs[j];
    const BatchSteps steps(tables, dir, r, c, near_edge);
    if (steps.last < dir.first) {
      for (int i = 0; i < batch; ++i) {
        value[j][i] = 0;  // nothing to take
        dz[j][i] = 0.0;
        d[j][i] = search_distance;
      }
      continue;
    }
    double hi[batch], lo[batch];
    wide_plain_march<V, vectors>(dir, steps.common, centre + dir.first * dir.stride, z, hi, lo);
    steps.lanes_alone(dir, centre, z0, hi, lo);
    WideBandScan<V> scan[vectors];
    V v[vectors];
    bool looked_for[vectors];
    // (the loops over the vectors unrolled, so that the scans' state stays in
    // registers)
    _Pragma("GCC unroll 2")
    for (int h = 0; h < vectors; ++h) {
      const int at = h * L;
      const V hv = Wide<V>::load(hi + at), lv = Wide<V>::load(lo + at);
      wide_plain_values<Mode, true>(hv, lv, rule, widest_lanes, tables.tan_tolerance,
                                    value[j] + at, v[h], decided);
      const V up = reinterpret_cast<V>(v[h] == one), down = reinterpret_cast<V>(v[h] == minus_one);
      WideBandScan<V>& s = scan[h];
      s.z0 = Wide<V>::load(z0 + at);
      s.flip = reinterpret_cast<Bits>(up) & sign;
      const V flipped_low =
          reinterpret_cast<V>(reinterpret_cast<Bits>(lv + wide_band(lv)) ^ sign);
      s.bound = select(up, hv - wide_band(hv), select(down, flipped_low, none));
      s.count = Bits{};
      s.fall = zero;
      s.d = far;
      looked_for[h] = !every_lane(reinterpret_cast<V>(s.bound != s.bound));
    }
    const std::int64_t stride = dir.stride;
    const double* inverse = dir.inverse_distance.data();
    const double* p = centre + dir.first * stride;
    const StepRule* rules = dir.rules.data();
    if (vectors == 2 && looked_for[0] && looked_for[vectors - 1]) {
      const double* inv = inverse + dir.first;
      _Pragma("GCC unroll 2")
      for (int k = dir.first; k <= steps.common; ++k, p += stride, ++inv) {
        const V distance = Wide<V>::splat(rules[k].distance);
        scan[0].step(p, inv, distance);
        scan[vectors - 1].step(p + L, inv, distance);
      }
    } else {
      _Pragma("GCC unroll 2")
      for (int h = 0; h < vectors; ++h) {
        if (!looked_for[h]) continue;
        const double* ph = p + h * L;
        const double* inv = inverse + dir.first;
        for (int k = dir.first; k <= steps.common; ++k, ph += stride, ++inv) {
          scan[h].step(ph, inv, Wide<V>::splat(rules[k].distance));
        }
      }
    }
    if (steps.common < steps.last) {
      // near the top or bottom row each lane goes on alone past the step
      // where the first one leaves the grid, as in wide_plain_batch
      double bound[batch], lane_fall[batch], lane_d[batch];
      std::int64_t flip[batch], count[batch];
      _Pragma("GCC unroll 2")
      for (int h = 0; h < vectors; ++h) {
        const int at = h * L;
        Wide<V>::store(bound + at, scan[h].bound);
        Wide<V>::store(lane_fall + at, scan[h].fall);
        Wide<V>::store(lane_d + at, scan[h].d);
        std::memcpy(flip + at, &scan[h].flip, sizeof(Bits));
        std::memcpy(count + at, &scan[h].count, sizeof(Bits));
      }
      for (int i = 0; i < batch; ++i) {
        for (int k = std::max(steps.common + 1, dir.first); k <= steps.lane_last[i]; ++k) {
          const double step_fall = z0[i] - centre[i + k * stride];
          const double q = step_fall * inverse[k];
          if ((flip[i] != 0 ? -q : q) >= bound[i]) {
            --count[i];
            lane_fall[i] = step_fall;
            lane_d[i] = rules[k].distance;
          }
        }
      }
      _Pragma("GCC unroll 2")
      for (int h = 0; h < vectors; ++h) {
        const int at = h * L;
        scan[h].fall = Wide<V>::load(lane_fall + at);
        scan[h].d = Wide<V>::load(lane_d + at);
        std::memcpy(&scan[h].count, count + at, sizeof(Bits));
      }
    }
    _Pragma("GCC unroll 2")
    for (int h = 0; h < vectors; ++h) {
      const int at = h * L;
      const WideBandScan<V>& s = scan[h];
      // only the extreme that a value rests on must be unique
      const Bits alone = s.count == Bits{} - 1;
      const V unsure = all(any(reinterpret_cast<V>(v[h] == one),
                               reinterpret_cast<V>(v[h] == minus_one)),
                           reinterpret_cast<V>(~alone));
      Wide<V>::store_ints(value[j] + at, select(unsure, Wide<V>::splat(undecided), v[h]));
      Wide<V>::store(dz[j] + at, blend<V>(alone, -s.fall, zero));
      Wide<V>::store(d[j] + at, blend<V>(alone, s.d, far));
    }
  }
}

// The batch's values; whether some value may be `undecided` (false: none is).
template <int Mode, typename V>
bool wide_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                       std::int64_t c, bool by_height, int (&value)[8][batch]) {
  if (tables.needs_extreme_steps) {
    return wide_batch_with_extreme_steps<Mode, V>(tables, centre, c, by_height, value);
  }
  return wide_plain_batch<Mode, V>(tables, centre, r, c, value);
}

#endif
