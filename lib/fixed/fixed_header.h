// Layout of the fixed-profile file header: field offsets and the values a
// decodable file must carry. Shared by the report and the decoder.
#ifndef IFSDECODE_FIXED_HEADER_H
#define IFSDECODE_FIXED_HEADER_H

#include <cstdint>

#include "integer.h"

constexpr uint32_t kFixedHeaderLength = 67;

// Field offsets; multi-byte fields are little-endian (53, 55, 57, 59 unaligned).
enum FixedHeaderOffset : uint32_t {
    kFhOuterVersionMajor = 4,
    kFhOuterVersionMinor = 5,
    kFhGenerationMajor = 6,
    kFhGenerationMinor = 7,
    kFhWidth = 8,
    kFhHeight = 10,
    kFhOutputDepth = 12,
    kFhSelector = 14,
    kFhHeaderLength = 16,
    kFhPayloadLength = 20,
    kFhAuxLength = 24,
    kFhStreamVersionMajor = 28,
    kFhStreamVersionMinor = 29,
    kFhDepthConstant = 30,
    kFhOriginX = 32,
    kFhOriginY = 34,
    kFhCanvasWidth = 36,
    kFhCanvasHeight = 38,
    kFhExtensionLength = 40,
    kFhRegionLength = 42,
    kFhRangeWidth = 44,
    kFhRangeHeight = 46,
    kFhDomainStep = 48,
    kFhSymmetryBits = 50,
    kFhQuantBits = 51,
    kFhQuantStepCode = 52,
    kFhQuantOrigin = 53,
    kFhDefinitions = 55,
    kFhDefinitionType = 57,
    kFhPrecision = 59,
    kFhCompanionFlag = 61,
};

// The domain position grids of a width x height picture with domain step
// `step` (not 0): columns, luminance rows, and the rows of the chroma pass,
// whose grid spans the luminance rows too.
struct FixedDomainGrids {
    uint32_t columns;
    uint32_t lumaRows;
    uint32_t chromaRows;
};

constexpr FixedDomainGrids fixed_domain_grids(uint32_t width, uint32_t height, uint32_t step) {
    return FixedDomainGrids{ceil_div(width, step), ceil_div(height, step),
                            ceil_div(height, step) + ceil_div(height / 2, step)};
}

#endif
