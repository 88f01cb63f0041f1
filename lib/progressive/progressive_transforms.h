// Records shared by the progressive stages (decoding parameters, the per-tile
// transform container) and the transform decoding of one tile component.
//
// decode_progressive_component: reads one component of one tile from the five
// level readers (luminance, then U, then V continue on the same readers) and
// appends its transforms and direct pixels to `out`; adds the number of
// transforms to *transformCount. The form with a DecodeRoom keeps its block
// lists there for the next call. Returns kStatusOk, kStatusBadData for invalid
// data or kStatusNoMemory when memory runs out. Touches no pixels.
#ifndef IFSDECODE_PROGRESSIVE_TRANSFORMS_H
#define IFSDECODE_PROGRESSIVE_TRANSFORMS_H

#include <cstdint>

#include "engine/bit_reader.h"
#include "heap.h"

constexpr int kProgressiveLevels = 5;
constexpr int kMaxCodingEntries = 3;

enum ProgressiveMode { kModeNearby = 0x11, kModeCentred = 0x21, kModeGrid = 0x22 };

struct CodingEntry {
    int32_t mode;
    int32_t componentMask;  // 1 luminance, 2 chroma, 3 both
    int32_t symmetryCount;
    int32_t symmetryBase;
    int32_t contrastCount;
    int32_t contrastBase;
};

struct ProgressiveParams {
    int32_t canvasWidth;
    int32_t canvasHeight;
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t colour;
    int32_t lumaDomainStep;
    int32_t chromaDomainStep;
    uint32_t primaryLimit;
    uint32_t aggregateLimit;
    CodingEntry entries[kProgressiveLevels][kMaxCodingEntries];  // level 0 unused
    int32_t entryCount[kProgressiveLevels];                     // level 0 unused
};

struct ProgressiveTransform {
    int32_t x;
    int32_t y;
    int32_t size;
    int32_t brightness;
    int32_t domainX;
    int32_t domainY;
    int32_t transformType;  // bit 3: same-size domain; bits 0..2: symmetry
    int32_t contrastIndex;
};

// One tile component's transforms and direct pixels. The arrays grow as the
// decoder appends to them and are released with the record; a record reused
// for the next component keeps its room (set the counts to 0).
struct TileTransforms {
    HeapArray<ProgressiveTransform> transforms;
    int32_t transformCount;
    int32_t transformCapacity;
    HeapArray<int32_t> pixelValues;
    HeapArray<int32_t> pixelX;
    HeapArray<int32_t> pixelY;
    int32_t pixelCount;
    int32_t pixelCapacity;
};

// A block of the quad-tree while the levels are read: its corner relative
// to the tile, its side and its mean, in luminance pixels.
struct QuadBlock {
    int32_t x;
    int32_t y;
    int32_t size;
    int32_t value;
};

// The decoder's working lists (one level's blocks, their children, their
// split codes), kept from one component call to the next by a caller that
// passes the same room; each grows to what a call needs and is released with
// the record.
struct DecodeRoom {
    HeapArray<QuadBlock> current;
    uint64_t currentCapacity;
    HeapArray<QuadBlock> next;
    uint64_t nextCapacity;
    HeapArray<uint8_t> codes;
    uint64_t codesCapacity;
};

// Domain offsets (dx, dy) of the centred mode (index 0..60) and the nearby
// mode (index 0..31), in half-resolution cells.
inline constexpr int8_t kCentredOffsets[61][2] = {
    {0, 0},   {0, -1},  {-1, 0},  {0, 1},   {1, 0},   {0, -2},  {-2, 0},  {0, 2},   {2, 0},   {-1, -1}, {-1, 1},
    {1, 1},   {1, -1},  {0, -3},  {-3, 0},  {0, 3},   {3, 0},   {-1, -2}, {-2, -1}, {-2, 1},  {-1, 2},  {1, 2},
    {2, 1},   {2, -1},  {1, -2},  {0, -4},  {-4, 0},  {0, 4},   {4, 0},   {-2, -2}, {-2, 2},  {2, 2},   {2, -2},
    {-1, -3}, {-3, -1}, {-3, 1},  {-1, 3},  {1, 3},   {3, 1},   {3, -1},  {1, -3},  {0, -5},  {-5, 0},  {0, 5},
    {5, 0},   {0, -6},  {-6, 0},  {0, 6},   {6, 0},   {-3, -3}, {-3, 3},  {3, 3},   {3, -3},  {-2, -3}, {-3, -2},
    {-3, 2},  {-2, 3},  {2, 3},   {3, 2},   {3, -2},  {2, -3},
};

inline constexpr int8_t kNearbyOffsets[32][2] = {
    {0, -3},  {-3, 0},  {-3, -3}, {-4, -4}, {0, -4},  {-4, 0},  {0, -5},  {-5, 0},  {0, -6},  {-6, 0},  {0, -7},
    {-7, 0},  {0, -8},  {-8, 0},  {0, -9},  {-9, 0},  {-1, -8}, {-2, -7}, {-3, -6}, {-4, -5}, {-5, -4}, {-6, -3},
    {-7, -2}, {-8, -1}, {0, -10}, {-10, 0}, {-1, -5}, {-5, -1}, {-2, -5}, {-5, -2}, {-3, -5}, {-5, -3},
};

// Contrast factors in 16.16 fixed point: 0.5 to 1.875 in eighths, then 0.125.
inline constexpr int32_t kContrastFactors[13] = {32768, 40960, 49152, 57344, 65536,  73728, 81920,
                                          90112, 98304, 106496, 114688, 122880, 8192};

// The 10-bit wrap clamp of the format: the low ten bits m of v give m below
// 256, 255 below 640 and 0 above; for -384..639 this is a clamp to 0..255.
inline int32_t saturate(int32_t v) {
    const int32_t m = v & 1023;
    if (m < 256) return m;
    return m < 640 ? 255 : 0;
}

// Maps 4-bit codes of a coding entry to the numbers they stand for.
int32_t progressive_value_code(uint32_t code);

int decode_progressive_component(const ProgressiveParams *params, BitReader readers[kProgressiveLevels],
                                 int component, int32_t tileWidth, int32_t tileHeight, TileTransforms *out,
                                 uint32_t *transformCount, DecodeRoom *room);

int decode_progressive_component(const ProgressiveParams *params, BitReader readers[kProgressiveLevels],
                                 int component, int32_t tileWidth, int32_t tileHeight, TileTransforms *out,
                                 uint32_t *transformCount);

#endif
