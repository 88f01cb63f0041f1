// Region profile: information report and decoding pipeline.
#ifndef IFSDECODE_REGION_PROFILE_H
#define IFSDECODE_REGION_PROFILE_H

#include <cstdint>

#include "decode_stats.h"
#include "engine/yuv_plane.h"
#include "grow_buffer.h"

void describe_region_profile(GrowBuffer *report, const uint8_t *data, uint64_t size);
struct TemplateSource;

// Returns 0 with image filled (caller frees image->pixels), or a negative code
// with image empty (see RgbImage). The template comes from `templates`; a
// coded canvas above maxPixels is -10.
int decode_region_profile(const uint8_t *data, uint64_t size, const TemplateSource *templates, uint64_t maxPixels,
                          DecodeStats *stats, RgbImage *image);

#endif
