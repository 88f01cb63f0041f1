// Plain models of the reconstruction stages, for tests that compare the
// library's optimised stages with them byte for byte. Each model takes the
// same records and plane as the stage it mirrors and changes `plane` (or
// fills `out`) the way the stage must.
#ifndef IFSDECODE_TEST_ENGINE_MODELS_H
#define IFSDECODE_TEST_ENGINE_MODELS_H

#include <cstdint>
#include <vector>

#include "engine/transform.h"

// An external template picture, width x height bytes.
struct ReferenceTemplate {
    std::vector<uint8_t> pixels;
    int32_t width, height;
};

// Full-resolution refinement of a W x R plane.
void reference_refine(const std::vector<TransformRecord> &records, int32_t W, int32_t R, std::vector<uint8_t> &plane);

// Attractor iteration of a W x R plane; returns the sweep count the stage
// reports as its largest (at most 1000).
int reference_attractor(const std::vector<TransformRecord> &records, int32_t W, int32_t R, const ReferenceTemplate &tpl,
                        std::vector<uint8_t> &plane);

// Group seam smoothing; with `chroma` the chroma rows start a new block row
// count at `lumaBlockRows`.
void reference_seams(const std::vector<TransformRecord> &records, int32_t W, int32_t R, int32_t lumaBlockRows,
                     bool chroma, std::vector<uint8_t> &plane);

// Deblocking of a W x H luminance area and, with `chroma`, its two chroma
// halves below it.
void reference_deblock(int32_t W, int32_t H, bool chroma, std::vector<uint8_t> &plane);

// Colour conversion (mode 0 grayscale, 1 YUV, other EUV) of the top-left
// width x height part of a plane of W bytes per row and L luminance rows.
void reference_colour(const std::vector<uint8_t> &plane, int32_t W, int32_t L, int mode, int width, int height,
                      std::vector<uint8_t> &out);

#endif
