// Information document members of a fixed-profile file: "header" (every
// header field, or null when the 67 header bytes are not all there) and
// "grids" (null when width, height or domain step is 0).
#include "fixed/fixed_fields.h"
#include "info/variant_info.h"

// The fields are parsed once, up front, and the members go straight into the object the caller has
// open. The returned size is what the header states; write_info_document puts it under "width" and
// "height" only when decoding failed.
StatedSize fixed_profile_json(JsonWriter *json, const uint8_t *data, uint64_t size) {
    const FixedHeaderFields f = read_fixed_header_fields(data, size);
    json_member_text(json, "format", kFixedFormatText);
    // An incomplete header still writes both keys, as null, so a reader finds the same member
    // names for every fixed-profile file. The size is then 0 x 0, since no field can be relied on.
    if (!f.complete) {
        json_member_null(json, "header");
        json_member_null(json, "grids");
        return StatedSize{0, 0};
    }
    json_key(json, "header");
    json_begin_object(json);
    json_key(json, "signature");
    // The signature is four raw file bytes with no terminating zero, so it needs json_bytes and a
    // count; json_text would run strlen past them.
    json_bytes(json, data, 4);
    json_member_uint(json, "outerVersionMajor", f.outerMajor);
    json_member_uint(json, "outerVersionMinor", f.outerMinor);
    json_member_uint(json, "profileGenerationMajor", f.generationMajor);
    json_member_uint(json, "profileGenerationMinor", f.generationMinor);
    json_member_uint(json, "width", f.width);
    json_member_uint(json, "height", f.height);
    json_member_uint(json, "outputDepth", f.outputDepth);
    json_member_text(json, "colorModel", "YUV 4:2:0");
    json_member_uint(json, "selector", f.selector);
    json_member_uint(json, "headerLength", f.headerLength);
    json_member_uint(json, "payloadLength", f.payloadLength);
    json_member_uint(json, "expectedFileSize", f.expectedFileSize);
    json_member_uint(json, "auxiliaryLength", f.auxiliaryLength);
    json_member_uint(json, "streamVersionMajor", f.streamMajor);
    json_member_uint(json, "streamVersionMinor", f.streamMinor);
    json_member_uint(json, "depthConstant", f.depthConstant);
    json_member_uint(json, "canvasOriginX", f.originX);
    json_member_uint(json, "canvasOriginY", f.originY);
    json_member_size(json, "transformCanvas", f.canvasWidth, f.canvasHeight);
    json_member_uint(json, "extensionLength", f.extensionLength);
    json_member_uint(json, "regionSectionLength", f.regionLength);
    json_member_size(json, "rangeBlock", f.rangeWidth, f.rangeHeight);
    json_member_uint(json, "domainStep", f.domainStep);
    json_member_uint(json, "domainStepCompanion", f.companionFlag);
    json_member_uint(json, "symmetryBits", f.symmetryBits);
    json_member_uint(json, "quantizationBits", f.quantizationBits);
    json_member_uint(json, "quantizerStepCode", f.quantizerStepCode);
    json_member_uint(json, "quantizerStep", f.quantizerStep);
    // Written with the signed writer, unlike its neighbours: a negative origin passed to
    // json_member_uint would be widened to 64 bits, -1 becoming 18446744073709551615.
    json_member_int(json, "quantizerOrigin", f.quantizerOrigin);
    json_member_uint(json, "transformDefinitions", f.definitions);
    json_member_uint(json, "definitionType", f.definitionType);
    json_member_uint(json, "componentPrecision", f.precision);
    // A constant, not a header field: the same 6 is written for every file, as is the "colorModel"
    // text.
    json_member_uint(json, "contrastEighths", 6);
    json_end_object(json);

    // A complete header can still lack grids, so this is tested apart from f.complete: "header"
    // keeps its values and only "grids" becomes null.
    if (!f.hasGrids) {
        json_member_null(json, "grids");
    } else {
        json_key(json, "grids");
        json_begin_object(json);
        json_member_grid(json, "lumaRange", f.lumaRangeColumns, f.lumaRangeRows);
        json_member_grid(json, "chromaRange", f.chromaRangeColumns, f.chromaRangeRows);
        // Both domain grids take the same column count; only their row counts differ.
        json_member_grid(json, "lumaDomain", f.domain.columns, f.domain.lumaRows);
        json_member_grid(json, "chromaDomain", f.domain.columns, f.domain.chromaRows);
        json_end_object(json);
    }
    return StatedSize{f.width, f.height};
}
