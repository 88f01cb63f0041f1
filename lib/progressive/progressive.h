// Progressive (FIF1) files: information report and decoding pipeline.
#ifndef IFSDECODE_PROGRESSIVE_H
#define IFSDECODE_PROGRESSIVE_H

#include <cstdint>

#include "engine/yuv_plane.h"
#include "grow_buffer.h"
#include "load.h"

void describe_progressive_file(GrowBuffer *report, const uint8_t *data, uint64_t size);
// Returns 0 with image filled (caller frees image->pixels), or -7, -9 or -10
// with image empty (see RgbImage); a coded canvas above maxPixels is -10.
int decode_progressive_file(const uint8_t *data, uint64_t size, RgbImage *image,
                            uint64_t maxPixels = kMaxPicturePixels);

#endif
