// Fixed still-image profile: header report and decoding pipeline.
#ifndef IFSDECODE_FIXED_PROFILE_H
#define IFSDECODE_FIXED_PROFILE_H

#include <cstdint>

#include "decode_stats.h"
#include "engine/yuv_plane.h"
#include "grow_buffer.h"
#include "load.h"

void describe_fixed_profile(GrowBuffer *report, const uint8_t *data, uint64_t size);
// Returns 0 with image filled (caller frees image->pixels), or a negative code
// with image empty (see RgbImage); a picture above maxPixels is -10.
int decode_fixed_profile(const uint8_t *data, uint64_t size, DecodeStats *stats, RgbImage *image,
                         uint64_t maxPixels = kMaxPicturePixels);

#endif
