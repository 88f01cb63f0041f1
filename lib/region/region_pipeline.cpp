// Region profile decoding pipeline (decode_region_profile, declared in
// region_pipeline.h): layout check, quantizer tables, then per region the
// stream, the lazily loaded template, the reconstruction engine and the
// placement on the canvas; finally colour conversion of the W x H picture.
//
// Returns 0 with image filled (the caller owns image->pixels), or -6, -7,
// -8, -9 or -10. Everything else is released on every path.
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "engine/engine_scratch.h"
#include "engine/reconstruct.h"
#include "fields.h"
#include "heap.h"
#include "ifsdecode.h"
#include "load.h"
#include "parallel/unit_pool.h"
#include "region/quant_tables.h"
#include "region/region_layout.h"
#include "region/region_pipeline.h"
#include "region/region_stream.h"
#include "region/template_source.h"

namespace {

// The fixed-size part of one decode of one file (too large for the stack).
struct RegionContext {
    RegionLayout layout;
    int16_t tables[2][kMaxQuantizerEntries];
    QuantParams quant;
    TemplateImage templateImage;  // pixels null until a region needs the template
};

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

// The engine's passes over one region's plane, in their fixed order, the
// pixel stages on up to `threads` threads; 0 or -9 when their working memory
// cannot be had. Given a scratch (on one thread), the attractor and
// refinement work in its block.
int reconstruct_region(const RegionLayout *layout, const RegionRect *rect, const TransformRecord *records,
                       const TemplateImage *templateImage, uint8_t *plane, DecodeStats *stats, uint32_t threads,
                       EngineScratch *scratch = nullptr) {
    const bool chroma = layout->chromaMode != kChromaGray;
    const int32_t w = rect->width, h = rect->height;
    const int32_t rows = region_plane_rows(layout->chromaMode, h);
    if (scratch) engine_scratch_plan(scratch, w, rows);
    if (!iterate_attractor(records, w, rows, templateImage, plane, stats, threads, nullptr, scratch))
        return IFSDECODE_ERR_MEMORY;
    if (!refine_full_resolution(records, w, rows, plane, threads, nullptr, scratch)) return IFSDECODE_ERR_MEMORY;
    if (!smooth_group_seams(records, w, rows, h / 4, chroma ? 1 : 0, plane, threads)) return IFSDECODE_ERR_MEMORY;
    deblock_plane(w, h, chroma ? 1 : 0, layout->deblockStep > 23 ? 1 : 0, plane, threads);
    if (stats) ++stats->regionsDecoded;
    return 0;
}

// The layout check, the quantizer tables, the canvas limit and the
// zero-filled canvas, in that order.
int prepare_canvas(RegionContext *context, const uint8_t *data, uint64_t size, uint64_t maxPixels,
                   HeapArray<uint8_t> *canvas) {
    RegionLayout *layout = &context->layout;
    int code = check_region_layout(data, size, layout);
    if (code != 0) return code;
    if (!build_region_quant_params(layout, context->tables, &context->quant)) return IFSDECODE_ERR_DAMAGED;
    const uint64_t canvasPixels = uint64_t(layout->canvasWidth) * layout->canvasHeight;
    if (canvasPixels > maxPixels) return IFSDECODE_ERR_TOO_LARGE;

    const bool chroma = layout->chromaMode != kChromaGray;
    const uint64_t canvasRows = layout->canvasHeight + (chroma ? layout->canvasHeight / 2 : 0);
    *canvas = heap_array_zeroed<uint8_t>(canvasRows * layout->canvasWidth);
    if (!*canvas) return IFSDECODE_ERR_MEMORY;
    return 0;
}

// A region's records and plane, kept from one region to the next and grown
// only when a region needs more than the ones before: the next region then
// works in the pages the one before has touched instead of new ones, and the
// stages' own blocks, which the C library would otherwise give back to the
// system with them after every region, are reused from its heap too.
struct RegionBlocks {
    HeapArray<TransformRecord> records;
    uint64_t recordRoom = 0;
    HeapArray<uint8_t> plane;
    uint64_t planeRoom = 0;
    EngineScratch scratch;  // the attractor's and refinement's working block
};

// Room for `count` elements in *block, which holds *room: kept when it is
// large enough (cleared when `zeroed`), taken anew otherwise (the old block
// released first). False when it cannot be had.
template <typename T>
bool keep_block(HeapArray<T> *block, uint64_t *room, uint64_t count, bool zeroed) {
    if (count <= *room) {
        if (zeroed) memset(block->get(), 0, size_t(count) * sizeof(T));
        return true;
    }
    *block = HeapArray<T>();
    *room = 0;
    *block = zeroed ? heap_array_zeroed<T>(count) : heap_array<T>(count);
    if (!*block) return false;
    *room = count;
    return true;
}

// Zero-filled records and a plane for `recordCount` records and `planeBytes`
// bytes; false when they cannot be had.
bool take_region_blocks(RegionBlocks *blocks, uint64_t recordCount, uint64_t planeBytes) {
    return keep_block(&blocks->records, &blocks->recordRoom, recordCount, true) &&
           keep_block(&blocks->plane, &blocks->planeRoom, planeBytes, false);
}

// Decodes every region onto the canvas. The regions' records and plane are
// kept from one region to the next; canvas and template file live for the
// whole decode.
int decode_regions(RegionContext *context, const uint8_t *data, uint64_t size, const TemplateSource *templates,
                   uint64_t maxPixels, DecodeStats *stats, HeapArray<uint8_t> *canvas,
                   HeapArray<uint8_t> *templateFile) {
    RegionLayout *layout = &context->layout;
    int code = prepare_canvas(context, data, size, maxPixels, canvas);
    if (code != 0) return code;

    FieldReader in = field_reader(data, size);
    const uint64_t payloadEnd = layout->payloadOffset + layout->payloadSize;
    uint64_t cursor = layout->payloadOffset;
    RegionBlocks blocks;
    for (uint32_t i = 0; i < layout->regionCount; ++i) {
        const RegionRect *rect = &layout->regions[i];
        if (payloadEnd - cursor < 4) return IFSDECODE_ERR_DAMAGED;
        const uint64_t byteCount = in.u32(cursor);  // inside the payload, which the layout check bounded
        if (byteCount == 0 || byteCount > payloadEnd - cursor - 4) return IFSDECODE_ERR_DAMAGED;

        const int32_t w = rect->width, h = rect->height;
        const int32_t rows = region_plane_rows(layout->chromaMode, h);
        const size_t recordCount = size_t(w / 4) * size_t(rows / 4);
        if (!take_region_blocks(&blocks, recordCount, uint64_t(w) * uint64_t(rows))) return IFSDECODE_ERR_MEMORY;
        TransformRecord *records = blocks.records.get();
        uint8_t *plane = blocks.plane.get();

        code = decode_region_stream(layout, &context->quant, i, data + cursor + 4, byteCount, records, stats);
        if (code != 0) return code;
        if (!context->templateImage.pixels && uses_template(records, recordCount)) {
            uint8_t *file = nullptr;
            code = load_template(templates, &layout->firstTemplate, &context->templateImage, &file);
            templateFile->reset(file);
            if (code != 0) return code;
        }
        const TemplateImage *templateImage = context->templateImage.pixels ? &context->templateImage : nullptr;
        code = reconstruct_region(layout, rect, records, templateImage, plane, stats, 1, &blocks.scratch);
        if (code != 0) return code;

        place_region(layout, rect, plane, canvas->get());
        cursor += byteCount + 4;
        // The first region's blocks go back: the C library maps large blocks
        // on their own until it has seen one of their size freed, and serves
        // them from its heap from then on. Kept there from the second region
        // on, they go back with the rest of the heap's top after the last.
        if (i == 0) blocks = RegionBlocks();
    }
    if (cursor != payloadEnd) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

// What the workers of a parallel decode share. Each region is one unit with
// its own records, plane and statistics; the regions cover disjoint parts of
// the canvas (the layout check refuses overlaps), so the placements need no
// order. The template is loaded once, by the first unit that needs it. The
// threads not needed for one region each go to the pixel stages of the
// regions: with fewer regions than threads, each has several.
struct RegionUnits {
    const RegionContext *context;
    uint32_t stageThreads;
    const uint8_t *data;
    const TemplateSource *templates;
    const uint64_t *streamStart;  // per region: where its length field stands
    DecodeStats *unitStats;       // per region, or null without statistics
    uint8_t *canvas;
    std::once_flag templateOnce;
    int templateCode;
    TemplateImage templateImage;
    HeapArray<uint8_t> templateFile;
};

int shared_template(RegionUnits *units, const TemplateImage **templateImage) {
    try {
        std::call_once(units->templateOnce, [units] {
            uint8_t *file = nullptr;
            units->templateCode = load_template(units->templates, &units->context->layout.firstTemplate,
                                                &units->templateImage, &file);
            units->templateFile.reset(file);
        });
    } catch (const std::system_error &) {
        return IFSDECODE_ERR_MEMORY;
    }
    *templateImage = &units->templateImage;
    return units->templateCode;
}

// One region, the same steps as one turn of decode_regions' loop.
int decode_region_unit(void *opaque, uint32_t, uint64_t unit) {
    RegionUnits *units = static_cast<RegionUnits *>(opaque);
    const RegionLayout *layout = &units->context->layout;
    const RegionRect *rect = &layout->regions[unit];
    const uint64_t cursor = units->streamStart[unit];
    const uint64_t byteCount = units->streamStart[unit + 1] - cursor - 4;
    DecodeStats *stats = units->unitStats ? &units->unitStats[unit] : nullptr;

    const int32_t rows = region_plane_rows(layout->chromaMode, rect->height);
    const size_t recordCount = size_t(rect->width / 4) * size_t(rows / 4);
    HeapArray<TransformRecord> records = heap_array_zeroed<TransformRecord>(recordCount);
    HeapArray<uint8_t> plane = heap_array<uint8_t>(uint64_t(rect->width) * uint64_t(rows));
    if (!records || !plane) return IFSDECODE_ERR_MEMORY;
    int code = decode_region_stream(layout, &units->context->quant, uint32_t(unit), units->data + cursor + 4,
                                    byteCount, records.get(), stats);
    if (code != 0) return code;
    const TemplateImage *templateImage = nullptr;
    if (uses_template(records.get(), recordCount)) {
        code = shared_template(units, &templateImage);
        if (code != 0) return code;
    }
    code = reconstruct_region(layout, rect, records.get(), templateImage, plane.get(), stats, units->stageThreads);
    if (code != 0) return code;
    place_region(layout, rect, plane.get(), units->canvas);
    return 0;
}

// Sums the units' counters in region order; the sweep count is the largest.
void merge_unit_stats(const DecodeStats *unitStats, uint64_t units, DecodeStats *stats) {
    for (uint64_t u = 0; u < units; ++u) {
        const DecodeStats &s = unitStats[u];
        for (int pass = 0; pass < 2; ++pass)
            for (int label = 0; label < 8; ++label) {
                stats->blocksByClass[pass][label] += s.blocksByClass[pass][label];
                stats->recordsByClass[pass][label] += s.recordsByClass[pass][label];
            }
        if (s.largestSweeps > stats->largestSweeps) stats->largestSweeps = s.largestSweeps;
        stats->regionsDecoded += s.regionsDecoded;
    }
}

// decode_regions on up to `threads` threads, with the same codes and the same
// statistics. The stream lengths are read first, in file order; the regions
// before the first bad length are decoded as units, and that length's -7
// counts only when all of them succeed, as it would when met in turn.
int decode_regions_parallel(RegionContext *context, const uint8_t *data, uint64_t size,
                            const TemplateSource *templates, uint64_t maxPixels, uint32_t threads,
                            DecodeStats *stats, HeapArray<uint8_t> *canvas, HeapArray<uint8_t> *templateFile) {
    RegionLayout *layout = &context->layout;
    int code = prepare_canvas(context, data, size, maxPixels, canvas);
    if (code != 0) return code;

    HeapArray<uint64_t> streamStart = heap_array<uint64_t>(uint64_t(layout->regionCount) + 1);
    if (!streamStart) return IFSDECODE_ERR_MEMORY;
    FieldReader in = field_reader(data, size);
    const uint64_t payloadEnd = layout->payloadOffset + layout->payloadSize;
    uint64_t cursor = layout->payloadOffset;
    int lengthCode = 0;
    uint32_t goodStreams = 0;
    for (; goodStreams < layout->regionCount; ++goodStreams) {
        streamStart[goodStreams] = cursor;
        if (payloadEnd - cursor < 4) {
            lengthCode = IFSDECODE_ERR_DAMAGED;
            break;
        }
        const uint64_t byteCount = in.u32(cursor);
        if (byteCount == 0 || byteCount > payloadEnd - cursor - 4) {
            lengthCode = IFSDECODE_ERR_DAMAGED;
            break;
        }
        cursor += byteCount + 4;
    }
    streamStart[goodStreams] = cursor;
    if (lengthCode == 0 && cursor != payloadEnd) lengthCode = IFSDECODE_ERR_DAMAGED;

    HeapArray<DecodeStats> unitStats;
    if (stats) {
        unitStats = heap_array_zeroed<DecodeStats>(goodStreams);
        if (!unitStats) return IFSDECODE_ERR_MEMORY;
    }
    const uint32_t stageThreads = threads / unit_worker_count(threads, goodStreams);
    RegionUnits units{context,
                      stageThreads > 1 ? stageThreads : 1,
                      data,
                      templates,
                      streamStart.get(),
                      unitStats.get(),
                      canvas->get(),
                      {},
                      0,
                      {},
                      {}};
    uint64_t failedUnit = goodStreams;
    code = run_units(goodStreams, threads, decode_region_unit, &units, &failedUnit);
    // The counters of the units up to the first failure, as one thread leaves them.
    if (stats) merge_unit_stats(unitStats.get(), failedUnit < goodStreams ? failedUnit + 1 : goodStreams, stats);
    *templateFile = std::move(units.templateFile);
    return code != 0 ? code : lengthCode;
}

}  // namespace

int decode_region_profile_plane(const uint8_t *data, uint64_t size, const TemplateSource *templates,
                                uint64_t maxPixels, DecodeStats *stats, PlanePicture *picture, uint32_t threads) {
    *picture = PlanePicture{};
    HeapRecord<RegionContext> context = heap_record_zeroed<RegionContext>();
    if (!context) return IFSDECODE_ERR_MEMORY;
    HeapArray<uint8_t> canvas;
    HeapArray<uint8_t> templateFile;
    int code = threads > 1 ? decode_regions_parallel(context.get(), data, size, templates, maxPixels, threads, stats,
                                                     &canvas, &templateFile)
                           : decode_regions(context.get(), data, size, templates, maxPixels, stats, &canvas,
                                            &templateFile);
    if (code != 0) return code;

    const RegionLayout *layout = &context->layout;
    *picture = PlanePicture{std::move(canvas), static_cast<int32_t>(layout->canvasWidth),
                            static_cast<int32_t>(layout->canvasHeight), static_cast<int32_t>(layout->chromaMode),
                            static_cast<int32_t>(layout->width), static_cast<int32_t>(layout->height)};
    return 0;
}

int decode_region_profile(const uint8_t *data, uint64_t size, const TemplateSource *templates, uint64_t maxPixels,
                          DecodeStats *stats, RgbImage *image, uint32_t threads) {
    *image = RgbImage{};
    PlanePicture picture;
    const int code = decode_region_profile_plane(data, size, templates, maxPixels, stats, &picture, threads);
    return code != 0 ? code : plane_picture_to_rgb(&picture, image, threads);
}
