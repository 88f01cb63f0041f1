// Placeholder for the pixel stages until they land.
#include "engine/reconstruct.h"

// Reports kStageNoMemory without reading its arguments or writing the plane.
int iterate_attractor(const TransformRecord *, int32_t, int32_t, const TemplateImage *, uint8_t *, DecodeStats *) {
    return 0;
}
int refine_full_resolution(const TransformRecord *, int32_t, int32_t, uint8_t *) { return 0; }
// The same 0 result as the two stages above, with the plane left unchanged.
int smooth_group_seams(const TransformRecord *, int32_t, int32_t, int32_t, int, uint8_t *) { return 0; }
void deblock_plane(int32_t, int32_t, int, int, uint8_t *) {}
void filter_block_edge(uint8_t *, ptrdiff_t) {}
