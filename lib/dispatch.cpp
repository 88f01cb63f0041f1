/*
 * Routes a file that is already in memory and classified to the report writer or decoder of its
 * FormatKind. Decoding is layered: decode_loaded_file_plane runs the pipeline and yields a
 * PlanePicture or a negative code, and decode_loaded_file calls it and converts the plane to RGB.
 * The kind is taken as given, so it has to come from classifying the same bytes.
 */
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
        // Both video kinds share one writer; the last argument tells them apart, 1 for
        // kKindVideoFjf and 0 for kKindVideoPoem.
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

int decode_loaded_file_plane(const uint8_t *data, uint64_t size, FormatKind kind, const DecodeSettings *settings,
                             DecodeStats *stats, PlanePicture *picture) {
    *picture = PlanePicture{};
    switch (kind) {
    case kKindFixedProfile:
        return decode_fixed_profile_plane(data, size, stats, picture, settings->maxPixels, settings->threads);
    case kKindRegionProfile:
        return decode_region_profile_plane(data, size, &settings->templates, settings->maxPixels, stats, picture,
                                           settings->threads);
    case kKindProgressive:
        // This pipeline takes no stats, so a caller's counters keep their earlier values for this
        // kind.
        return decode_progressive_picture(data, size, picture, settings->maxPixels, settings->threads);
    case kKindVideoPoem:
    case kKindVideoFjf:
        return IFSDECODE_ERR_VIDEO;
    case kKindUnsupportedFtc:
        return IFSDECODE_ERR_UNSUPPORTED;
    // Also catches kKindUnclassified, the value an EmbedCall holds until its input is classified.
    default:
        return IFSDECODE_ERR_UNKNOWN;
    }
}

// Clearing *image first lets a caller free image->pixels after a refused kind or failed pipeline
// too, as info_record does.
int decode_loaded_file(const uint8_t *data, uint64_t size, FormatKind kind, const DecodeSettings *settings,
                       DecodeStats *stats, RgbImage *image) {
    *image = RgbImage{};
    PlanePicture picture;
    const int code = decode_loaded_file_plane(data, size, kind, settings, stats, &picture);
    // The pipelines fill *picture only when they return 0.
    return code != 0 ? code : plane_picture_to_rgb(&picture, image, settings->threads);
}
