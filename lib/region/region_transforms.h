// Range-coded transform passes of the region profile: one pass of the range
// coder's models and symbols into the transform records of a region plane.
#ifndef IFSDECODE_REGION_TRANSFORMS_H
#define IFSDECODE_REGION_TRANSFORMS_H

#include <cstdint>

#include "decode_stats.h"
#include "engine/transform.h"
#include "region/range_decoder.h"

// One range-coded pass. Returns kStatusOk, kStatusBadData on damaged data,
// kStatusUnsupported when the pass flags ask for a feature this system does
// not decode, and kStatusNoMemory when the work arrays cannot be obtained.
int decode_region_transforms(RangeDecoder *decoder, const QuantParams *quant, const StreamGeometry *geometry,
                             TransformRecord *records, int32_t halfWidth, int32_t halfHeight, DecodeStats *stats,
                             int pass);

#endif
