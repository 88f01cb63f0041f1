// Region profile decoding pipeline: layout checks, region streams, the
// template, reconstruction of every region and colour conversion.
#ifndef IFSDECODE_REGION_PIPELINE_H
#define IFSDECODE_REGION_PIPELINE_H

#include <cstdint>

#include "decode_stats.h"
#include "engine/yuv_plane.h"

struct TemplateSource;

// Returns 0 with image filled (caller frees image->pixels), or a negative code
// with image empty (see RgbImage). The template comes from `templates`; a
// coded canvas above maxPixels is -10. With threads above 1 the regions are
// decoded, and their pixel stages and the colour conversion run, on up to
// that many threads (at most 64), with the same image, code and statistics
// as on one.
int decode_region_profile(const uint8_t *data, uint64_t size, const TemplateSource *templates, uint64_t maxPixels,
                          DecodeStats *stats, RgbImage *image, uint32_t threads = 1);

// The pipeline up to the canvas plane, which *picture then holds with the
// file's colour mode; the same codes and statistics, and on failure
// *picture is empty.
int decode_region_profile_plane(const uint8_t *data, uint64_t size, const TemplateSource *templates,
                                uint64_t maxPixels, DecodeStats *stats, PlanePicture *picture, uint32_t threads = 1);

#endif
