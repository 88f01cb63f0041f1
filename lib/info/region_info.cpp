// Information document members of a region profile file, in the report's
// order. A section the file ends before (as the report stops there) is null;
// lists hold exactly the entries the report lists.
#include "info/variant_info.h"
#include "region/region_fields.h"
#include "region/region_header.h"

namespace {

// Writes the "header" member alone. It reads four signature bytes straight from the file data, so
// it may be called only when the reach covers the outer header. The colour, entropy and secondary
// kinds also go out as looked-up names, so a reader of the document needs no tables of its own.
void outer_header_json(JsonWriter *json, const RegionReportFields *f) {
    json_key(json, "header");
    json_begin_object(json);
    json_key(json, "signature");
    json_bytes(json, f->data, 4);
    json_member_uint(json, "generation", f->generation);
    json_member_uint(json, "family", f->family);
    json_member_uint(json, "colorCode", f->colourCode);
    json_member_text(json, "colorName", region_colour_name(f->colourCode));
    json_member_uint(json, "outputDepth", f->outputDepth);
    json_member_uint(json, "entropyProfile", f->entropyProfile);
    json_member_text(json, "entropyName", region_entropy_name(f->entropyProfile));
    json_member_hex(json, "encoderInformation", f->encoderInfo, 4);
    json_member_uint(json, "mainHeaderSize", f->mainSize);
    json_member_uint(json, "auxiliarySize", f->auxiliarySize);
    json_member_uint(json, "payloadSize", f->payloadSize);
    json_member_uint(json, "secondarySize", f->secondarySize);
    json_member_text(json, "secondaryKind", region_secondary_name(f));
    json_member_uint(json, "transformVersionMajor", f->transformMajor);
    json_member_uint(json, "transformVersionMinor", f->transformMinor);
    json_member_uint(json, "transformHeaderLength", f->transformHeaderLength);
    json_member_uint(json, "originX", f->originX);
    json_member_uint(json, "originY", f->originY);
    json_member_uint(json, "width", f->width);
    json_member_uint(json, "height", f->height);
    json_member_size(json, "storedSize", f->storedWidth, f->storedHeight);
    json_member_uint(json, "extensionBytes", f->extensionLength);
    json_end_object(json);
}

// Writes four top-level members, not one: directory, regions, codedCanvas and templates. The
// caller counts all four when it records how many sections are done, so adding or dropping one
// here means changing that count and the section table too.
void directory_json(JsonWriter *json, const RegionReportFields *f) {
    json_key(json, "directory");
    json_begin_object(json);
    json_member_uint(json, "target", f->target);
    json_member_uint(json, "layoutCode", f->layoutCode);
    json_member_bool(json, "countEscape", f->countEscape);
    // With the escape set there is no limit to state, so the key stays and its value is null
    // rather than a number that could be taken for a real limit.
    if (f->countEscape)
        json_member_null(json, "workspaceLimit");
    else
        json_member_uint(json, "workspaceLimit", f->workspaceLimit);
    json_member_uint(json, "regionCount", f->regionCount);
    json_end_object(json);

    json_key(json, "regions");
    json_begin_array(json);
    // The loop runs to rectanglesShown while regionCount above is written as it stands, so the
    // array's length need not equal the count.
    for (uint32_t i = 0; i < f->rectanglesShown; ++i) {
        const RegionRectangle rect = region_rectangle(f, i);
        json_begin_object(json);
        json_member_uint(json, "x", rect.x);
        json_member_uint(json, "y", rect.y);
        json_member_uint(json, "width", rect.width);
        json_member_uint(json, "height", rect.height);
        json_end_object(json);
    }
    json_end_array(json);
    json_member_size(json, "codedCanvas", f->codedCanvasWidth, f->codedCanvasHeight);

    json_key(json, "templates");
    // Null here differs from an object with an empty list: it means the reference count itself is
    // absent. The early return works only because templates is the last member this function
    // writes.
    if (!f->hasReferenceCount) {
        json_null(json);
        return;
    }
    json_begin_object(json);
    json_member_uint(json, "count", f->referenceCount);
    json_key(json, "references");
    json_begin_array(json);
    // The cursor carries the position from one reference to the next. Each successful step refills
    // ref, and the first false ends the list, so ref must not be used after the loop.
    RegionReferenceCursor cursor = region_references(f);
    RegionReference ref;
    while (next_region_reference(f, &cursor, &ref)) {
        json_begin_object(json);
        json_member_uint(json, "width", ref.width);
        json_member_uint(json, "height", ref.height);
        json_member_uint(json, "identity", ref.identity);
        json_member_uint(json, "nameLength", ref.nameLength);
        // A reference without name bytes still reports its nameLength, and both name keys are
        // written as null so that the entry keeps them.
        if (ref.name) {
            json_stored_text(json, "name", ref.name, ref.nameLength);
        } else {
            json_member_null(json, "name");
            json_member_null(json, "nameHex");
        }
        json_end_object(json);
    }
    json_end_array(json);
    json_end_object(json);
}

void transform_json(JsonWriter *json, const RegionReportFields *f) {
    json_key(json, "transform");
    json_begin_object(json);
    json_member_uint(json, "rangeBlockSize", f->rangeSize);
    json_member_uint(json, "domainSampleSize", f->domainSample);
    json_member_uint(json, "domainStep", f->domainStep);
    json_member_uint(json, "symmetryBits", f->symmetryBits);
    json_end_object(json);
}

// As with the regions, "count" is the stated number and "list" holds only the quantizersShown
// entries, so the two can differ.
void quantizers_json(JsonWriter *json, const RegionReportFields *f) {
    json_key(json, "quantizers");
    json_begin_object(json);
    json_member_uint(json, "count", f->quantizerCount);
    json_key(json, "list");
    json_begin_array(json);
    for (uint32_t j = 0; j < f->quantizersShown; ++j) {
        const RegionQuantizerFields &q = f->quantizers[j];
        json_begin_object(json);
        json_member_uint(json, "kind", q.kind);
        json_member_uint(json, "bits", q.bits);
        json_member_uint(json, "step", q.step);
        // The base is the one signed value of an entry, hence the int writer here and the unsigned
        // one for the others.
        json_member_int(json, "base", q.base);
        json_end_object(json);
    }
    json_end_array(json);
    json_end_object(json);
}

// Writes three top-level members: externalTransform, sideDeltas and statisticBytes. The caller
// runs it just before rest_json, and the two together complete the section table.
void external_block_and_tail_json(JsonWriter *json, const RegionReportFields *f) {
    json_key(json, "externalTransform");
    json_begin_object(json);
    json_member_uint(json, "kind", f->externalKind);
    json_member_uint(json, "tuning", f->externalTuning);
    json_member_uint(json, "fttDomainStep", f->fttDomainStep);
    json_member_uint(json, "fttSymmetryBits", f->fttSymmetryBits);
    json_member_uint(json, "fttOffsetBits", f->fttOffsetBits);
    json_member_uint(json, "fttOffsetStep", f->fttOffsetStep);
    json_member_int(json, "fttOffsetBase", f->fttOffsetBase);
    json_end_object(json);

    json_key(json, "sideDeltas");
    // An object with an empty "values" array means the deltas are present but none is listed; null
    // means the file has none.
    if (f->hasSideDeltas) {
        json_begin_object(json);
        json_member_uint(json, "count", f->sideDeltaCount);
        json_key(json, "values");
        json_begin_array(json);
        // The cast makes each delta signed before it is widened: a byte of 0xFE is written as -2,
        // not 254.
        for (uint32_t i = 0; i < f->sideDeltasShown; ++i) json_int(json, int8_t(f->sideDeltas[i]));
        json_end_array(json);
        json_end_object(json);
    } else {
        json_null(json);
    }
    if (f->statisticBytes)
        json_member_hex(json, "statisticBytes", f->statisticBytes, f->statisticByteCount);
    else
        json_member_null(json, "statisticBytes");
}

// Parses the attached sound from its own bytes instead of taking ready fields from the region
// record. "sound" becomes a top-level member, so the caller must have closed the attachment object
// first.
void sound_json(JsonWriter *json, const uint8_t *bytes, uint64_t count) {
    const SoundFields s = read_sound_fields(bytes, count);
    json_key(json, "sound");
    json_begin_object(json);
    json_member_bool(json, "riffWave", s.riffWave);
    json_member_uint(json, "size", s.size);
    // The two arrays are matched by index, so a key and its value must be added, removed or moved
    // together.
    const char *const keys[] = {"channels", "sampleRate", "byteRate", "bitsPerSample", "dataSize"};
    const uint32_t values[] = {s.channels, s.sampleRate, s.byteRate, s.bitsPerSample, s.dataSize};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        // For bytes that are not a RIFF wave only riffWave and size carry values; the other keys
        // are kept as null.
        if (s.riffWave)
            json_member_uint(json, keys[i], values[i]);
        else
            json_member_null(json, keys[i]);
    }
    json_key(json, "durationSeconds");
    // The duration is dataSize over byteRate, so 44100 bytes at 88200 bytes a second last half a
    // second. A zero rate has no duration and gives null.
    if (s.riffWave && s.byteRate != 0)
        json_seconds(json, s.dataSize, s.byteRate);
    else
        json_null(json);
    json_end_object(json);
}

// Writes the last five top-level members: palette, streams, encoderStamp, attachment and sound.
// Each is written whether or not the file has it, because the caller counts them all as done.
void rest_json(JsonWriter *json, const RegionReportFields *f) {
    json_key(json, "palette");
    if (f->hasPalette) {
        json_begin_object(json);
        json_member_uint(json, "entries", f->paletteEntries);
        json_end_object(json);
    } else {
        json_null(json);
    }

    json_key(json, "streams");
    json_begin_array(json);
    RegionStreamCursor cursor = region_streams(f);
    RegionStreamEntry stream;
    while (next_region_stream(f, &cursor, &stream)) {
        json_begin_object(json);
        json_member_uint(json, "size", stream.size);
        json_member_uint(json, "offset", stream.offset);
        json_end_object(json);
    }
    json_end_array(json);

    json_key(json, "encoderStamp");
    // The stamp and the attachment are chosen by the same secondary field, so at most one of the
    // two is an object and the other is null.
    if (f->secondary == kSecondaryStamp) {
        json_begin_object(json);
        json_stored_text(json, "text", f->stamp, f->stampLength);
        json_end_object(json);
    } else {
        json_null(json);
    }
    json_key(json, "attachment");
    if (f->secondary == kSecondaryAttachment) {
        json_begin_object(json);
        json_stored_text(json, "descriptor", f->descriptor, kAtDescriptorLength);
        json_end_object(json);
        sound_json(json, f->sound, f->soundLength);
    } else {
        json_null(json);
        // sound_json is what writes "sound" otherwise, so without an attachment the key has to be
        // written here.
        json_member_null(json, "sound");
    }
}

}  // namespace

// Reads the fields once, then writes the sections as far as f.reach goes. The tests are
// cumulative: they rely on the reach constants rising in file order, so that a later stage implies
// the earlier ones.
StatedSize region_profile_json(JsonWriter *json, const uint8_t *data, uint64_t size) {
    const RegionReportFields f = read_region_report_fields(data, size);
    json_member_text(json, "format", kRegionFormatText);
    // Every section in order, null from the first one the file ends before.
    static const char *const kSections[] = {
        "header",   "directorySize",     "directory",  "regions",        "codedCanvas", "templates",
        "transform", "quantizers",       "externalTransform", "sideDeltas", "statisticBytes", "palette",
        "streams",  "encoderStamp",      "attachment", "sound"};
    // Number of leading kSections names already written. If the reach ends at the directory it is
    // 6, so the closing loop starts at "transform" and writes ten nulls, through "sound".
    size_t written = 0;
    if (f.reach >= kRegionReachOuter) {
        outer_header_json(json, &f);
        written = 1;
    }
    if (f.reach >= kRegionReachDirectorySize) {
        json_member_uint(json, "directorySize", f.directorySize);
        written = 2;
    }
    if (f.reach >= kRegionReachDirectory) {
        directory_json(json, &f);
        // Two members before this call plus the four that directory_json writes.
        written = 6;
    }
    if (f.reach >= kRegionReachTransform) {
        transform_json(json, &f);
        written = 7;
    }
    if (f.reach >= kRegionReachQuantizers) {
        quantizers_json(json, &f);
        written = 8;
    }
    if (f.reach >= kRegionReachAll) {
        external_block_and_tail_json(json, &f);
        rest_json(json, &f);
        // The three members of the first call and the five of the second bring the eight done so
        // far to the table's full sixteen.
        written = sizeof kSections / sizeof kSections[0];
    }
    for (size_t i = written; i < sizeof kSections / sizeof kSections[0]; ++i) json_member_null(json, kSections[i]);
    // The width and height lie in the outer header, so without it the stated size is 0 x 0.
    if (f.reach < kRegionReachOuter) return StatedSize{0, 0};
    return StatedSize{f.width, f.height};
}
