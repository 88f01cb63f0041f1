// Region profile decoding pipeline (decode_region_profile, declared in
// region_profile.h): layout check, quantizer tables, then per region the
// stream, the lazily loaded template, the reconstruction engine and the
// placement on the canvas; finally colour conversion of the W x H picture.
//
// Returns 0 with image filled (the caller owns image->pixels), or -6, -7,
// -8, -9 or -10. Everything else is released on every path.
#include <cstdlib>
#include <cstring>

#include "engine/reconstruct.h"
#include "fields.h"
#include "load.h"
#include "region/quant_tables.h"
#include "region/region_layout.h"
#include "region/region_profile.h"
#include "region/region_stream.h"
#include "region/template_source.h"

namespace {

// Everything that lives for one decode of one file.
struct RegionContext {
    RegionLayout layout;
    int16_t tables[2][kMaxQuantizerEntries];
    QuantParams quant;
    uint8_t *templateFile;        // the template read from a file, if any
    TemplateImage templateImage;  // pixels null until a region needs the template
    uint8_t *canvas;
    TransformRecord *records;  // the current region's
    uint8_t *regionPlane;      // the current region's
};

void release_region_buffers(RegionContext *context) {
    free(context->records);
    free(context->regionPlane);
    context->records = nullptr;
    context->regionPlane = nullptr;
}

void release_context(RegionContext *context) {
    release_region_buffers(context);
    free(context->canvas);
    free(context->templateFile);
    free(context);
}

// Copies the finished region plane onto the canvas: luminance at (x, y),
// U at (x/2, CH + y/2) and V at (CW/2 + x/2, CH + y/2).
void place_region(const RegionLayout *layout, const RegionRect *rect, const uint8_t *plane, uint8_t *canvas) {
    const size_t canvasWidth = layout->canvasWidth;
    const size_t canvasHeight = layout->canvasHeight;
    const size_t w = size_t(rect->width), h = size_t(rect->height);
    const size_t x = size_t(rect->x), y = size_t(rect->y);
    for (size_t r = 0; r < h; ++r) memcpy(canvas + (y + r) * canvasWidth + x, plane + r * w, w);
    if (layout->chromaMode == kChromaGray) return;
    for (size_t r = 0; r < h / 2; ++r) {
        const uint8_t *source = plane + (h + r) * w;
        uint8_t *target = canvas + (canvasHeight + y / 2 + r) * canvasWidth;
        memcpy(target + x / 2, source, w / 2);
        memcpy(target + canvasWidth / 2 + x / 2, source + w / 2, w / 2);
    }
}

bool uses_template(const TransformRecord *records, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (records[i].fromTemplate) return true;
    return false;
}

int decode_regions(RegionContext *context, const uint8_t *data, uint64_t size, const TemplateSource *templates,
                   uint64_t maxPixels, DecodeStats *stats) {
    RegionLayout *layout = &context->layout;
    int code = check_region_layout(data, size, layout);
    if (code != 0) return code;
    if (!build_region_quant_params(layout, context->tables, &context->quant)) return -7;
    const uint64_t canvasPixels = uint64_t(layout->canvasWidth) * layout->canvasHeight;
    if (canvasPixels > maxPixels) return -10;

    const bool chroma = layout->chromaMode != kChromaGray;
    const uint64_t canvasRows = layout->canvasHeight + (chroma ? layout->canvasHeight / 2 : 0);
    context->canvas = static_cast<uint8_t *>(calloc(size_t(canvasRows) * layout->canvasWidth, 1));
    if (!context->canvas) return -9;

    const uint64_t payloadEnd = layout->payloadOffset + layout->payloadSize;
    uint64_t cursor = layout->payloadOffset;
    for (uint32_t i = 0; i < layout->regionCount; ++i) {
        const RegionRect *rect = &layout->regions[i];
        if (payloadEnd - cursor < 4) return -7;
        const uint64_t byteCount = get_u32le(data + cursor);
        if (byteCount == 0 || byteCount > payloadEnd - cursor - 4) return -7;

        const int32_t w = rect->width, h = rect->height;
        const int32_t rows = region_plane_rows(layout->chromaMode, h);
        const size_t recordCount = size_t(w / 4) * size_t(rows / 4);
        context->records = static_cast<TransformRecord *>(calloc(recordCount, sizeof(TransformRecord)));
        context->regionPlane = static_cast<uint8_t *>(malloc(size_t(w) * size_t(rows)));
        if (!context->records || !context->regionPlane) return -9;

        code = decode_region_stream(layout, &context->quant, i, data + cursor + 4, byteCount, context->records,
                                    stats);
        if (code != 0) return code;
        if (!context->templateImage.pixels && uses_template(context->records, recordCount)) {
            code = load_template(templates, &layout->firstTemplate, &context->templateImage, &context->templateFile);
            if (code != 0) return code;
        }
        const TemplateImage *templateImage = context->templateImage.pixels ? &context->templateImage : nullptr;
        if (!iterate_attractor(context->records, w, rows, templateImage, context->regionPlane, stats)) return -9;
        if (!refine_full_resolution(context->records, w, rows, context->regionPlane)) return -9;
        if (!smooth_group_seams(context->records, w, rows, h / 4, chroma ? 1 : 0, context->regionPlane)) return -9;
        deblock_plane(w, h, chroma ? 1 : 0, layout->deblockStep > 23 ? 1 : 0, context->regionPlane);
        if (stats) ++stats->regionsDecoded;

        place_region(layout, rect, context->regionPlane, context->canvas);
        release_region_buffers(context);
        cursor += byteCount + 4;
    }
    if (cursor != payloadEnd) return -7;
    return 0;
}

}  // namespace

int decode_region_profile(const uint8_t *data, uint64_t size, const TemplateSource *templates, uint64_t maxPixels,
                          DecodeStats *stats, RgbImage *image) {
    image->width = 0;
    image->height = 0;
    image->pixels = nullptr;
    auto *context = static_cast<RegionContext *>(calloc(1, sizeof(RegionContext)));
    if (!context) return -9;
    int code = decode_regions(context, data, size, templates, maxPixels, stats);
    if (code == 0) {
        const RegionLayout *layout = &context->layout;
        const size_t bytes = size_t(layout->width) * layout->height * 3;
        image->pixels = static_cast<uint8_t *>(malloc(bytes));
        if (!image->pixels) {
            code = -9;
        } else {
            image->width = static_cast<int32_t>(layout->width);
            image->height = static_cast<int32_t>(layout->height);
            convert_yuv420_to_rgb(context->canvas, static_cast<int32_t>(layout->canvasWidth),
                                  static_cast<int32_t>(layout->canvasHeight), static_cast<int32_t>(layout->chromaMode),
                                  image);
        }
    }
    release_context(context);
    return code;
}
