// Progressive (FIF1) decoding pipeline: file checks, tile by tile transform
// decoding and reconstruction into one canvas plane, colour conversion.
#ifndef IFSDECODE_PROGRESSIVE_PIPELINE_H
#define IFSDECODE_PROGRESSIVE_PIPELINE_H

#include <cstdint>

#include "engine/yuv_plane.h"
#include "load.h"
#include "progressive/progressive_transforms.h"

// Returns 0 with image filled (caller frees image->pixels), or -7, -9 or -10
// with image empty (see RgbImage); a coded canvas above maxPixels is -10.
// With threads above 1 the tiles are decoded, and the rows converted to RGB,
// on up to that many threads (at most 64), with the same image and code as on one.
int decode_progressive_file(const uint8_t *data, uint64_t size, RgbImage *image,
                            uint64_t maxPixels = kMaxPicturePixels, uint32_t threads = 1);

// The pipeline up to the canvas plane, which *picture then holds (EUV or
// grayscale colour mode, the picture's width and height); the same codes,
// and on failure *picture is empty.
int decode_progressive_picture(const uint8_t *data, uint64_t size, PlanePicture *picture,
                               uint64_t maxPixels = kMaxPicturePixels, uint32_t threads = 1);

// The same plane as a bare block: checks the file and decodes every tile
// into a zero-filled plane of canvasWidth x (canvasHeight + canvasHeight / 2)
// bytes (colour) or canvasWidth x canvasHeight (grayscale). Returns 0 and sets
// *plane (the caller frees it), *params, *width and *height; or -7, -9, -10.
int decode_progressive_plane(const uint8_t *data, uint64_t size, uint8_t **plane, ProgressiveParams *params,
                             int32_t *width, int32_t *height, uint64_t maxPixels = kMaxPicturePixels,
                             uint32_t threads = 1);

#endif
