// Information document members of a progressive (FIF1) file: "header" (null
// when the 56 header bytes are not all there), "tiles" (null when a tile
// size is 0) and "chunks", the chunk list as the report walks it.
#include "info/variant_info.h"
#include "progressive/fif1_fields.h"

namespace {

// Gives the "kind" text for a chunk. A value without a case of its own reads "unknown", so the
// member is always present.
const char *chunk_kind(Fif1ChunkShown shown) {
    switch (shown) {
    case kChunkVendor: return "vendor extension";
    case kChunkPalette: return "display palette";
    case kChunkOutputSize: return "FTU output size";
    case kChunkDirectory: return "offset directory";
    case kChunkTruncated: return "truncated";
    default: return "unknown";
    }
}

// Writes one element of the "chunks" array. Every chunk has id, length and kind; vendor, palette
// and output-size chunks add members of their own, while directory, truncated and unknown ones
// stop at the three.
void chunk_json(JsonWriter *json, const Fif1Chunk &chunk) {
    json_begin_object(json);
    json_member_uint(json, "id", chunk.id);
    json_member_uint(json, "length", chunk.length);
    json_member_text(json, "kind", chunk_kind(chunk.shown));
    if (chunk.shown == kChunkVendor) {
        json_member_uint(json, "value", chunk.value);
    } else if (chunk.shown == kChunkPalette) {
        json_member_uint(json, "entries", chunk.paletteEntries);
        json_key(json, "componentBits");
        json_begin_array(json);
        // One number per component, in stored order, so a reader can match them by position.
        for (uint32_t bits : chunk.componentBits) json_uint(json, bits);
        json_end_array(json);
    } else if (chunk.shown == kChunkOutputSize) {
        json_member_size(json, "outputSize", chunk.outputWidth, chunk.outputHeight);
    }
    json_end_object(json);
}

}  // namespace

// Writes into the object the caller has open and returns the picture size stated by the header,
// which the document falls back on when decoding fails.
StatedSize progressive_file_json(JsonWriter *json, const uint8_t *data, uint64_t size) {
    const Fif1ReportFields f = read_fif1_report_fields(data, size);
    json_member_text(json, "format", kFif1FormatText);
    // All three keys are written as null when the header is incomplete. The chunk walk is skipped
    // too, since it works from the header fields.
    if (!f.complete) {
        json_member_null(json, "header");
        json_member_null(json, "tiles");
        json_member_null(json, "chunks");
        return StatedSize{0, 0};
    }
    json_key(json, "header");
    json_begin_object(json);
    json_key(json, "signature");
    json_bytes(json, data, 4);
    // Given as hex rather than text because these two bytes, right after the four of the
    // signature, need not be printable.
    json_member_hex(json, "containerMarker", data + 4, 2);
    json_member_uint(json, "width", f.width);
    json_member_uint(json, "height", f.height);
    json_member_uint(json, "headerSize", f.headerSize);
    json_member_uint(json, "declaredFileSize", f.declaredFileSize);
    json_member_uint(json, "sourceComponents", f.source);
    // The raw number stands beside its wording, here and for the output representation, so the
    // stored code can be read whatever the text says.
    json_member_text(json, "sourceComponentsText", fif1_source_text(f.source));
    json_member_uint(json, "outputRepresentation", f.output);
    json_member_text(json, "outputRepresentationText", fif1_output_text(f.output));
    json_member_uint(json, "scale", f.scale);
    json_member_size(json, "codedCanvas", f.canvasWidth, f.canvasHeight);
    json_member_uint(json, "lumaDomainStep", f.lumaDomainStep);
    json_member_uint(json, "chromaDomainStep", f.chromaDomainStep);
    json_member_uint(json, "rangeExponent", f.rangeExponent);
    json_member_uint(json, "rangeSize", f.rangeSize);
    json_member_uint(json, "levels", f.levels);
    json_member_size(json, "tileSize", f.tileWidth, f.tileHeight);
    json_member_uint(json, "primaryTransformLimit", f.primaryLimit);
    json_member_uint(json, "aggregateTransformLimit", f.aggregateLimit);
    json_member_uint(json, "codec", f.codec);
    json_member_uint(json, "chunkCount", f.chunkCount);
    json_member_uint(json, "quality", f.quality);
    json_end_object(json);

    // The key is written before the choice, and either branch must then write exactly one value,
    // an object or null, to keep the JSON well formed.
    json_key(json, "tiles");
    if (f.hasTileGrid) {
        json_begin_object(json);
        json_member_uint(json, "across", f.tilesAcross);
        json_member_uint(json, "down", f.tilesDown);
        json_member_uint(json, "count", f.tileCount);
        json_end_object(json);
    } else {
        json_null(json);
    }

    json_key(json, "chunks");
    json_begin_array(json);
    // The cursor holds the position of the walk between calls, and `chunk` is reused for each
    // step, so chunk_json must be done with it before the next call. If the first call finds
    // nothing, the result is an empty array, which differs from the null of an incomplete header.
    Fif1ChunkCursor cursor = fif1_chunks(&f);
    Fif1Chunk chunk;
    while (next_fif1_chunk(&f, &cursor, &chunk)) chunk_json(json, chunk);
    json_end_array(json);
    // The stated size is returned even when "tiles" is null, as the tile grid has no bearing on
    // it.
    return StatedSize{f.width, f.height};
}
