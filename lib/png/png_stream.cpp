// The PNG file image: signature, IHDR (8-bit RGB, not interlaced), the zlib
// stream of the filtered rows in IDAT pieces of at most 1 MiB, and IEND.
// Rows are filtered one at a time straight into the compressor's window, and
// the compressor writes into the PNG stream itself, so at most the picture,
// one row's filters, the compressor's tables and the PNG stream are held at
// once.
#include "png/png_stream.h"

#include <cstring>

#include "heap.h"
#include "ifsdecode.h"
#include "png/checksums.h"
#include "png/deflate.h"
#include "png/png_filter.h"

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

int png_encode_rgb(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out) {
    if (width <= 0 || height <= 0 || !rgb) return IFSDECODE_ERR_MEMORY;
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

    // Each row goes to the compressor as soon as it is filtered, and the zlib
    // stream goes straight into `out`, behind room for the first IDAT
    // chunk's length and type; the pieces are then moved apart to make room
    // for the framing of the others.
    const uint8_t room[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    buffer_append_bytes(out, room, sizeof room);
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
    // From the last piece to the first, so no piece is overwritten before it moves.
    const uint64_t stride = kPngIdatPiece + kChunkOverhead;
    for (uint64_t k = pieces; k-- > 0;) {
        uint64_t size = k + 1 < pieces ? kPngIdatPiece : zlibLength - k * kPngIdatPiece;
        uint8_t *data = out->data + first + k * stride;
        memmove(data, out->data + first + k * kPngIdatPiece, static_cast<size_t>(size));
        put_u32be(data - 8, static_cast<uint32_t>(size));
        memcpy(data - 4, "IDAT", 4);
        put_u32be(data + size, ~crc32_update(0xFFFFFFFFu, data - 4, size + 4));
    }
    out->length = first - 8 + zlibLength + kChunkOverhead * pieces;
    png_append_chunk(out, "IEND", nullptr, 0);
    return out->failed ? IFSDECODE_ERR_MEMORY : 0;
}
