// Transform records and the bit-coded transform stream reader.
#ifndef IFSDECODE_TRANSFORM_H
#define IFSDECODE_TRANSFORM_H

#include <cstdint>

#include "bit_reader.h"
#include "decode_stats.h"

// One per 4 x 4 range block; 20 bytes, fields in stored order.
struct TransformRecord {
    int32_t domainX;         // full-resolution plane column (template classes: template pixels)
    int32_t domainY;
    int16_t offset;          // brightness in eighths, biased by 2048; 0 for template classes
    uint8_t contrast;        // contrast in eighths
    uint8_t symmetry;        // 0..7
    uint8_t classLabel;      // 0, 1, 2, 4, 5 or 6
    uint8_t fromTemplate;    // 1 for template classes
    int16_t templateOffset;  // grey levels added to template samples
    uint8_t present;         // 1 once filled
    uint8_t reserved[3];
};

struct StreamGeometry {
    int32_t blockColumns;  // record-array block columns
    int32_t blockRows;     // block rows decoded by this pass
    int32_t rowOffset;     // record-array rows before this pass
    int32_t gridColumns;   // domain position grid
    int32_t gridRows;
    int32_t domainStep;    // pixels between grid positions
};

struct QuantParams {
    uint32_t indexMode;
    uint32_t selectorMode;
    int32_t indexBits[2];
    int32_t contrastBySelector[2];
    const int16_t *tables[2];
    uint32_t templateGridColumns;
    uint32_t templateGridRows;
    int32_t templateStep;
    int32_t templateIndexBits;
    int32_t templateOffsetStep;
    int32_t templateOffsetBase;
};

// Column and row offsets of scan position k (0..15) inside a 4 x 4 tile.
extern const uint8_t kScanColumn[16];
extern const uint8_t kScanRow[16];

// Symmetry s maps (x, y) inside an n x n square to its source position.
inline void map_symmetry(int s, int n, int x, int y, int *sourceX, int *sourceY) {
    int m = n - 1;
    switch (s & 7) {
    case 0: *sourceX = x; *sourceY = y; break;
    case 1: *sourceX = m - x; *sourceY = y; break;
    case 2: *sourceX = x; *sourceY = m - y; break;
    case 3: *sourceX = m - x; *sourceY = m - y; break;
    case 4: *sourceX = y; *sourceY = x; break;
    case 5: *sourceX = m - y; *sourceY = x; break;
    case 6: *sourceX = y; *sourceY = m - x; break;
    default: *sourceX = m - y; *sourceY = m - x; break;
    }
}

// Returns 1 on success, 0 on failure (see the reader's failure rules).
int read_class_partition(BitReader *reader, int32_t *candidates, int32_t *count, uint8_t *labels,
                         uint8_t labelForPolarity0, uint8_t labelForPolarity1);

// Reads one pass into records. Returns 1 on success, 0 on any failure (a
// read past the limit, a bad partition or label, a position outside its grid,
// a grouped domain leaving the halfWidth x halfHeight plane, work arrays that
// cannot be allocated). When outOfMemory is given it is set to 1 if the
// failure was the work arrays, else to 0. The caller guarantees that records
// holds every index column + blockColumns * (row + rowOffset) of the pass and
// that tables[s] holds 2^indexBits[s] entries (128 when indexMode is 0).
//
// With threads above 1 (up to 64 are used), where no template class is
// allowed and every group has the same length, the groups are read by bands
// on the threads, with the same records, counters and reader position; when
// a group fails they are read again in order, which gives the same result
// and counters as the ordered read (records past the failing group may then
// hold what the bands wrote).
int read_transform_stream(BitReader *reader, const QuantParams *quant, const StreamGeometry *geometry,
                          int fivePassPartition, int finalLabel, int allowTemplateClasses,
                          TransformRecord *records, int32_t halfWidth, int32_t halfHeight,
                          DecodeStats *stats, int pass, int *outOfMemory = nullptr, uint32_t threads = 1);

#endif
