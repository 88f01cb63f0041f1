// Placeholder until the reconstruction engine lands.
#include "engine/reconstruct.h"
#include "engine/transform.h"
#include "engine/yuv_plane.h"

// The two tables turn a scan position into a cell of a 4 x 4 block, taking 2 x 2 groups in Z
// order: position 6 is column 2, row 1.
const uint8_t kScanColumn[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const uint8_t kScanRow[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

int read_class_partition(BitReader *, int32_t *, int32_t *, uint8_t *, uint8_t, uint8_t) { return 0; }
int read_transform_stream(BitReader *, const QuantParams *, const StreamGeometry *, int, int, int, TransformRecord *,
                          int32_t, int32_t, DecodeStats *, int) {
    return 0;
}
// The 0 equals kStageNoMemory, so a caller sees a failed stage with its plane untouched.
int iterate_attractor(const TransformRecord *, int32_t, int32_t, const TemplateImage *, uint8_t *, DecodeStats *) {
    return 0;
}
int refine_full_resolution(const TransformRecord *, int32_t, int32_t, uint8_t *) { return 0; }
int smooth_group_seams(const TransformRecord *, int32_t, int32_t, int32_t, int, uint8_t *) { return 0; }
// Returns nothing, so the plane simply stays as it was.
void deblock_plane(int32_t, int32_t, int, int, uint8_t *) {}
void filter_block_edge(uint8_t *, ptrdiff_t) {}
