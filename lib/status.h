// Results of the library's internal stages.
//
// Two kinds of result travel through the library. The entry function, the
// loader and every variant pipeline return the public codes of ifsdecode.h:
// 0 for success or one of the IFSDECODE_ERR_* values. The stages below the
// pipelines (bit and range coded readers, progressive decoding and
// reconstruction) return the values below, and each pipeline turns them into
// public codes: bad data into IFSDECODE_ERR_DAMAGED, a feature it does not
// decode into IFSDECODE_ERR_UNSUPPORTED, exhausted memory into
// IFSDECODE_ERR_MEMORY.
//
// The engine's reconstruction stages, which cannot meet bad data, keep the
// plainer contract "1 done, 0 no working memory" (see reconstruct.h).
#ifndef IFSDECODE_STATUS_H
#define IFSDECODE_STATUS_H

#include "ifsdecode.h"

constexpr int kStatusOk = 1;            // the stage did its work
constexpr int kStatusBadData = 0;       // the data are damaged or inconsistent
constexpr int kStatusNoMemory = -1;     // working memory could not be obtained
constexpr int kStatusUnsupported = -2;  // a coding feature this system does not decode

// The public code of a failed stage's status.
inline int status_to_code(int status) {
    if (status == kStatusNoMemory) return IFSDECODE_ERR_MEMORY;
    if (status == kStatusUnsupported) return IFSDECODE_ERR_UNSUPPORTED;
    return IFSDECODE_ERR_DAMAGED;
}

#endif
