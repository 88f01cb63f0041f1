// Region stream decoding for both entropy profiles (see region_stream.h):
// the two passes over one region's records, the end rules of each profile
// and the completeness check.
#include "region/region_stream.h"

#include "engine/bit_reader.h"
#include "ifsdecode.h"
#include "region/range_decoder.h"
#include "region/region_transforms.h"
#include "status.h"

// Turns one region's stream into transform records: a luminance pass, then a chroma pass unless
// the region is gray, both writing to the same array. The entry point checks the region's size and
// picks the bit-coded or range-coded path by entropyProfile. Either path carries a single reader
// or decoder from the first pass into the second, so the passes must run in order, and then
// applies its own rule for leftover input. The closing check of the present marks relies on the
// array having been zeroed beforehand.
int32_t region_plane_rows(uint32_t chromaMode, int32_t height) {
    return chromaMode == kChromaGray ? height : height + height / 2;
}

// Chroma blocks are stored below the luminance blocks, so rowOffset of pass 1 equals blockRows of
// pass 0. A 64 x 48 region gives 16 x 12 luminance blocks at row 0 and 16 x 6 chroma blocks at row
// 12.
StreamGeometry region_pass_geometry(int32_t width, int32_t height, int pass) {
    StreamGeometry geometry = {};
    geometry.blockColumns = width / 4;
    geometry.gridColumns = (width + 1) / 2;
    geometry.domainStep = 2;
    if (pass == 0) {
        geometry.blockRows = height / 4;
        geometry.rowOffset = 0;
        geometry.gridRows = (height + 1) / 2;
    } else {
        geometry.blockRows = height / 8;
        geometry.rowOffset = height / 4;
        // The chroma grid spans luminance and chroma rows together: height 48 gives 24 + 12 = 36
        // grid rows, which at a step of 2 cover the 72 plane rows.
        geometry.gridRows = (height + 1) / 2 + (height / 2 + 1) / 2;
    }
    return geometry;
}

namespace {

// One bit-coded pass: 0, or -9 when its work arrays cannot be obtained and
// -7 for any other failure.
int read_bit_pass(BitReader *reader, const QuantParams *quant, const StreamGeometry *geometry, int allowTemplates,
                  TransformRecord *records, int32_t halfWidth, int32_t halfHeight, DecodeStats *stats, int pass) {
    int outOfMemory = 0;
    if (read_transform_stream(reader, quant, geometry, 1, 0, allowTemplates, records, halfWidth, halfHeight, stats,
                              pass, &outOfMemory))
        return 0;
    return outOfMemory ? IFSDECODE_ERR_MEMORY : IFSDECODE_ERR_DAMAGED;
}

int decode_bit_profile(const RegionLayout *layout, const QuantParams *quant, int32_t width, int32_t height,
                       const uint8_t *stream, uint64_t byteCount, TransformRecord *records, DecodeStats *stats) {
    const bool chroma = layout->chromaMode != kChromaGray;
    const int32_t halfWidth = width / 2;
    // Half of the whole plane, chroma rows included, and the same limit serves both passes: 72 / 2
    // = 36 for a color region of height 48.
    const int32_t halfHeight = region_plane_rows(layout->chromaMode, height) / 2;
    const int allowTemplates = layout->templateRefCount != 0;
    BitReader reader;
    bit_reader_init(&reader, stream, byteCount, byteCount * 8);

    StreamGeometry luma = region_pass_geometry(width, height, 0);
    int code = read_bit_pass(&reader, quant, &luma, allowTemplates, records, halfWidth, halfHeight, stats, 0);
    if (code != 0) return code;
    if (chroma) {
        // The chroma pass starts on a byte boundary; the skipped bits must be 0.
        if (!skip_zero_padding(&reader)) return IFSDECODE_ERR_DAMAGED;
        StreamGeometry chromaGeometry = region_pass_geometry(width, height, 1);
        code = read_bit_pass(&reader, quant, &chromaGeometry, allowTemplates, records, halfWidth, halfHeight, stats, 1);
        if (code != 0) return code;
    }
    // Fewer than 8 bits may be left, all of them 0.
    if (!skip_zero_padding(&reader) || bits_left(&reader) != 0) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

int decode_range_profile(const RegionLayout *layout, const QuantParams *quant, int32_t width, int32_t height,
                         const uint8_t *stream, uint64_t byteCount, TransformRecord *records, DecodeStats *stats) {
    if (layout->minorVersion == 3) return IFSDECODE_ERR_UNSUPPORTED;
    // The range-coded pass splits every index by the width of quantizer 0, whichever selector a
    // group has, so two different widths cannot be read.
    if (layout->quantizerCount == 2 && layout->quantizers[0].bits != layout->quantizers[1].bits) return IFSDECODE_ERR_UNSUPPORTED;
    if (byteCount < 3) return IFSDECODE_ERR_DAMAGED;
    const int32_t halfWidth = width / 2;
    const int32_t halfHeight = region_plane_rows(layout->chromaMode, height) / 2;
    RangeDecoder decoder;
    range_decoder_init(&decoder, stream, byteCount);
    const int passes = layout->chromaMode == kChromaGray ? 1 : 2;
    for (int pass = 0; pass < passes; ++pass) {
        StreamGeometry geometry = region_pass_geometry(width, height, pass);
        const int status =
            decode_region_transforms(&decoder, quant, &geometry, records, halfWidth, halfHeight, stats, pass);
        if (status != kStatusOk) return status_to_code(status);
    }
    // At most three bytes of the stream may be left unread.
    if (decoder.error || decoder.position > byteCount || decoder.position + 4 <= byteCount) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

}  // namespace

int decode_region_stream(const RegionLayout *layout, const QuantParams *quant, uint32_t regionIndex,
                         const uint8_t *stream, uint64_t byteCount, TransformRecord *records, DecodeStats *stats) {
    if (regionIndex >= layout->regionCount) return IFSDECODE_ERR_DAMAGED;
    const RegionRect &rect = layout->regions[regionIndex];
    const int32_t width = rect.width;
    const int32_t height = rect.height;
    // Multiples of 8 let the 4 x 4 blocks fill the half-height chroma rows as well; a height of 12
    // would leave 6 chroma rows, which is not a whole number of blocks.
    if (width <= 0 || height <= 0 || width % 8 != 0 || height % 8 != 0) return IFSDECODE_ERR_DAMAGED;

    int code = layout->entropyProfile == 1
                   ? decode_bit_profile(layout, quant, width, height, stream, byteCount, records, stats)
                   : decode_range_profile(layout, quant, width, height, stream, byteCount, records, stats);
    if (code != 0) return code;

    // Covers the blocks of both passes: 64 x 48 in color gives 16 * 18 = 288, that is 192
    // luminance and 96 chroma records.
    const uint64_t count =
        uint64_t(width / 4) * uint64_t(region_plane_rows(layout->chromaMode, height) / 4);
    for (uint64_t i = 0; i < count; ++i) {
        if (records[i].present != 1) return IFSDECODE_ERR_DAMAGED;
    }
    return 0;
}
