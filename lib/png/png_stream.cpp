// The PNG file image: signature, IHDR (8-bit RGB, not interlaced), the zlib
// stream of the filtered rows in IDAT pieces of at most 1 MiB, and IEND.
// Rows are filtered one at a time straight into the compressor's window: an
// RGB picture's rows as they lie, a plane's rows converted one at a time into
// two row buffers (the filter needs the row above). The compressor writes
// into blocks of kZlibPieceBytes that are handed over as they fill, never
// grown by copying; the framed stream is then put together from them in one
// block of its exact size, or, for a file, left in them with its framing
// in a small block of its own and written from there. So at most the
// picture (or plane), the compressor's tables and the zlib stream with one
// block's room are held while compressing. On several threads the
// compressor's segments each filter the rows they read (a plane's rows
// converted a few at a time on the same thread), so the filtered rows are
// never held whole, and the zlib stream is written straight into its IDAT
// chunks, each chunk framed and its CRC taken by the thread that wrote it;
// the bytes are the same.
#include "png/png_stream.h"

#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "engine/yuv_plane.h"
#include "heap.h"
#include "ifsdecode.h"
#include "png/checksums.h"
#include "png/deflate.h"
#include "png/deflate_segment.h"
#include "png/png_filter.h"
#include "parallel/release_aside.h"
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

// Appends the signature and IHDR.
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
}

// How many IDAT chunks a zlib stream of `zlibLength` bytes takes, and the
// size of chunk k of them: all full but the last.
uint64_t idat_chunk_count(uint64_t zlibLength) { return (zlibLength + kPngIdatPiece - 1) / kPngIdatPiece; }

uint64_t idat_chunk_size(uint64_t zlibLength, uint64_t chunks, uint64_t k) {
    return k + 1 < chunks ? kPngIdatPiece : zlibLength - k * kPngIdatPiece;
}

// Where the rows come from: an RGB picture, or a plane converted row by row.
struct PngRowSource {
    const uint8_t *rgb;
    const PlanePicture *picture;
    bool giveBackRows;  // the plane's converted rows go back to the system
};

// A plane's rows already converted go back to the system, when the caller
// asks, as the writer passes them, every kPlaneReleaseRows rows. Only whole
// pages inside the rows are given back (their contents are not read again;
// the block itself is freed as before), and a refusal changes nothing.
constexpr int32_t kPlaneReleaseRows = 64;

void release_plane_rows(const PlanePicture *picture, int32_t firstRow, int32_t endRow) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || firstRow >= endRow) return;
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t start = reinterpret_cast<uintptr_t>(picture->plane.get());
    const uintptr_t from = (start + static_cast<uintptr_t>(firstRow) * picture->stride + page - 1) & ~(page - 1);
    const uintptr_t to = (start + static_cast<uintptr_t>(endRow) * picture->stride) & ~(page - 1);
    if (from < to) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
#else
    (void)picture;
    (void)firstRow;
    (void)endRow;
#endif
}

// The size of the blocks the zlib stream is written into: a quarter of an
// IDAT chunk, so the room held beyond the stream is small next to a picture.
constexpr uint64_t kZlibPieceBytes = kPngIdatPiece / 4;

// Compresses the filtered rows of the source into `zlib` (which hands its
// full blocks to its piece list). Returns 0 or IFSDECODE_ERR_MEMORY.
int compress_rows(int32_t width, int32_t height, const PngRowSource &source, GrowBuffer *zlib) {
    const uint64_t rowBytes = 3 * static_cast<uint64_t>(width);
    const CpuPath path = cpu_best_path();
    PngRowFilter filter;
    DeflateStream deflate = {};
    HeapArray<uint8_t> rows;  // plane sources: the row and the row above, converted
    int code = png_row_filter_begin(&filter, width, path);
    if (code == 0 && source.picture) {
        rows = heap_array<uint8_t>(2 * rowBytes);
        if (!rows) code = IFSDECODE_ERR_MEMORY;
    }
    if (code == 0) code = deflate_begin(&deflate, zlib, path);
    const uint8_t *up = nullptr;
    for (int32_t y = 0; code == 0 && y < height; ++y) {
        const uint8_t *raw;
        if (source.picture) {
            uint8_t *row = rows.get() + (y & 1) * rowBytes;
            convert_yuv420_rows(source.picture, y, y + 1, row, path);
            raw = row;
            // Later rows read luma rows from y + 1 on and chroma rows from
            // (y + 1) / 2 - 1 on. Each release reaches back over the last
            // one, so that no page at its edge is left.
            if (source.giveBackRows && y % kPlaneReleaseRows == kPlaneReleaseRows - 1) {
                const PlanePicture *picture = source.picture;
                const int32_t from = y + 1 >= 2 * kPlaneReleaseRows ? y + 1 - 2 * kPlaneReleaseRows : 0;
                release_plane_rows(picture, from, y);
                if (picture->colourMode != kColourGray && y / 2 > 1)
                    release_plane_rows(picture, picture->lumaRows + (from / 2 > 1 ? from / 2 - 1 : 0),
                                       picture->lumaRows + y / 2 - 1);
            }
        } else {
            raw = source.rgb + static_cast<uint64_t>(y) * rowBytes;
        }
        uint8_t type = 0;
        const uint8_t *chosen = png_filter_row(&filter, raw, up, &type);
        code = deflate_write(&deflate, &type, 1);
        if (code == 0) code = deflate_write(&deflate, chosen, rowBytes);
        up = raw;
    }
    if (code == 0) code = deflate_finish(&deflate);
    deflate_release(&deflate);
    return code != 0 || zlib->failed ? IFSDECODE_ERR_MEMORY : 0;
}

// The framing that follows the head of a PNG file image whose zlib stream
// takes `chunks` IDAT chunks: each chunk's length and type, its CRC, and IEND.
uint64_t idat_framing_bytes(uint64_t chunks) { return kChunkOverhead * (chunks + 1); }

// The most spans the stream of `blocks` blocks in `chunks` chunks takes: a
// framing span before every chunk and after the last, and each block once,
// plus once more for each chunk boundary that falls inside it.
uint64_t idat_span_room(uint64_t blocks, uint64_t chunks) { return blocks + 2 * chunks; }

// Lays out the IDAT chunks of the zlib stream held in `pieces` and then
// `last` (`zlibLength` bytes in all), and IEND: their framing goes into
// `framing` after the `headBytes` already there (idat_framing_bytes of room
// beyond them), and the file's spans from the start of `framing` on into
// `spans` (idat_span_room entries). The CRCs are taken over the blocks in
// place. Returns the number of spans.
uint64_t lay_out_idat(const BufferPieces *pieces, const GrowBuffer *last, uint64_t zlibLength, uint8_t *framing,
                      uint64_t headBytes, PngSpan *spans) {
    const uint64_t chunks = idat_chunk_count(zlibLength);
    uint64_t spanCount = 0;
    uint64_t block = 0;   // the block the next data byte lies in; pieces->count: `last`
    uint64_t offset = 0;  // bytes of it already laid out
    const uint8_t *spanStart = framing;  // the framing span not yet closed
    uint8_t *cursor = framing + headBytes;
    for (uint64_t k = 0; k < chunks; ++k) {
        uint64_t size = idat_chunk_size(zlibLength, chunks, k);
        put_u32be(cursor, static_cast<uint32_t>(size));
        memcpy(cursor + 4, "IDAT", 4);
        uint32_t crc = crc32_update(0xFFFFFFFFu, cursor + 4, 4);
        cursor += 8;
        spans[spanCount++] = PngSpan{spanStart, static_cast<uint64_t>(cursor - spanStart)};
        while (size > 0) {
            const bool inLast = block == pieces->count;
            const uint8_t *data = inLast ? last->data : pieces->list[block].data;
            const uint64_t length = inLast ? last->length : pieces->list[block].length;
            const uint64_t take = length - offset < size ? length - offset : size;
            if (take > 0) {
                spans[spanCount++] = PngSpan{data + offset, take};
                crc = crc32_update(crc, data + offset, take);
            }
            size -= take;
            offset += take;
            if (offset == length && !inLast) {
                ++block;
                offset = 0;
            }
        }
        put_u32be(cursor, ~crc);
        spanStart = cursor;
        cursor += 4;
    }
    // IEND: no data, and the CRC of its type alone.
    put_u32be(cursor, 0);
    memcpy(cursor + 4, "IEND", 4);
    put_u32be(cursor + 8, ~crc32_update(0xFFFFFFFFu, cursor + 4, 4));
    cursor += kChunkOverhead;
    spans[spanCount++] = PngSpan{spanStart, static_cast<uint64_t>(cursor - spanStart)};
    return spanCount;
}

uint64_t zlib_stream_length(const BufferPieces *pieces, const GrowBuffer *last) {
    uint64_t length = last->length;
    for (uint64_t i = 0; i < pieces->count; ++i) length += pieces->list[i].length;
    return length;
}

// Appends the zlib stream of `pieces` and `zlib` to `out` as IDAT chunks and
// then IEND, growing `out` once to its exact size and one byte more, so that
// the result record can close the stream with a NUL without moving it. Each
// block is released once it has been copied. 0 or IFSDECODE_ERR_MEMORY.
int append_idat_pieces(GrowBuffer *out, BufferPieces *pieces, const GrowBuffer *zlib) {
    const uint64_t zlibLength = zlib_stream_length(pieces, zlib);
    const uint64_t chunks = idat_chunk_count(zlibLength);
    HeapArray<uint8_t> framing = heap_array<uint8_t>(idat_framing_bytes(chunks));
    HeapArray<PngSpan> spans = heap_array<PngSpan>(idat_span_room(pieces->count + 1, chunks));
    if (!framing || !spans || !buffer_reserve_exact(out, zlibLength + idat_framing_bytes(chunks) + 1)) {
        out->failed = 1;
        return IFSDECODE_ERR_MEMORY;
    }
    const uint64_t spanCount = lay_out_idat(pieces, zlib, zlibLength, framing.get(), 0, spans.get());
    uint64_t block = 0;
    for (uint64_t i = 0; i < spanCount; ++i) {
        memcpy(out->data + out->length, spans[i].data, static_cast<size_t>(spans[i].length));
        out->length += spans[i].length;
        // A piece whose last byte has been copied is not read again.
        const BufferPiece *piece = block < pieces->count ? &pieces->list[block] : nullptr;
        if (piece && spans[i].data + spans[i].length == piece->data + piece->length) {
            HeapArray<uint8_t> released(pieces->list[block].data);
            pieces->list[block].data = nullptr;
            ++block;
        }
    }
    return 0;
}

// The zlib stream of the source's rows, in `pieces` and then `zlib`. A plane
// source's plane is released once its last row has been compressed (and on
// failure).
int compress_to_pieces(int32_t width, int32_t height, const PngRowSource &source, PlanePicture *taken,
                       BufferPieces *pieces, GrowBuffer *zlib) {
    *pieces = BufferPieces{nullptr, 0, 0, kZlibPieceBytes};
    *zlib = GrowBuffer{};
    zlib->pieces = pieces;
    int code = compress_rows(width, height, source, zlib);
    if (taken) *taken = PlanePicture{};
    return code;
}

// The whole PNG file image of the source's rows, appended to `out`. A plane
// source's plane is released once its last row has been compressed.
int encode_rows(int32_t width, int32_t height, const PngRowSource &source, PlanePicture *taken, GrowBuffer *out) {
    append_head(width, height, out);
    if (out->failed) {
        if (taken) *taken = PlanePicture{};
        return IFSDECODE_ERR_MEMORY;
    }
    BufferPieces pieces;
    GrowBuffer zlib;
    int code = compress_to_pieces(width, height, source, taken, &pieces, &zlib);
    if (code == 0) code = append_idat_pieces(out, &pieces, &zlib);
    buffer_release(&zlib);
    buffer_pieces_release(&pieces);
    if (code != 0) out->failed = 1;
    return code;
}

}  // namespace

int png_encode_rgb(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out) {
    if (width <= 0 || height <= 0 || !rgb) return IFSDECODE_ERR_MEMORY;
    return encode_rows(width, height, PngRowSource{rgb, nullptr, false}, nullptr, out);
}

namespace {

// False (and the plane released) for a picture without pixels.
bool plane_usable(PlanePicture *picture) {
    if (picture->width > 0 && picture->height > 0 && picture->plane) return true;
    *picture = PlanePicture{};
    return false;
}

}  // namespace

int png_encode_plane_taking(PlanePicture *picture, GrowBuffer *out, bool giveBackRows) {
    if (!plane_usable(picture)) return IFSDECODE_ERR_MEMORY;
    return encode_rows(picture->width, picture->height, PngRowSource{nullptr, picture, giveBackRows}, picture, out);
}

PngPieces::~PngPieces() { png_pieces_release(this); }

void png_pieces_release(PngPieces *pieces) {
    buffer_release(&pieces->framing);
    pieces->spans = HeapArray<PngSpan>();
    pieces->spanCount = 0;
    pieces->length = 0;
    buffer_release(&pieces->zlibLast);
    buffer_pieces_release(&pieces->zlibPieces);
}

int png_encode_plane_pieces_taking(PlanePicture *picture, PngPieces *out, bool giveBackRows) {
    png_pieces_release(out);
    if (!plane_usable(picture)) return IFSDECODE_ERR_MEMORY;
    append_head(picture->width, picture->height, &out->framing);
    int code = out->framing.failed ? IFSDECODE_ERR_MEMORY : 0;
    if (code == 0)
        code = compress_to_pieces(picture->width, picture->height, PngRowSource{nullptr, picture, giveBackRows},
                                  picture, &out->zlibPieces, &out->zlibLast);
    *picture = PlanePicture{};
    if (code == 0) {
        const uint64_t zlibLength = zlib_stream_length(&out->zlibPieces, &out->zlibLast);
        const uint64_t chunks = idat_chunk_count(zlibLength);
        out->spans = heap_array<PngSpan>(idat_span_room(out->zlibPieces.count + 1, chunks));
        if (!out->spans || !buffer_reserve_exact(&out->framing, idat_framing_bytes(chunks))) {
            code = IFSDECODE_ERR_MEMORY;
        } else {
            const uint64_t headBytes = out->framing.length;
            out->framing.length += idat_framing_bytes(chunks);
            out->spanCount = lay_out_idat(&out->zlibPieces, &out->zlibLast, zlibLength, out->framing.data,
                                          headBytes, out->spans.get());
            out->length = out->framing.length + zlibLength;
        }
    }
    if (code != 0) png_pieces_release(out);
    return code;
}

namespace {

// The threaded writer's source of filtered rows, and the plane it reads,
// released once the compressor has read its last row.
struct ThreadedRows {
    PngFilteredRows rows;
    PlanePicture *picture;
    AsideRelease *aside;
};

int make_threaded_rows(void *context, uint32_t worker, uint64_t from, uint64_t to, uint8_t *target) {
    return png_filtered_bytes(&static_cast<ThreadedRows *>(context)->rows, worker, from, to, target);
}

void release_threaded_plane(void *context) {
    ThreadedRows *threaded = static_cast<ThreadedRows *>(context);
    if (!threaded->picture) return;
    release_aside(threaded->aside, &threaded->picture->plane);
    *threaded->picture = PlanePicture{};
    threaded->picture = nullptr;
}

// Frames one IDAT chunk around its data, which lies where the stream puts
// it: length and type in the 8 bytes before, the CRC in the 4 after. Runs on
// the thread that has just written the data.
void frame_idat_piece(void *, uint64_t, uint8_t *data, uint64_t size) {
    put_u32be(data - 8, static_cast<uint32_t>(size));
    memcpy(data - 4, "IDAT", 4);
    put_u32be(data + size, ~crc32_update(0xFFFFFFFFu, data - 4, size + 4));
}

// The threaded writer's stream from either source: the compressor's
// segments each filter (and convert) the rows they read on their own
// thread, and the zlib stream is written straight into its IDAT chunks,
// each chunk framed by the thread that wrote it.
int encode_filtered_threads(int32_t width, int32_t height, const uint8_t *rgb, PlanePicture *picture,
                            GrowBuffer *out, uint32_t threads, uint64_t segmentLength) {
    // The plane's pages are returned while the threads put the stream together.
    AsideRelease aside;
    ThreadedRows threaded;
    threaded.picture = picture;
    threaded.aside = &aside;
    append_head(width, height, out);
    // Room for the first IDAT chunk's length and type.
    const uint8_t room[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    buffer_append_bytes(out, room, sizeof room);
    int code = out->failed ? IFSDECODE_ERR_MEMORY
                           : png_filtered_rows_begin(&threaded.rows, width, height, rgb,
                                                     picture, cpu_best_path());
    if (code == 0) {
        // Segments start at row starts.
        const DeflateSource source = {nullptr, threaded.rows.length, threaded.rows.rowBytes + 1, make_threaded_rows,
                                      release_threaded_plane, &threaded};
        // Between pieces the CRC of one chunk and the head of the next;
        // after the last its CRC, IEND and a byte for the result record's NUL.
        const DeflateTarget target = {out, kPngIdatPiece, kChunkOverhead, 4 + kChunkOverhead + 1,
                                      frame_idat_piece, nullptr};
        code = zlib_compress_to_pieces(source, target, cpu_best_path(), threads, segmentLength);
    }
    release_threaded_plane(&threaded);
    if (code != 0 || out->failed) {
        out->failed = 1;
        return IFSDECODE_ERR_MEMORY;
    }
    out->length += 4;  // the last chunk's CRC
    png_append_chunk(out, "IEND", nullptr, 0);
    return out->failed ? IFSDECODE_ERR_MEMORY : 0;
}

}  // namespace

int png_encode_threads_segmented(int32_t width, int32_t height, const uint8_t *rgb, PlanePicture *picture,
                                 GrowBuffer *out, uint32_t threads, uint64_t segmentLength) {
    if (picture ? !plane_usable(picture) : (width <= 0 || height <= 0 || !rgb)) return IFSDECODE_ERR_MEMORY;
    if (picture) return encode_filtered_threads(picture->width, picture->height, nullptr, picture, out, threads,
                                                segmentLength);
    return encode_filtered_threads(width, height, rgb, nullptr, out, threads, segmentLength);
}

int png_encode_rgb_threads(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out, uint32_t threads) {
    if (threads <= 1) return png_encode_rgb(width, height, rgb, out);
    if (width <= 0 || height <= 0 || !rgb) return IFSDECODE_ERR_MEMORY;
    return encode_filtered_threads(width, height, rgb, nullptr, out, threads, 0);
}

int png_encode_plane_threads_taking(PlanePicture *picture, GrowBuffer *out, uint32_t threads) {
    if (threads <= 1) return png_encode_plane_taking(picture, out);
    if (!plane_usable(picture)) return IFSDECODE_ERR_MEMORY;
    return encode_filtered_threads(picture->width, picture->height, nullptr, picture, out, threads, 0);
}
