// The PNG file image: signature, IHDR (8-bit RGB, not interlaced), the zlib
// stream of the filtered rows in IDAT pieces of at most 1 MiB, and IEND.
// Rows are filtered one at a time straight into the compressor's window, and
// the compressor writes into the PNG stream itself, so at most the picture,
// one row's filters, the compressor's tables and the PNG stream are held at
// once. On several threads the rows are filtered into one block in bands,
// the block is compressed in segments, and the chunks' CRCs are taken side
// by side; the bytes are the same.
#include "png/png_stream.h"

#include <cstring>

#include "heap.h"
#include "ifsdecode.h"
#include "png/checksums.h"
#include "png/deflate.h"
#include "png/png_filter.h"
#include "parallel/unit_pool.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t kChunkOverhead = 12;

void put_u32be(uint8_t *target, uint32_t value) {
    target[0] = static_cast<uint8_t>(value >> 24);
    target[1] = static_cast<uint8_t>(value >> 16);
    target[2] = static_cast<uint8_t>(value >> 8);
    target[3] = static_cast<uint8_t>(value);
}

}  // namespace

void png_append_chunk(GrowBuffer *stream, const char type[4], const uint8_t *data, uint32_t length) {
    uint8_t prefix[8];
    put_u32be(prefix, length);
    for (int i = 0; i < 4; ++i) prefix[4 + i] = static_cast<uint8_t>(type[i]);
    uint32_t crc = crc32_update(0xFFFFFFFFu, prefix + 4, 4);
    crc = ~crc32_update(crc, data, length);
    uint8_t suffix[4];
    put_u32be(suffix, crc);
    buffer_append_bytes(stream, prefix, 8);
    buffer_append_bytes(stream, data, length);
    buffer_append_bytes(stream, suffix, 4);
}

namespace {

// Appends the signature and IHDR, then room for the first IDAT chunk's
// length and type; the zlib stream goes after it.
void append_head(int32_t width, int32_t height, GrowBuffer *out) {
    buffer_append_bytes(out, kSignature, sizeof kSignature);
    uint8_t header[13];
    put_u32be(header, static_cast<uint32_t>(width));
    put_u32be(header + 4, static_cast<uint32_t>(height));
    header[8] = 8;   // bits per sample
    header[9] = 2;   // colour type RGB
    header[10] = 0;  // compression method
    header[11] = 0;  // filter method
    header[12] = 0;  // no interlace
    png_append_chunk(out, "IHDR", header, sizeof header);
    const uint8_t room[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    buffer_append_bytes(out, room, sizeof room);
}

struct IdatCrcs {
    uint8_t *firstData;  // the data of the first IDAT chunk
    uint64_t zlibLength;
    uint64_t pieces;
};

constexpr uint64_t kIdatStride = kPngIdatPiece + kChunkOverhead;

uint64_t piece_size(const IdatCrcs &idat, uint64_t k) {
    return k + 1 < idat.pieces ? kPngIdatPiece : idat.zlibLength - k * kPngIdatPiece;
}

int idat_crc_unit(void *context, uint32_t, uint64_t k) {
    const IdatCrcs *idat = static_cast<const IdatCrcs *>(context);
    const uint64_t size = piece_size(*idat, k);
    uint8_t *data = idat->firstData + k * kIdatStride;
    put_u32be(data + size, ~crc32_update(0xFFFFFFFFu, data - 4, size + 4));
    return 0;
}

// Cuts the zlib stream that starts at `first` into IDAT chunks and appends
// IEND. With threads above 1 the chunks' CRCs are taken side by side.
int frame_idat(GrowBuffer *out, uint64_t first, uint32_t threads) {
    const uint64_t zlibLength = out->length - first;
    const uint64_t pieces = (zlibLength + kPngIdatPiece - 1) / kPngIdatPiece;
    // The framing still missing: the CRC of each piece, the length and type
    // of every piece after the first, and IEND. Grown to the exact size, as
    // the stream may already hold twice what it needs.
    const uint64_t framing = kChunkOverhead * pieces - 8 + kChunkOverhead;
    if (out->capacity - out->length < framing) {
        void *grown = heap_resize_block(out->data, out->length + framing, 1);
        if (!grown) {
            out->failed = 1;
            return IFSDECODE_ERR_MEMORY;
        }
        out->data = static_cast<uint8_t *>(grown);
        out->capacity = out->length + framing;
    }
    IdatCrcs idat = {out->data + first, zlibLength, pieces};
    // From the last piece to the first, so no piece is overwritten before it moves.
    for (uint64_t k = pieces; k-- > 0;) {
        uint64_t size = piece_size(idat, k);
        uint8_t *data = out->data + first + k * kIdatStride;
        memmove(data, out->data + first + k * kPngIdatPiece, static_cast<size_t>(size));
        put_u32be(data - 8, static_cast<uint32_t>(size));
        memcpy(data - 4, "IDAT", 4);
        if (threads <= 1) idat_crc_unit(&idat, 0, k);
    }
    uint64_t failedPiece = 0;
    if (threads > 1) run_units(pieces, threads, idat_crc_unit, &idat, &failedPiece);
    out->length = first - 8 + zlibLength + kChunkOverhead * pieces;
    png_append_chunk(out, "IEND", nullptr, 0);
    return out->failed ? IFSDECODE_ERR_MEMORY : 0;
}

}  // namespace

int png_encode_rgb(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out) {
    if (width <= 0 || height <= 0 || !rgb) return IFSDECODE_ERR_MEMORY;
    // Each row goes to the compressor as soon as it is filtered, and the zlib
    // stream goes straight into `out`, behind room for the first IDAT
    // chunk's length and type; the pieces are then moved apart to make room
    // for the framing of the others.
    append_head(width, height, out);
    const uint64_t first = out->length;  // where the zlib stream starts
    {
        const uint64_t rowBytes = 3 * static_cast<uint64_t>(width);
        PngRowFilter filter;
        DeflateStream deflate = {};
        int code = png_row_filter_begin(&filter, width, cpu_best_path());
        if (code == 0) code = deflate_begin(&deflate, out, cpu_best_path());
        for (int32_t y = 0; code == 0 && y < height; ++y) {
            const uint8_t *raw = rgb + static_cast<uint64_t>(y) * rowBytes;
            uint8_t type = 0;
            const uint8_t *chosen = png_filter_row(&filter, raw, y > 0 ? raw - rowBytes : nullptr, &type);
            code = deflate_write(&deflate, &type, 1);
            if (code == 0) code = deflate_write(&deflate, chosen, rowBytes);
        }
        if (code == 0) code = deflate_finish(&deflate);
        deflate_release(&deflate);
        if (code != 0 || out->failed) return IFSDECODE_ERR_MEMORY;
    }
    return frame_idat(out, first, 1);
}

int png_encode_rgb_threads(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out, uint32_t threads) {
    if (threads <= 1) return png_encode_rgb(width, height, rgb, out);
    if (width <= 0 || height <= 0 || !rgb) return IFSDECODE_ERR_MEMORY;
    append_head(width, height, out);
    const uint64_t first = out->length;
    {
        HeapArray<uint8_t> filtered;
        uint64_t filteredLength = 0;
        int code = png_filter_rows_threads(width, height, rgb, &filtered, &filteredLength, cpu_best_path(), threads);
        if (code == 0) code = zlib_compress_threads_taking(&filtered, filteredLength, out, cpu_best_path(), threads);
        if (code != 0 || out->failed) return IFSDECODE_ERR_MEMORY;
    }
    return frame_idat(out, first, threads);
}
