// Fixed still-image profile decoding: the pipeline, and its stages one by one
// for the pipeline itself and for measuring them.
#ifndef IFSDECODE_FIXED_DECODE_H
#define IFSDECODE_FIXED_DECODE_H

#include <cstdint>

#include "decode_stats.h"
#include "engine/transform.h"
#include "engine/yuv_plane.h"
#include "load.h"

// Returns 0 with image filled (caller frees image->pixels), or a negative code
// with image empty (see RgbImage); a picture above maxPixels is -10. With
// threads above 1, refinement, deblocking and colour conversion run on up to
// that many threads (at most 64), with the same image and code as on one.
int decode_fixed_profile(const uint8_t *data, uint64_t size, DecodeStats *stats, RgbImage *image,
                         uint64_t maxPixels = kMaxPicturePixels, uint32_t threads = 1);

// The pipeline up to the deblocked plane, which *picture then holds (YUV
// colour mode); the same codes, and on failure *picture is empty.
int decode_fixed_profile_plane(const uint8_t *data, uint64_t size, DecodeStats *stats, PlanePicture *picture,
                               uint64_t maxPixels = kMaxPicturePixels, uint32_t threads = 1);

// The four header fields that may vary between decodable files.
struct FixedGeometry {
    uint32_t width;
    uint32_t height;
    uint32_t step;           // domain grid step, 2 or 8
    uint32_t payloadLength;  // bytes after the 67-byte header
};

// Header checks in their fixed order; the first failure decides the code:
// 0 (geometry filled), -7 (damaged or inconsistent) or -10 (more than 2^27
// pixels, or above maxPixels; nothing has been compared or allocated yet).
int fixed_check_header(const uint8_t *data, uint64_t size, FixedGeometry *geometry,
                       uint64_t maxPixels = kMaxPicturePixels);

// The profile's 128-entry brightness table.
void fixed_quantizer_table(int16_t *table);

// Reads the luminance pass, its zero padding, the chroma pass and the final
// padding into records ((W/4) x (3H/8), zero-filled by the caller). Returns 0,
// -7 (damaged payload) or -9 (the reader's work arrays cannot be obtained);
// counts blocks and records into stats when given. With threads above 1 the
// groups of each pass are read on up to that many threads, with the same
// result.
int fixed_read_payload(const uint8_t *data, const FixedGeometry &geometry, const int16_t *table,
                       TransformRecord *records, DecodeStats *stats, uint32_t threads = 1);

#endif
