// The batched march of batch_march.h on wider lanes: `V` holds four or eight
// doubles, and the eight rows of a batch march as two vectors of four lanes
// or one of eight. The steps, expressions and decisions are those of
// plain_batch and batch_with_extreme_steps; only the lanes are wider. The
// decisions are taken on the wide lanes too.
//
// Included only by the files that compile the wide paths, after every other
// header and inside their region of a target instruction set, so that only
// these functions (each instantiated for its own vector type) use it.
#ifndef QUORVALE_WIDE_BATCH_MARCH_H
#define QUORVALE_WIDE_BATCH_MARCH_H

template <typename V>
struct Wide {
  static constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));
  static V splat(double v) {
    V r;
    for (int i = 0; i < lanes; ++i) r[i] = v;
    return r;
  }
  static V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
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
      const V below_hi = hi < q ? hi : q;
      const V above_lo = lo > q ? lo : q;
      hi2 = hi2 > below_hi ? hi2 : below_hi;
      lo2 = lo2 < above_lo ? lo2 : above_lo;
    }
    hi = hi > q ? hi : q;
    lo = lo < q ? lo : q;
  }
};

// plain_batch_values on the lanes of V.
template <int Mode, typename V>
void wide_plain_batch_values(const StepTables& tables, const double* hi, const double* lo,
                             int* value, int count) {
  constexpr int L = Wide<V>::lanes;
  const StepRule& r = tables.plain_rule;
  const LaneRules<V> rule{Wide<V>::splat(r.above_high), Wide<V>::splat(r.above_low),
                          Wide<V>::splat(r.below_low), Wide<V>::splat(r.below_high)};
  for (int i = 0; i + L - 1 < count; i += L) {
    V ok;
    const V v = values_from_slopes<Mode, false>(Wide<V>::load(hi + i), Wide<V>::load(lo + i), rule,
                                                Wide<V>::splat(0.0), tables.tan_tolerance, ok);
    const V result = select(ok, v, Wide<V>::splat(undecided));
    for (int k = 0; k < L; ++k) value[i + k] = static_cast<int>(result[k]);
  }
}

// plain_batch on the lanes of V.
template <int Mode, typename V>
void wide_plain_batch(const StepTables& tables, const double* centre, std::int64_t r,
                      std::int64_t c, int (&value)[8][batch]) {
  constexpr int L = Wide<V>::lanes;
  constexpr int vectors = batch / L;
  static_assert(batch % L == 0, "a batch is a whole number of vectors");
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  double hi[8][batch], lo[8][batch];
  bool empty[8];
  const bool near_edge = r < tables.reach || r + batch - 1 > tables.nrows - 1 - tables.reach;
  const V no_step = Wide<V>::splat(0.0);
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = tables.dirs[j];
    const int last = tables.last_in_columns(dir, c);
    empty[j] = last < dir.first;
    int lane_last[batch];
    int common = last;
    if (near_edge && dir.dr != 0) {
      for (int i = 0; i < batch; ++i) {
        lane_last[i] = tables.last_in_rows(dir, r + i, last);
        common = std::min(common, lane_last[i]);
      }
    }
    const double* inverse = dir.inverse_distance.data();
    const double* p = centre + dir.first * dir.stride;
    if (vectors == 1) {
      WideExtremes<false, V> m0(z0);
      for (int k = dir.first; k <= common; ++k, p += dir.stride) {
        m0.step(p, Wide<V>::splat(inverse[k]), no_step);
      }
      Wide<V>::store(hi[j], m0.hi);
      Wide<V>::store(lo[j], m0.lo);
    } else {
      WideExtremes<false, V> m0(z0), m1(z0 + L);
      for (int k = dir.first; k <= common; ++k, p += dir.stride) {
        const V inv = Wide<V>::splat(inverse[k]);
        m0.step(p, inv, no_step);
        m1.step(p + L, inv, no_step);
      }
      Wide<V>::store(hi[j], m0.hi);
      Wide<V>::store(lo[j], m0.lo);
      Wide<V>::store(hi[j] + L, m1.hi);
      Wide<V>::store(lo[j] + L, m1.lo);
    }
    if (common == last) continue;
    for (int i = 0; i < batch; ++i) {
      double h = hi[j][i];
      double l = lo[j][i];
      for (int k = std::max(common + 1, dir.first); k <= lane_last[i]; ++k) {
        const double q = (centre[i + k * dir.stride] - z0[i]) * inverse[k];
        h = h > q ? h : q;
        l = l < q ? l : q;
      }
      hi[j][i] = h;
      lo[j][i] = l;
    }
  }
  wide_plain_batch_values<Mode, V>(tables, hi[0], lo[0], value[0], 8 * batch);
  for (int j = 0; j < 8; ++j) {
    if (empty[j]) {
      for (int i = 0; i < batch; ++i) value[j][i] = 0;  // nothing to take
    }
  }
}

// extreme_step_values on the lanes of V: the rules of each lane's steps
// gathered into vectors, the same decisions.
template <int Mode, typename V>
void wide_extreme_step_values(const StepTables& tables, const double* centre,
                              const Direction& dir, int last, const double* z0, const double* hi1,
                              const double* hi2, const double* lo1, const double* lo2,
                              const double* hi_k, const double* lo_k, bool by_height, int* value) {
  constexpr int L = Wide<V>::lanes;
  const V first = Wide<V>::splat(dir.first), final_step = Wide<V>::splat(last);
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
    LaneRules<V> rule;
    V distance_hi, distance_lo, rise_hi, fall_hi, rise_lo, fall_lo;
    V dz_hi = Wide<V>::splat(0.0), dz_lo = Wide<V>::splat(0.0);
    for (int k = 0; k < L; ++k) {
      const int sh = static_cast<int>(step_hi[k]), sl = static_cast<int>(step_lo[k]);
      const StepRule& rh = dir.rules[sh];
      const StepRule& rl = dir.rules[sl];
      rule.above_high[k] = rh.above_high;
      rule.above_low[k] = rh.above_low;
      rule.below_low[k] = rl.below_low;
      rule.below_high[k] = rl.below_high;
      distance_hi[k] = rh.distance;
      distance_lo[k] = rl.distance;
      rise_hi[k] = rh.rise_of_highest;
      fall_hi[k] = rh.fall_of_highest;
      rise_lo[k] = rl.rise_of_lowest;
      fall_lo[k] = rl.fall_of_lowest;
      if (by_height) {
        dz_hi[k] = centre[i + k + sh * dir.stride];
        dz_lo[k] = centre[i + k + sl * dir.stride];
      }
    }
    if (by_height) {
      dz_hi = dz_hi - Wide<V>::load(z0 + i);
      dz_lo = dz_lo - Wide<V>::load(z0 + i);
    }
    V ok;
    const V v = values_at_rules<Mode, true>(h, l, rule, distance_hi, distance_lo, rise_hi, fall_hi,
                                            rise_lo, fall_lo, dz_hi, dz_lo, tables.tan_tolerance,
                                            by_height, ok);
    const V result = select(all(ok, unique), v, Wide<V>::splat(undecided));
    for (int k = 0; k < L; ++k) value[i + k] = static_cast<int>(result[k]);
  }
}

// batch_with_extreme_steps on the lanes of V: the eight lanes of a direction
// in one pass (two vectors of four, or one of eight); with `steps`, the steps
// that the values rest on, as there.
template <int Mode, typename V>
void wide_batch_with_extreme_steps(const StepTables& tables, const double* centre,
                                   std::int64_t c, bool by_height, int (&value)[8][batch],
                                   int (*steps)[batch] = nullptr) {
  constexpr int L = Wide<V>::lanes;
  constexpr int vectors = batch / L;
  double z0[batch];
  for (int i = 0; i < batch; ++i) z0[i] = centre[i];
  for (int j = 0; j < 8; ++j) {
    const Direction& dir = tables.dirs[j];
    const int last = tables.last_in_columns(dir, c);
    if (last < dir.first) {
      for (int i = 0; i < batch; ++i) value[j][i] = 0;  // nothing to take
      if (steps != nullptr) {
        for (int i = 0; i < batch; ++i) steps[j][i] = 0;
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
    if (steps != nullptr && !tables.needs_extreme_steps) {
      // the decisions of the plain batch; only the extreme that a value rests
      // on must be unique
      wide_plain_batch_values<Mode, V>(tables, hi1, lo1, value[j], batch);
      for (int i = 0; i < batch; ++i) {
        const bool unsure = (value[j][i] == 1 && !(hi2[i] < hi1[i] - band(hi1[i]))) ||
                            (value[j][i] == -1 && !(lo2[i] > lo1[i] + band(lo1[i])));
        value[j][i] = unsure ? undecided : value[j][i];
      }
    } else {
      wide_extreme_step_values<Mode, V>(tables, centre, dir, last, z0, hi1, hi2, lo1, lo2, hi_k,
                                        lo_k, by_height, value[j]);
    }
    if (steps != nullptr) {
      for (int i = 0; i < batch; ++i) {
        const int v = value[j][i];
        steps[j][i] = v == 1 ? static_cast<int>(hi_k[i]) : v == -1 ? static_cast<int>(lo_k[i]) : 0;
      }
    }
  }
}

template <int Mode, typename V>
void wide_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                       std::int64_t c, bool by_height, int (&value)[8][batch]) {
  if (tables.needs_extreme_steps) {
    wide_batch_with_extreme_steps<Mode, V>(tables, centre, c, by_height, value);
  } else {
    wide_plain_batch<Mode, V>(tables, centre, r, c, value);
  }
}

#endif
