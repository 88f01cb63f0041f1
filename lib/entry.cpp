// The library's single entry: argument checks, loading and classification,
// dispatch to the variant, PNG encoding or the report epilogue, and the
// result record (one heap block, released by the caller with free).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode_stats.h"
#include "engine/yuv_plane.h"
#include "fixed/fixed_profile.h"
#include "grow_buffer.h"
#include "ifsdecode.h"
#include "load.h"
#include "png/png_encoder.h"
#include "progressive/progressive.h"
#include "region/region_profile.h"
#include "video/video_report.h"

namespace {

const char *const kLibraryVersion = "1.2";

// Indexed by code + 10: entry 0 belongs to -10, entry 9 to -1.
const char *const kShortTexts[10] = {
    "file or image too large",
    "out of memory",
    "required external .ftt template not found",
    "file is damaged or inconsistent",
    "unsupported variant of the format",
    "fractal video file, video is not converted",
    "unknown format (no FTC/FIF1 signature)",
    "input file cannot be opened or read",
    "file name must end in .fif",
    "invalid argument (fifPath empty, or pngPath missing in modus 1)",
};

const char *short_text(int code) { return (code >= -10 && code <= -1) ? kShortTexts[code + 10] : ""; }

ifsdecode_result *new_record(int32_t code, uint32_t modus) {
    auto *record = static_cast<ifsdecode_result *>(calloc(1, sizeof(ifsdecode_result)));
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
    auto *record = static_cast<ifsdecode_result *>(malloc(bytes));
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

void append_plane_statistics(GrowBuffer *report, const DecodeStats *stats, int pass, const char *name) {
    const int32_t *blocks = stats->blocksByClass[pass];
    const int32_t *records = stats->recordsByClass[pass];
    int32_t blockSum = 0, recordSum = 0;
    for (int i = 0; i < 8; ++i) {
        blockSum += blocks[i];
        recordSum += records[i];
    }
    if (blockSum == 0) return;
    buffer_format(report,
                  "%s range blocks by class: %ld (class 0 single: %ld, class 1 in 2x2 groups: %ld, "
                  "class 2 in 4x4 groups: %ld",
                  name, blockSum, blocks[0], blocks[1], blocks[2]);
    if (blocks[4] + blocks[5] + blocks[6] != 0)
        buffer_format(report, ", template classes 4/5/6: %ld/%ld/%ld", blocks[4], blocks[5], blocks[6]);
    buffer_format(report, ")\n");
    buffer_format(report, "%s transform records: %ld (class 0: %ld, class 1: %ld, class 2: %ld)\n", name,
                  recordSum, records[0], records[1], records[2]);
}

void append_epilogue(GrowBuffer *report, int code, FormatKind kind, const RgbImage *image,
                     const DecodeStats *stats) {
    if (code != 0) {
        if (kind != kKindUnclassified) buffer_format(report, "Decodable: no\n");
        buffer_format(report, "Status: error %d (%s)\n", code, short_text(code));
        return;
    }
    buffer_format(report, "Decodable: yes\n");
    buffer_format(report, "Output image: %d x %d pixels, 8-bit RGB (PNG color type 2)\n", image->width,
                  image->height);
    if (kind == kKindProgressive) {
        buffer_format(report, "Reconstruction: %s\n", "enhanced (centred chroma interpolation)");
    } else {
        buffer_format(report, "Reconstruction: %s\n",
                      "enhanced (full-resolution refinement, adaptive deblocking, centred chroma interpolation)");
        append_plane_statistics(report, stats, 0, "Luminance");
        append_plane_statistics(report, stats, 1, "Chroma");
        if (stats->regionsDecoded != 0) buffer_format(report, "Regions decoded: %d\n", stats->regionsDecoded);
        buffer_format(report, "Convergence sweeps (largest): %d\n", stats->largestSweeps);
    }
    buffer_format(report, "Status: OK\n");
}

// Loads, classifies and runs the variant. Sets *kind once the file is classified.
int run_variant(const char *fifPath, uint32_t modus, GrowBuffer *report, DecodeStats *stats, RgbImage *image,
                FormatKind *kind) {
    const bool info = modus == IFSDECODE_MODUS_INFO;
    if (!has_fif_extension(fifPath)) return -2;
    LoadedFile file;
    int code = load_input_file(fifPath, &file);
    if (code != 0) return code;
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
        code = -5;
        break;
    case kKindUnsupportedFtc:
        if (info) describe_unsupported_ftc(report, file.data, file.size);
        code = -6;
        break;
    default:
        if (info) describe_unknown_file(report, file.data, file.size);
        code = -4;
        break;
    }
    free(file.data);
    if (code != 0) {
        free(image->pixels);
        image->pixels = nullptr;
        image->width = 0;
        image->height = 0;
    }
    return code;
}

}  // namespace

extern "C" ifsdecode_result *ifsdecode_process(const char *fifPath, const char *pngPath, uint32_t modus) {
    if (modus < IFSDECODE_MODUS_WRITE_PNG || modus > IFSDECODE_MODUS_INFO) return new_record(-12, modus);

    const bool info = modus == IFSDECODE_MODUS_INFO;
    GrowBuffer report = {};
    GrowBuffer png = {};
    DecodeStats stats = {};
    RgbImage image = {};
    FormatKind kind = kKindUnclassified;

    if (info) {
        buffer_format(&report, "Library: libifsdecode %s\n", kLibraryVersion);
        buffer_format(&report, "File: %s\n", fifPath ? fifPath : "(null)");
    }

    int code = 0;
    if (!fifPath || !*fifPath || (modus == IFSDECODE_MODUS_WRITE_PNG && (!pngPath || !*pngPath))) {
        code = -1;
    } else {
        code = run_variant(fifPath, modus, &report, &stats, &image, &kind);
    }

    if (code == 0 && !info) {
        code = png_encode_rgb(image.width, image.height, image.pixels, &png);
        if (code == 0 && png.failed) code = -9;
        if (code == 0 && modus == IFSDECODE_MODUS_WRITE_PNG) code = png_commit_file(&png, pngPath);
    }

    if (info) append_epilogue(&report, code, kind, &image, &stats);

    ifsdecode_result *record = nullptr;
    if (info) {
        if (!report.failed) {
            record = new_record_with_payload(code, modus, &report);
            if (record) record->text = reinterpret_cast<char *>(record->data);
        }
        if (!record) record = new_record(-9, modus);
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
            record = new_record(-9, modus);
        }
    } else {
        record = new_record(code, modus);
        if (record && code == 0) {
            record->width = image.width;
            record->height = image.height;
        }
    }

    free(image.pixels);
    buffer_release(&report);
    buffer_release(&png);
    return record;
}
