// The header fields of a fixed-profile file as the information report shows
// them, read once and rendered twice: as report lines (describe_fixed_profile)
// and as JSON members (fixed_profile_json). Values are as stored,
// valid or not.
#ifndef IFSDECODE_FIXED_FIELDS_H
#define IFSDECODE_FIXED_FIELDS_H

#include <cstdint>

#include "fixed/fixed_header.h"

// The "Format" text of the report and the document.
inline constexpr char kFixedFormatText[] = "FTC fixed still-image profile 1.1 (Part I)";

struct FixedHeaderFields {
    uint64_t fileSize;
    bool complete;  // all 67 header bytes are present; nothing below is read otherwise
    uint32_t outerMajor, outerMinor, generationMajor, generationMinor;
    uint32_t width, height, outputDepth, selector;
    uint32_t headerLength, payloadLength, expectedFileSize, auxiliaryLength;  // expected size in 32 bits
    uint32_t streamMajor, streamMinor, depthConstant, originX, originY, canvasWidth, canvasHeight;
    uint32_t extensionLength, regionLength, rangeWidth, rangeHeight, domainStep, companionFlag;
    uint32_t symmetryBits, quantizationBits, quantizerStepCode, quantizerStep;
    int32_t quantizerOrigin;
    uint32_t definitions, definitionType, precision;
    bool hasGrids;  // width, height and domain step all non-zero
    uint32_t lumaRangeColumns, lumaRangeRows, chromaRangeColumns, chromaRangeRows;
    FixedDomainGrids domain;
};

FixedHeaderFields read_fixed_header_fields(const uint8_t *data, uint64_t size);

#endif
