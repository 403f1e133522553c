// The batched march on four lanes of doubles (AVX2): wide_lane_path.h
// compiled for that instruction set.
#define QUORVALE_LANE_TARGET "avx2"
#define QUORVALE_LANE_BYTES 32
#define QUORVALE_LANE_NAMESPACE avx2_lanes
#define QUORVALE_LANE_ENTRY avx2_batch_values
#define QUORVALE_LANE_STEPS_ENTRY avx2_batch_steps
#define QUORVALE_LANE_RADIUS_ENTRY avx2_radius_batch_values
#define QUORVALE_LANE_GEOMETRY_ENTRY avx2_geometry_of_batch
#include "wide_lane_path.h"
