// Region profile file layout: the validated description of a file that
// check_region_layout produces for the decoding pipeline.
#ifndef IFSDECODE_REGION_LAYOUT_H
#define IFSDECODE_REGION_LAYOUT_H

#include <cstdint>

constexpr uint32_t kMaxRegions = 4096;

enum ChromaMode { kChromaGray = 0, kChromaYuv = 1, kChromaEuv = 2 };

struct RegionRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

struct TemplateRef {
    uint32_t width;
    uint32_t height;
    uint32_t identity;
    char name[256];  // zero-terminated, at most 255 characters
};

struct QuantizerSpec {
    uint32_t kind;   // contrast scale in eighths, 4..8
    uint32_t bits;   // 1..12
    uint32_t step;   // 1..255
    int32_t base;    // signed 16-bit value
};

struct RegionLayout {
    uint32_t generation;    // outer encoder generation 1..4
    uint32_t chromaMode;    // ChromaMode
    uint32_t entropyProfile;  // 1 bit/RLE masks, 2 range coder
    uint32_t minorVersion;  // transform minor version 1..3
    uint32_t width;         // W
    uint32_t height;        // H
    uint32_t regionCount;   // n
    RegionRect regions[kMaxRegions];
    uint32_t canvasWidth;   // CW
    uint32_t canvasHeight;  // CH
    uint32_t templateRefCount;
    TemplateRef firstTemplate;  // valid when templateRefCount != 0
    uint32_t quantizerCount;    // q, 1 or 2
    QuantizerSpec quantizers[2];
    uint32_t fttOffsetBits;
    uint32_t fttOffsetStep;
    int32_t fttOffsetBase;
    uint32_t deblockStep;
    uint32_t sideDeltaCount;  // minor version 3 only; stored, not used
    int32_t sideDeltas[8];
    uint64_t payloadOffset;   // M + A
    uint64_t payloadSize;     // P
};

// Validates the whole file. Returns 0 and fills layout, -6 (unsupported
// sub-variant) or -7 (damaged). Reads only inside the file, allocates nothing.
int check_region_layout(const uint8_t *data, uint64_t length, RegionLayout *layout);

#endif
