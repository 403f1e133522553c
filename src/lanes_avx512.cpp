// The batched march on eight lanes of doubles (AVX-512F): wide_lane_path.h
// compiled for that instruction set.
#define QUORVALE_LANE_TARGET "avx512f"
#define QUORVALE_LANE_BYTES 64
#define QUORVALE_LANE_NAMESPACE avx512_lanes
#define QUORVALE_LANE_ENTRY avx512_batch_values
#define QUORVALE_LANE_STEPS_ENTRY avx512_batch_steps
#define QUORVALE_LANE_RADIUS_ENTRY avx512_radius_batch_values
#define QUORVALE_LANE_GEOMETRY_ENTRY avx512_geometry_of_batch
#include "wide_lane_path.h"
