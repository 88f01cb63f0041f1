// The PNG file image of an RGB picture, and the chunk framing it is built
// from: length (big-endian), four type bytes, the data and the CRC-32 of type
// and data (big-endian). Appends through the buffer's growth rule; once the
// buffer has failed nothing more is stored.
#ifndef IFSDECODE_PNG_STREAM_H
#define IFSDECODE_PNG_STREAM_H

#include <cstdint>

#include "engine/yuv_plane.h"
#include "grow_buffer.h"
#include "heap.h"
#include "png/png_commit.h"

// Largest amount of zlib data in one IDAT chunk.
constexpr uint32_t kPngIdatPiece = 1048576;

// Appends the whole PNG file image of an RGB picture (8-bit RGB, not
// interlaced). Returns 0 or IFSDECODE_ERR_MEMORY.
int png_encode_rgb(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out);

// The PNG file image of a plane's picture, the same bytes as png_encode_rgb
// of its RGB form: the rows are converted one at a time as the compressor
// takes them, so the RGB picture is never held whole. The plane is released
// (and *picture left empty) on every path, on success as soon as the last
// row is compressed. Returns 0 or IFSDECODE_ERR_MEMORY. With giveBackRows
// the pages of the rows already converted go back to the system as the
// writer passes them, so the plane is not held whole beside the grown zlib
// stream: less resident memory for a process that converts one picture (a
// process that converts many then takes those pages afresh for its next
// plane, so the others keep them).
int png_encode_plane_taking(PlanePicture *picture, GrowBuffer *out, bool giveBackRows = false);

// A PNG file image held as the blocks the compressor wrote the zlib stream
// into and the framing between them, never put together in one block:
// `spans` are the file's bytes in order, pointing into `framing` (signature,
// IHDR, each IDAT chunk's length, type and CRC, and IEND) and into the
// blocks. A file conversion writes it out from there, so the stream is
// neither copied nor given fresh memory to be copied into. Released with
// png_pieces_release (also by its destructor); not copied.
struct PngPieces {
    GrowBuffer framing = {};
    HeapArray<PngSpan> spans;
    uint64_t spanCount = 0;
    uint64_t length = 0;  // bytes of the whole file image
    BufferPieces zlibPieces = {};
    GrowBuffer zlibLast = {};

    PngPieces() = default;
    PngPieces(const PngPieces &) = delete;
    PngPieces &operator=(const PngPieces &) = delete;
    ~PngPieces();
};

void png_pieces_release(PngPieces *pieces);

// The file image of png_encode_plane_taking (the same bytes, the plane
// released the same way) held as pieces. Returns 0 or IFSDECODE_ERR_MEMORY
// (then `out` holds nothing).
int png_encode_plane_pieces_taking(PlanePicture *picture, PngPieces *out, bool giveBackRows = false);

// The same bytes written on up to `threads` threads (0 and 1: png_encode_rgb).
// Each of the compressor's segments filters the rows it reads on its own
// thread, and the stream is written into its chunks in place.
int png_encode_rgb_threads(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out, uint32_t threads);

// The same bytes as png_encode_plane_taking written on up to `threads`
// threads (0 and 1: png_encode_plane_taking): the rows are converted and
// filtered a few at a time on the thread whose segment reads them, so the
// RGB picture is never held whole. The plane is released (and *picture left
// empty) on every path, on success once the last segment has been parsed.
int png_encode_plane_threads_taking(PlanePicture *picture, GrowBuffer *out, uint32_t threads);

// The threaded writer of either source (an RGB picture, or a plane, taken
// as above) with the compressor's segments `segmentLength` bytes long (0:
// chosen from the size and the threads), for tests of the cuts.
int png_encode_threads_segmented(int32_t width, int32_t height, const uint8_t *rgb, PlanePicture *picture,
                                 GrowBuffer *out, uint32_t threads, uint64_t segmentLength);

void png_append_chunk(GrowBuffer *stream, const char type[4], const uint8_t *data, uint32_t length);

#endif
