// Statistics block filled by the still-image decoders in information mode and
// printed by the report epilogue.
#ifndef IFSDECODE_DECODE_STATS_H
#define IFSDECODE_DECODE_STATS_H

#include <cstdint>

struct DecodeStats {
    int32_t blocksByClass[2][8];   // range blocks per pass (0 luminance, 1 chroma) and class label
    int32_t recordsByClass[2][8];  // transforms read per pass and class label
    int32_t largestSweeps;         // largest attractor sweep count of the call
    int32_t regionsDecoded;        // regions decoded (region profile only)
};

#endif
