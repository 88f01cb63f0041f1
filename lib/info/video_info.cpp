// Information document members of a fractal video file: "header" and
// "frames" (both null when the 66 header bytes are not all there).
#include "info/variant_info.h"
#include "video/video_report.h"

namespace {

// Keeps the key in the document whether or not the value applies. The value argument is computed
// before the call even when present is false, so a caller that divides must guard the divisor
// itself.
void member_uint_or_null(JsonWriter *json, const char *key, bool present, uint64_t value) {
    if (present)
        json_member_uint(json, key, value);
    else
        json_member_null(json, key);
}

}  // namespace

StatedSize video_file_json(JsonWriter *json, const uint8_t *data, uint64_t size, int compactAffine) {
    const VideoReportFields f = read_video_report_fields(data, size, compactAffine);
    json_member_text(json, "format", video_format_text(compactAffine));
    // Both members are still written for a cut header, so the document has the same keys for every
    // video file.
    if (!f.complete) {
        json_member_null(json, "header");
        json_member_null(json, "frames");
        return StatedSize{0, 0};
    }
    json_key(json, "header");
    json_begin_object(json);
    json_key(json, "signature");
    json_bytes(json, data, 4);
    json_member_hex(json, "versionBytes", f.versionBytes, 4);
    json_member_bool(json, "planar", f.planar);
    json_member_text(json, "sampleLayout", video_layout_text(f.planar));
    json_member_uint(json, "width", f.width);
    json_member_uint(json, "height", f.height);
    json_stored_text(json, "title", f.title, f.titleLength);
    json_member_uint(json, "framesPerSecond", f.framesPerSecond);
    json_member_hex(json, "encoderWorkspace", f.workspace, 16);
    json_member_uint(json, "encoderField", f.encoderField);
    // The terminal and expected frame numbers, like deltaFrames below, are given for the
    // compactAffine kind and are null for the other.
    member_uint_or_null(json, "terminalFrame", f.compactAffine, f.terminalFrame);
    member_uint_or_null(json, "framesExpected", f.compactAffine, f.framesExpected);
    json_member_uint(json, "blocksPerFrame", f.blocksPerFrame);
    json_end_object(json);

    const VideoScanTotals &t = f.totals;
    const uint64_t fps = f.framesPerSecond;
    json_key(json, "frames");
    json_begin_object(json);
    json_member_uint(json, "count", t.frames);
    json_key(json, "durationSeconds");
    // 50 frames at 25 a second last two seconds; a rate of 0 gives null instead of a division by
    // zero.
    if (fps != 0)
        json_seconds(json, t.frames, fps);
    else
        json_null(json);
    json_member_uint(json, "keyFrames", t.keyFrames);
    json_member_uint(json, "paletteUpdates", t.paletteUpdates);
    member_uint_or_null(json, "deltaFrames", f.compactAffine, t.deltaFrames);
    member_uint_or_null(json, "smallestRecord", t.frames != 0, t.smallest);
    member_uint_or_null(json, "largestRecord", t.frames != 0, t.largest);
    // The average is rounded down, and the inner test keeps the division from running with no
    // frames.
    member_uint_or_null(json, "averageRecord", t.frames != 0, t.frames ? t.sum / t.frames : 0);
    // Multiplying before dividing keeps the fraction: 1000 bytes in 3 frames at 25 a second give
    // 8333, where 333 * 25 would give 8325.
    member_uint_or_null(json, "averageDataRate", t.frames != 0 && fps != 0, t.frames ? t.sum * fps / t.frames : 0);
    // The scan's end position decides both members: at the file size the records are complete and
    // damagedAt is null, anywhere else that position is reported.
    json_member_bool(json, "recordStructureComplete", t.position == size);
    member_uint_or_null(json, "damagedAt", t.position != size, t.position);
    json_end_object(json);
    return StatedSize{f.width, f.height};
}
