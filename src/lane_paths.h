// The width of the batched march, chosen once per process from what the CPU
// reports: eight lanes of doubles (AVX-512), four (AVX2), or pairs (SSE2 on
// x86-64, NEON on arm64, pairs of scalars elsewhere). One build serves every
// CPU: the wide marches are compiled for their instruction sets on their own
// (wide_lane_path.h, in lanes_avx2.cpp and lanes_avx512.cpp) and run only
// where the CPU has them.
// Every path gives the same bits.
#ifndef QUORVALE_LANE_PATHS_H
#define QUORVALE_LANE_PATHS_H

#include <cstdint>

#include "output_writer.h"
#include "step_tables.h"

// Whether this build has the wide paths (x86-64 with GCC or clang).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVALE_WIDE_LANES 1
#else
#define QUORVALE_WIDE_LANES 0
#endif

enum class LanePath : int { pairs = 2, avx2 = 4, avx512 = 8 };

// "sse2", "avx2", "avx512"
const char* lane_path_name(LanePath path);

// Whether this CPU (and its operating system) runs the path.
bool lane_path_supported(LanePath path);

// The path a new run takes: the one forced by force_lane_path, else the one
// named by the environment variable QUORVALE_LANES ("sse2", "avx2" or
// "avx512"; a path this CPU lacks gives the widest one it has below it), else
// the widest this CPU has up to four lanes (AVX2): eight lanes are taken only
// when named or forced.
LanePath active_lane_path();

// For tests and benchmarks: makes every later run take `path` (the widest
// supported one below it), or, with `release`, lets the choice go back to the
// environment and the CPU. Returns the path now forced.
LanePath force_lane_path(LanePath path);
void release_lane_path();

// The batched march of `batch` rows of one column on four or eight lanes,
// the same decisions as plain_batch and batch_with_extreme_steps
// (batch_march.h), with the codes and counts of the values in `counts` as
// batch_counts gives them (of use where no value is `undecided`). Returns
// whether some value may be `undecided` (false: none is). Called only where
// lane_path_supported says so.
template <int Mode>
bool avx2_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                       std::int64_t c, bool by_height, int (&value)[8][batch],
                       BatchCounts& counts);
template <int Mode>
bool avx512_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                         std::int64_t c, bool by_height, int (&value)[8][batch],
                         BatchCounts& counts);
// The same with the height differences and distances of the steps that the
// values rest on, as batch_with_extreme_steps gives the steps (for the
// geometry outputs), 0 and `search_distance` for a value of 0 or
// `undecided`; from row r, at the rows of plain batches where no decision
// depends on the distance of an extreme, else at rows whose marches no top or
// bottom row cuts short.
template <int Mode>
void avx2_batch_steps(const StepTables& tables, const double* centre, std::int64_t r,
                      std::int64_t c, bool by_height, double search_distance,
                      int (&value)[8][batch], double (&dz)[8][batch], double (&d)[8][batch]);
template <int Mode>
void avx512_batch_steps(const StepTables& tables, const double* centre, std::int64_t r,
                        std::int64_t c, bool by_height, double search_distance,
                        int (&value)[8][batch], double (&dz)[8][batch], double (&d)[8][batch]);

// The geometry outputs of a batch's cells on four or eight lanes (see
// GeometryOfBatch), the same bits as on pairs.
void avx2_geometry_of_batch(const double (&dz)[8][batch], const double (&d)[8][batch],
                            const DirectionAxes& axes, unsigned wanted, double undefined,
                            double (&out)[geometry_count][batch]);
void avx512_geometry_of_batch(const double (&dz)[8][batch], const double (&d)[8][batch],
                              const DirectionAxes& axes, unsigned wanted, double undefined,
                              double (&out)[geometry_count][batch]);

// The batch at `n` radii on four or eight lanes, the same decisions as
// radius_batch_on_lanes (radius_batch_march.h) on pairs, with the counts of
// each radius (and the codes with `codes`); whether some value may be
// `undecided`.
template <int Mode>
bool avx2_radius_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                              std::int64_t c, bool by_height, bool codes, int n,
                              int (&value)[max_radii][8][batch],
                              BatchCounts (&counts)[max_radii]);
template <int Mode>
bool avx512_radius_batch_values(const StepTables& tables, const double* centre, std::int64_t r,
                                std::int64_t c, bool by_height, bool codes, int n,
                                int (&value)[max_radii][8][batch],
                                BatchCounts (&counts)[max_radii]);

#endif
