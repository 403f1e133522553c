// Two doubles side by side, with GCC's and clang's vector extensions (SSE2 on
// x86-64, NEON on arm64, pairs of scalars elsewhere), and the few operations
// of the fast kernel on them. A comparison gives a mask per lane: all bits
// set where it holds, clear where not, kept in a double.
#ifndef QUORVALE_VECTOR_LANES_H
#define QUORVALE_VECTOR_LANES_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

typedef double f64x2 __attribute__((vector_size(16)));
typedef std::int64_t i64x2 __attribute__((vector_size(16)));

inline f64x2 splat(double v) { return f64x2{v, v}; }
inline f64x2 load2(const double* p) {
  f64x2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, f64x2 v) { std::memcpy(p, &v, sizeof v); }

// |v|, of a double or of both lanes.
inline double magnitude(double v) { return std::fabs(v); }
inline f64x2 magnitude(f64x2 v) {
  const i64x2 magnitude_bits = {std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::max()};
  return reinterpret_cast<f64x2>(reinterpret_cast<i64x2>(v) & magnitude_bits);
}

// Masks combined bit by bit. With SSE2 (every x86-64 CPU) the intrinsics: GCC
// lowers some combinations of 64-bit masks in plain vector code to scalar
// selects there.
#if defined(__SSE2__)
inline f64x2 greater(f64x2 a, f64x2 b) { return _mm_cmpgt_pd(a, b); }
inline f64x2 less(f64x2 a, f64x2 b) { return _mm_cmplt_pd(a, b); }
inline f64x2 at_most(f64x2 a, f64x2 b) { return _mm_cmple_pd(a, b); }
inline f64x2 equal(f64x2 a, f64x2 b) { return _mm_cmpeq_pd(a, b); }
inline f64x2 all(f64x2 a, f64x2 b) { return _mm_and_pd(a, b); }
inline f64x2 any(f64x2 a, f64x2 b) { return _mm_or_pd(a, b); }
inline f64x2 select(f64x2 mask, f64x2 yes, f64x2 no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}
#else
inline f64x2 as_mask(i64x2 m) { return reinterpret_cast<f64x2>(m); }
inline i64x2 bits(f64x2 m) { return reinterpret_cast<i64x2>(m); }
inline f64x2 greater(f64x2 a, f64x2 b) { return as_mask(a > b); }
inline f64x2 less(f64x2 a, f64x2 b) { return as_mask(a < b); }
inline f64x2 at_most(f64x2 a, f64x2 b) { return as_mask(a <= b); }
inline f64x2 equal(f64x2 a, f64x2 b) { return as_mask(a == b); }
inline f64x2 all(f64x2 a, f64x2 b) { return as_mask(bits(a) & bits(b)); }
inline f64x2 any(f64x2 a, f64x2 b) { return as_mask(bits(a) | bits(b)); }
inline f64x2 select(f64x2 mask, f64x2 yes, f64x2 no) {
  return as_mask((bits(mask) & bits(yes)) | (~bits(mask) & bits(no)));
}
#endif
inline f64x2 all(f64x2 a, f64x2 b, f64x2 c) { return all(all(a, b), c); }
inline f64x2 any(f64x2 a, f64x2 b, f64x2 c, f64x2 d) { return any(any(a, b), any(c, d)); }
// v held within [low, high], for a v that is not NaN
inline f64x2 clamp(f64x2 v, f64x2 low, f64x2 high) {
  return select(less(v, low), low, select(greater(v, high), high, v));
}
// 1.0 where the mask is set, else 0.0
inline f64x2 ones(f64x2 mask) { return all(mask, splat(1.0)); }
// Whether a mask is set in either lane.
inline bool either(f64x2 mask) {
  std::int64_t lane_bits[2];
  std::memcpy(lane_bits, &mask, sizeof lane_bits);
  return lane_bits[0] != 0 || lane_bits[1] != 0;
}

#endif
