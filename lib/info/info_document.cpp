/*
 * Builds the JSON object that describes one file and the result of decoding it. The members
 * particular to the format are written first, into a separate buffer, because writing them also
 * yields the picture size stated by the file. The decoding outcome is appended to that buffer. The
 * common members then go to the output, the buffered text is spliced in behind them and the object
 * is closed. The two writers must agree on commas, so the inner one starts as if a member had
 * already been written.
 */
#include "info/info_document.h"

#include "ifsdecode.h"
#include "info/json_writer.h"
#include "info/variant_info.h"
#include "report_frame.h"

namespace {

const char *variant_name(FormatKind kind) {
    switch (kind) {
    case kKindFixedProfile: return "fixed";
    case kKindRegionProfile: return "region";
    case kKindProgressive: return "progressive";
    case kKindVideoPoem: return "video-poem";
    case kKindVideoFjf: return "video-fjf";
    case kKindUnsupportedFtc: return "unsupported";
    default: return "unknown";
    }
}

// The members of the kind, written after the common ones. The kinds no
// other part describes are done here.
StatedSize kind_json(JsonWriter *json, const uint8_t *data, uint64_t size, FormatKind kind) {
    switch (kind) {
    case kKindFixedProfile:
        return fixed_profile_json(json, data, size);
    case kKindRegionProfile:
        return region_profile_json(json, data, size);
    case kKindProgressive:
        return progressive_file_json(json, data, size);
    case kKindVideoPoem:
    case kKindVideoFjf:
        // One writer serves both video kinds; the last argument is 1 for FJF and 0 for Poem.
        return video_file_json(json, data, size, kind == kKindVideoFjf ? 1 : 0);
    case kKindUnsupportedFtc:
        json_member_text(json, "format", "FTC with unsupported version/profile bytes");
        // The four bytes after the signature are read only if the file has at least 8. Otherwise
        // the count is 0, json_hex reads nothing and the member is an empty string.
        json_member_hex(json, "versionBytes", data + 4, size >= 8 ? 4 : 0);
        return StatedSize{0, 0};
    default:
        json_member_text(json, "format", "unknown (no FTC/FIF1 signature)");
        // At most 16 bytes, fewer for a shorter file: 5 bytes give 10 digits.
        json_member_hex(json, "firstBytes", data, size < 16 ? size : 16);
        return StatedSize{0, 0};
    }
}

// `pass` picks the row of the counters: outcome_json passes 0 for luminance and 1 for chroma. Each
// total is the sum of the per-class array written after it.
void plane_json(JsonWriter *json, const char *key, const DecodeStats *stats, int pass) {
    json_key(json, key);
    json_begin_object(json);
    json_member_int(json, "rangeBlocks", class_counter_sum(stats->blocksByClass[pass]));
    json_key(json, "rangeBlocksByClass");
    json_begin_array(json);
    for (int32_t count : stats->blocksByClass[pass]) json_int(json, count);
    json_end_array(json);
    json_member_int(json, "transformRecords", class_counter_sum(stats->recordsByClass[pass]));
    json_key(json, "transformRecordsByClass");
    json_begin_array(json);
    for (int32_t count : stats->recordsByClass[pass]) json_int(json, count);
    json_end_array(json);
    json_end_object(json);
}

void outcome_json(JsonWriter *json, FormatKind kind, const DecodeOutcome *outcome) {
    // For a failed decode the statistics are never read; both keys are still written, as null.
    if (outcome->code != 0) {
        json_member_null(json, "reconstruction");
        json_member_null(json, "statistics");
        return;
    }
    json_member_text(json, "reconstruction", reconstruction_text(kind));
    // A decoded progressive file has a reconstruction text but no statistics, so its null here
    // does not mean failure; "code" tells the two apart.
    if (kind == kKindProgressive) {
        json_member_null(json, "statistics");
        return;
    }
    json_key(json, "statistics");
    json_begin_object(json);
    plane_json(json, "luminance", outcome->stats, 0);
    plane_json(json, "chroma", outcome->stats, 1);
    json_member_int(json, "regionsDecoded", outcome->stats->regionsDecoded);
    json_member_int(json, "largestSweeps", outcome->stats->largestSweeps);
    json_end_object(json);
}

}  // namespace

void write_info_document(GrowBuffer *out, const uint8_t *data, uint64_t size, FormatKind kind,
                         const DecodeOutcome *outcome) {
    // The kind's members go into a buffer of their own first: they state the
    // picture size that the common members lead with.
    GrowBuffer details = {};
    // Starting with `first` false makes the buffered text begin with a comma, as in
    // ,"format":"...", which is what the splice behind "fileSize" needs.
    JsonWriter inner = JsonWriter{&details, false};
    const StatedSize stated = kind_json(&inner, data, size, kind);
    outcome_json(&inner, kind, outcome);
    // The splice below copies bytes, not the flag. Without this line a failed inner buffer would
    // leave a shortened document in `out` that passes for a whole one.
    if (details.failed) out->failed = 1;

    const bool decodable = outcome->code == 0;
    JsonWriter json = json_writer(out);
    json_begin_object(&json);
    json_member_text(&json, "variant", variant_name(kind));
    // A decoded picture's own size takes precedence; the stated size stands in on failure and is 0
    // when the header could not be read.
    json_member_uint(&json, "width", decodable ? uint64_t(outcome->width) : stated.width);
    json_member_uint(&json, "height", decodable ? uint64_t(outcome->height) : stated.height);
    json_member_bool(&json, "decodable", decodable);
    json_member_int(&json, "code", outcome->code);
    json_member_text(&json, "codeText", ifsdecode_code_text(outcome->code));
    json_member_uint(&json, "fileSize", size);
    // These bytes bypass the writer, so it adds no comma; the leading one is already in `details`.
    buffer_append_bytes(out, details.data, details.length);
    json_end_object(&json);
    buffer_release(&details);
}
