#include "dispatch.h"

#include "fixed/fixed_decode.h"
#include "fixed/fixed_report.h"
#include "progressive/fif1_report.h"
#include "progressive/progressive_pipeline.h"
#include "region/region_pipeline.h"
#include "region/region_report.h"
#include "ifsdecode.h"
#include "video/video_report.h"

void describe_loaded_file(GrowBuffer *report, const uint8_t *data, uint64_t size, FormatKind kind) {
    buffer_format(report, "File size: %lu bytes\n", size);
    switch (kind) {
    case kKindFixedProfile:
        describe_fixed_profile(report, data, size);
        break;
    case kKindRegionProfile:
        describe_region_profile(report, data, size);
        break;
    case kKindProgressive:
        describe_progressive_file(report, data, size);
        break;
    case kKindVideoPoem:
    case kKindVideoFjf:
        describe_video_file(report, data, size, kind == kKindVideoFjf ? 1 : 0);
        break;
    case kKindUnsupportedFtc:
        describe_unsupported_ftc(report, data, size);
        break;
    default:
        describe_unknown_file(report, data, size);
        break;
    }
}

int decode_loaded_file(const uint8_t *data, uint64_t size, FormatKind kind, const DecodeSettings *settings,
                       DecodeStats *stats, RgbImage *image) {
    *image = RgbImage{};
    int code;
    switch (kind) {
    case kKindFixedProfile:
        code = decode_fixed_profile(data, size, stats, image, settings->maxPixels, settings->threads);
        break;
    case kKindRegionProfile:
        code = decode_region_profile(data, size, &settings->templates, settings->maxPixels, stats, image,
                                     settings->threads);
        break;
    case kKindProgressive:
        code = decode_progressive_file(data, size, image, settings->maxPixels, settings->threads);
        break;
    case kKindVideoPoem:
    case kKindVideoFjf:
        code = IFSDECODE_ERR_VIDEO;
        break;
    case kKindUnsupportedFtc:
        code = IFSDECODE_ERR_UNSUPPORTED;
        break;
    default:
        code = IFSDECODE_ERR_UNKNOWN;
        break;
    }
    // The pipelines fill *image only when they return 0.
    return code;
}
