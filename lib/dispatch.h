// Work on a file that is already in memory, shared by ifsdecode_process and
// the embedder functions: the report lines of its kind, and its pipeline.
#ifndef IFSDECODE_DISPATCH_H
#define IFSDECODE_DISPATCH_H

#include <cstdint>

#include "decode_stats.h"
#include "engine/yuv_plane.h"
#include "grow_buffer.h"
#include "load.h"
#include "region/template_source.h"

struct DecodeSettings {
    uint64_t maxPixels;        // a picture (coded canvas) above it is -10
    TemplateSource templates;  // where a region file's template comes from
    uint32_t threads;          // 0 or 1: one thread; more: regions, tiles and pixel stages on up to that many
};

// The "File size" line, then the lines of the kind. Cannot fail; a failed
// append only sets the buffer's flag.
void describe_loaded_file(GrowBuffer *report, const uint8_t *data, uint64_t size, FormatKind kind);

// Runs the kind's pipeline (counting into stats when given): 0 with image
// filled (the caller frees image->pixels), or a negative code (-4, -5 and -6
// for the kinds that are not decoded). On failure the image is empty.
int decode_loaded_file(const uint8_t *data, uint64_t size, FormatKind kind, const DecodeSettings *settings,
                       DecodeStats *stats, RgbImage *image);

// The same up to the pipeline's last plane, before colour conversion: 0 with
// *picture filled, or the same negative codes with *picture empty.
int decode_loaded_file_plane(const uint8_t *data, uint64_t size, FormatKind kind, const DecodeSettings *settings,
                             DecodeStats *stats, PlanePicture *picture);

#endif
