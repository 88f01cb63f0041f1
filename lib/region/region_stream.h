// Region stream decoding: one region's stream into the transform records of
// the region's working plane, for both entropy profiles.
//
// decode_region_stream returns 0 when every range block of the region has a
// record, -6 for a coding feature this system does not decode (range coder
// with transform minor version 3, two quantizers of different index widths,
// pass flag bit 0), -7 for damaged data (including stream remainders beyond
// the end rule) and -9 when working memory cannot be obtained. Records
// written before a failure stay in the array; the caller discards them.
#ifndef IFSDECODE_REGION_STREAM_H
#define IFSDECODE_REGION_STREAM_H

#include <cstdint>

#include "decode_stats.h"
#include "engine/transform.h"
#include "region/region_layout.h"

// Luminance rows of the region plane (h) plus chroma rows (h/2) unless gray.
int32_t region_plane_rows(uint32_t chromaMode, int32_t height);

// The pass geometry of a w x h region: pass 0 luminance, pass 1 chroma.
StreamGeometry region_pass_geometry(int32_t width, int32_t height, int pass);

// records: (w/4) x (rows/4) entries, zero-filled by the caller.
int decode_region_stream(const RegionLayout *layout, const QuantParams *quant, uint32_t regionIndex,
                         const uint8_t *stream, uint64_t byteCount, TransformRecord *records, DecodeStats *stats);

#endif
