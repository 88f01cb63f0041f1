// The library's single entry: argument checks, loading and classification,
// dispatch to the variant, PNG encoding or the report epilogue, and the
// result record (one heap block, released by the caller with free).
#include <cstdint>
#include <cstring>

#include "decode_stats.h"
#include "engine/yuv_plane.h"
#include "fixed/fixed_profile.h"
#include "grow_buffer.h"
#include "heap.h"
#include "ifsdecode.h"
#include "load.h"
#include "png/png_encoder.h"
#include "progressive/progressive.h"
#include "region/region_profile.h"
#include "report_frame.h"
#include "video/video_report.h"

namespace {

ifsdecode_result *new_record(int32_t code, uint32_t modus) {
    ifsdecode_result *record = heap_record_zeroed<ifsdecode_result>().release();
    if (!record) return nullptr;
    record->code = code;
    record->modus = modus;
    return record;
}

// The fixed record followed by a NUL-terminated copy of the payload; null when
// the block cannot be allocated.
ifsdecode_result *new_record_with_payload(int32_t code, uint32_t modus, const GrowBuffer *payload) {
    if (payload->length > SIZE_MAX - sizeof(ifsdecode_result) - 1) return nullptr;
    size_t bytes = sizeof(ifsdecode_result) + static_cast<size_t>(payload->length) + 1;
    auto *record = reinterpret_cast<ifsdecode_result *>(heap_array<uint8_t>(bytes).release());
    if (!record) return nullptr;
    memset(record, 0, sizeof(ifsdecode_result));
    uint8_t *copy = reinterpret_cast<uint8_t *>(record + 1);
    if (payload->length) memcpy(copy, payload->data, static_cast<size_t>(payload->length));
    copy[payload->length] = 0;
    record->code = code;
    record->modus = modus;
    record->data = copy;
    record->size = payload->length;
    return record;
}

// Loads, classifies and runs the variant. Sets *kind once the file is
// classified. The pipelines fill *image only when they return 0; on failure
// they leave it empty (no pixels, width and height 0), so it holds a picture
// exactly when the code is 0.
int run_variant(const char *fifPath, uint32_t modus, GrowBuffer *report, DecodeStats *stats, RgbImage *image,
                FormatKind *kind) {
    const bool info = modus == IFSDECODE_MODUS_INFO;
    if (!has_fif_extension(fifPath)) return IFSDECODE_ERR_EXTENSION;
    LoadedFile file;
    int code = load_input_file(fifPath, &file);
    if (code != 0) return code;
    HeapArray<uint8_t> fileBytes(file.data);  // released when the variant is done
    if (info) buffer_format(report, "File size: %lu bytes\n", file.size);
    *kind = classify_file(file.data, file.size);
    DecodeStats *statsForPipeline = info ? stats : nullptr;
    switch (*kind) {
    case kKindFixedProfile:
        if (info) describe_fixed_profile(report, file.data, file.size);
        code = decode_fixed_profile(file.data, file.size, statsForPipeline, image);
        break;
    case kKindRegionProfile:
        if (info) describe_region_profile(report, file.data, file.size);
        code = decode_region_profile(file.data, file.size, fifPath, statsForPipeline, image);
        break;
    case kKindProgressive:
        if (info) describe_progressive_file(report, file.data, file.size);
        code = decode_progressive_file(file.data, file.size, image);
        break;
    case kKindVideoPoem:
    case kKindVideoFjf:
        if (info) describe_video_file(report, file.data, file.size, *kind == kKindVideoFjf ? 1 : 0);
        code = IFSDECODE_ERR_VIDEO;
        break;
    case kKindUnsupportedFtc:
        if (info) describe_unsupported_ftc(report, file.data, file.size);
        code = IFSDECODE_ERR_UNSUPPORTED;
        break;
    default:
        if (info) describe_unknown_file(report, file.data, file.size);
        code = IFSDECODE_ERR_UNKNOWN;
        break;
    }
    return code;
}

}  // namespace

extern "C" ifsdecode_result *ifsdecode_process(const char *fifPath, const char *pngPath, uint32_t modus) {
    if (modus < IFSDECODE_MODUS_WRITE_PNG || modus > IFSDECODE_MODUS_INFO) return new_record(IFSDECODE_ERR_MODUS, modus);

    const bool info = modus == IFSDECODE_MODUS_INFO;
    GrowBuffer report = {};
    GrowBuffer png = {};
    DecodeStats stats = {};
    RgbImage image = {};
    FormatKind kind = kKindUnclassified;

    if (info) append_report_preamble(&report, fifPath);

    int code = 0;
    if (!fifPath || !*fifPath || (modus == IFSDECODE_MODUS_WRITE_PNG && (!pngPath || !*pngPath))) {
        code = IFSDECODE_ERR_ARGUMENT;
    } else {
        code = run_variant(fifPath, modus, &report, &stats, &image, &kind);
    }
    HeapArray<uint8_t> pixels(image.pixels);  // the picture, when there is one

    if (code == 0 && !info) {
        code = png_encode_rgb(image.width, image.height, image.pixels, &png);
        if (code == 0 && png.failed) code = IFSDECODE_ERR_MEMORY;
        if (code == 0 && modus == IFSDECODE_MODUS_WRITE_PNG) code = png_commit_file(&png, pngPath);
    }

    if (info) append_report_epilogue(&report, code, kind, image.width, image.height, &stats);

    ifsdecode_result *record = nullptr;
    if (info) {
        if (!report.failed) {
            record = new_record_with_payload(code, modus, &report);
            if (record) record->text = reinterpret_cast<char *>(record->data);
        }
        if (!record) record = new_record(IFSDECODE_ERR_MEMORY, modus);
        if (record) {
            record->width = image.width;
            record->height = image.height;
        }
    } else if (code == 0 && modus == IFSDECODE_MODUS_PNG_BYTES) {
        record = new_record_with_payload(0, modus, &png);
        if (record) {
            record->width = image.width;
            record->height = image.height;
        } else {
            record = new_record(IFSDECODE_ERR_MEMORY, modus);
        }
    } else {
        record = new_record(code, modus);
        if (record && code == 0) {
            record->width = image.width;
            record->height = image.height;
        }
    }

    buffer_release(&report);
    buffer_release(&png);
    return record;
}
