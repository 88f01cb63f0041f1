// Fixed-profile decoding pipeline.
//
// Input: the whole file and its size, and a statistics block or null.
// Validates the header (dimensions, domain step, payload length, pixel limit,
// then the complete 67 bytes against the only header such a picture can
// have), reads the luminance and chroma transform passes, and runs attractor
// iteration, refinement, seam smoothing, deblocking and YUV 4:2:0 colour
// conversion (refinement, deblocking and colour conversion on several threads
// when asked, with the same bytes). Output: 0 and an RGB picture the caller frees, or -7 (damaged
// header or payload), -10 (more than 2^27 pixels) or -9 (out of memory). On
// failure no picture is returned and every buffer has been released.
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/bit_reader.h"
#include "engine/engine_scratch.h"
#include "engine/reconstruct.h"
#include "engine/transform.h"
#include "fields.h"
#include "fixed/fixed_header.h"
#include "fixed/fixed_decode.h"
#include "heap.h"
#include "ifsdecode.h"
#include "load.h"
#include "parallel/bands.h"
#include "parallel/release_aside.h"

namespace {

void put16(uint8_t *header, uint32_t offset, uint32_t value) {
    header[offset] = uint8_t(value);
    header[offset + 1] = uint8_t(value >> 8);
}

void put32(uint8_t *header, uint32_t offset, uint32_t value) {
    put16(header, offset, value & 0xFFFF);
    put16(header, offset + 2, value >> 16);
}

// The one header a decodable file of this geometry can carry.
void build_expected_header(const FixedGeometry &g, uint8_t *header) {
    memset(header, 0, kFixedHeaderLength);
    const uint8_t lead[8] = {'F', 'T', 'C', 0, 1, 1, 2, 1};
    memcpy(header, lead, sizeof lead);
    put16(header, kFhWidth, g.width);
    put16(header, kFhHeight, g.height);
    put16(header, kFhOutputDepth, 24);
    put16(header, kFhSelector, 1);
    put32(header, kFhHeaderLength, kFixedHeaderLength);
    put32(header, kFhPayloadLength, g.payloadLength);
    header[kFhStreamVersionMajor] = 1;
    header[kFhStreamVersionMinor] = 1;
    put16(header, kFhDepthConstant, 16);
    put16(header, kFhCanvasWidth, g.width);
    put16(header, kFhCanvasHeight, g.height);
    put16(header, kFhRangeWidth, 4);
    put16(header, kFhRangeHeight, 4);
    put16(header, kFhDomainStep, g.step);
    header[kFhSymmetryBits] = 3;
    header[kFhQuantBits] = 7;
    header[kFhQuantStepCode] = 4;
    put16(header, kFhDefinitions, 1);
    put16(header, kFhDefinitionType, 6);
    put16(header, kFhPrecision, 8);
    header[kFhCompanionFlag] = g.step == 8 ? 1 : 0;
}

}  // namespace

int fixed_check_header(const uint8_t *data, uint64_t size, FixedGeometry *g, uint64_t maxPixels) {
    if (size < kFixedHeaderLength) return IFSDECODE_ERR_DAMAGED;
    FieldReader in = field_reader(data, size);
    g->width = in.u16(kFhWidth);
    g->height = in.u16(kFhHeight);
    g->step = in.u16(kFhDomainStep);
    g->payloadLength = in.u32(kFhPayloadLength);
    if (!in.ok) return IFSDECODE_ERR_DAMAGED;
    if (g->width == 0 || g->height == 0 || g->width % 8 != 0 || g->height % 8 != 0) return IFSDECODE_ERR_DAMAGED;
    if (g->step != 2 && g->step != 8) return IFSDECODE_ERR_DAMAGED;
    // 64-bit sum: a payload length near 2^32 must not wrap onto a small file size.
    if (g->payloadLength == 0 || size != uint64_t(g->payloadLength) + kFixedHeaderLength) return IFSDECODE_ERR_DAMAGED;
    if (uint64_t(g->width) * g->height > maxPixels) return IFSDECODE_ERR_TOO_LARGE;
    uint8_t expected[kFixedHeaderLength];
    build_expected_header(*g, expected);
    if (memcmp(expected, data, kFixedHeaderLength) != 0) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

// Entry k is 2048 + round(max(512 k - 32768, -24576) / 12); no exact halves occur.
void fixed_quantizer_table(int16_t *table) {
    for (int k = 0; k < 128; ++k) {
        int x = 512 * k - 32768;
        if (x < -24576) x = -24576;
        int rounded = x >= 0 ? (x + 6) / 12 : -((-x + 6) / 12);
        table[k] = int16_t(2048 + rounded);
    }
}

namespace {

// A pass whose work arrays cannot be obtained is out of memory, any other
// failure is damage.
int read_pass(BitReader *reader, const QuantParams *quant, const StreamGeometry *geometry, TransformRecord *records,
              int32_t halfWidth, int32_t halfHeight, DecodeStats *stats, int pass, uint32_t threads) {
    int outOfMemory = 0;
    if (read_transform_stream(reader, quant, geometry, 0, 1, 0, records, halfWidth, halfHeight, stats, pass,
                              &outOfMemory, threads))
        return 0;
    return outOfMemory ? IFSDECODE_ERR_MEMORY : IFSDECODE_ERR_DAMAGED;
}

// Bytes per band at least when the records are cleared on threads.
constexpr uint64_t kLeastClearBand = uint64_t(1) << 20;

void clear_band(void *context, uint64_t begin, uint64_t end) {
    memset(static_cast<uint8_t *>(context) + begin, 0, size_t(end - begin));
}

}  // namespace

int fixed_read_payload(const uint8_t *data, const FixedGeometry &g, const int16_t *table, TransformRecord *records,
                       DecodeStats *stats, uint32_t threads) {
    QuantParams quant = {};
    quant.indexMode = 0;
    quant.selectorMode = 1;
    quant.indexBits[0] = 7;
    quant.contrastBySelector[0] = 6;
    quant.tables[0] = table;
    quant.tables[1] = table;

    const int32_t W = int32_t(g.width), H = int32_t(g.height);
    BitReader reader;
    bit_reader_init(&reader, data + kFixedHeaderLength, g.payloadLength, uint64_t(g.payloadLength) * 8);

    const FixedDomainGrids grids = fixed_domain_grids(g.width, g.height, g.step);
    StreamGeometry luma = {};
    luma.blockColumns = W / 4;
    luma.blockRows = H / 4;
    luma.rowOffset = 0;
    luma.gridColumns = int32_t(grids.columns);
    luma.gridRows = int32_t(grids.lumaRows);
    luma.domainStep = int32_t(g.step);
    int code = read_pass(&reader, &quant, &luma, records, W / 2, 3 * H / 4, stats, 0, threads);
    if (code != 0) return code;
    if (!skip_zero_padding(&reader)) return IFSDECODE_ERR_DAMAGED;

    StreamGeometry chroma = luma;
    chroma.blockRows = H / 8;
    chroma.rowOffset = H / 4;
    chroma.gridRows = int32_t(grids.chromaRows);
    code = read_pass(&reader, &quant, &chroma, records, W / 2, 3 * H / 4, stats, 1, threads);
    if (code != 0) return code;

    // At most the padding of the last byte may remain, and it must be zero.
    if (!skip_zero_padding(&reader) || bits_left(&reader) != 0) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

int decode_fixed_profile_plane(const uint8_t *data, uint64_t size, DecodeStats *stats, PlanePicture *picture,
                               uint64_t maxPixels, uint32_t threads) {
    *picture = PlanePicture{};

    FixedGeometry g;
    int code = fixed_check_header(data, size, &g, maxPixels);
    if (code != 0) return code;

    const int32_t W = int32_t(g.width);
    const int32_t H = int32_t(g.height);
    const int32_t planeRows = 3 * H / 2;

    int16_t table[128];
    fixed_quantizer_table(table);

    // On threads the stages' large blocks are released on a thread of their
    // own while later stages compute (joined before this returns).
    AsideRelease aside;
    AsideRelease *const keep = threads > 1 ? &aside : nullptr;
    const size_t recordCount = size_t(W / 4) * size_t(3 * H / 8);
    // On threads the records are cleared by bands on all of them, so that
    // their fresh pages (31 MB at 4096 x 4096) are not faulted in one by one
    // by the stream read on one thread.
    HeapArray<TransformRecord> records =
        threads > 1 ? heap_array<TransformRecord>(recordCount) : heap_array_zeroed<TransformRecord>(recordCount);
    HeapArray<uint8_t> plane = heap_array_zeroed<uint8_t>(uint64_t(W) * uint64_t(planeRows));
    if (!records || !plane) return IFSDECODE_ERR_MEMORY;
    if (threads > 1)
        run_bands(recordCount * sizeof(TransformRecord), threads, 4096, kLeastClearBand, clear_band, records.get());

    code = fixed_read_payload(data, g, table, records.get(), stats, threads);
    if (code != 0) return code;

    // On one thread the attractor's working arrays and refinement's work
    // plane share one block, so refinement works in pages already touched.
    EngineScratch scratch;
    engine_scratch_plan(&scratch, W, planeRows);
    if (!iterate_attractor(records.get(), W, planeRows, nullptr, plane.get(), stats, threads, keep, &scratch))
        return IFSDECODE_ERR_MEMORY;
    if (!refine_full_resolution(records.get(), W, planeRows, plane.get(), threads, keep, &scratch))
        return IFSDECODE_ERR_MEMORY;
    scratch.block = HeapArray<uint8_t>();
    if (!smooth_group_seams(records.get(), W, planeRows, H / 4, 1, plane.get(), threads, keep))
        return IFSDECODE_ERR_MEMORY;
    if (keep) release_aside(keep, &records);
    deblock_plane(W, H, 1, 1, plane.get(), threads);

    *picture = PlanePicture{std::move(plane), W, H, kColourYuv, W, H};
    return 0;
}

int decode_fixed_profile(const uint8_t *data, uint64_t size, DecodeStats *stats, RgbImage *image, uint64_t maxPixels,
                         uint32_t threads) {
    *image = RgbImage{};
    PlanePicture picture;
    const int code = decode_fixed_profile_plane(data, size, stats, &picture, maxPixels, threads);
    return code != 0 ? code : plane_picture_to_rgb(&picture, image, threads);
}
