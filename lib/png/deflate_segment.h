// The pieces of the compressor on several threads: the parse of one segment
// of a whole input held in memory, and the assembly of a zlib stream from
// bit ranges of several such parses.
//
// The search at a position depends on the input alone (every earlier position
// with three bytes left is inserted before it is searched, and only the
// 32767 bytes before it are reached), and every symbol's bits are fixed. So a
// parse may start at any position once the tables hold the 32 KiB before
// it, and two parses that both reach a position agree from there on.
//
// deflate_parse_segment parses from `start` until it reaches `stop` or
// more, writing the symbols' bits into `bits` from bit 0, and marks where
// each symbol starts (position and bit) for the symbols that start below
// `headEnd` or at `end` and after, and last the position it stopped at (at
// bit `bitLength`). The bytes after the last bit hold zeros, eight of them at
// least, so bit ranges may be read a word at a time.
#ifndef IFSDECODE_PNG_DEFLATE_SEGMENT_H
#define IFSDECODE_PNG_DEFLATE_SEGMENT_H

#include <cstdint>

#include "cpu/cpu_features.h"
#include "grow_buffer.h"
#include "heap.h"
#include "png/deflate.h"

struct DeflateMark {
    int32_t position;
    uint64_t bit;
};

// The search tables of one thread, used for one segment after another.
struct DeflateSegmentTables {
    HeapArray<DeflateHashHead> hashHeads;
    HeapArray<uint16_t> hashRing;
    HeapArray<uint16_t> hashes;
    HeapArray<uint8_t> tags;
};

struct DeflateSegment {
    int32_t start;
    int32_t end;
    int32_t headEnd;
    int32_t stop;
    GrowBuffer bits;
    uint64_t bitLength;
    DeflateMark *marks;  // markCount entries, in order of position; owned, see deflate_segment_release
    uint32_t markCount;
};

// Allocates a thread's tables; 0 or IFSDECODE_ERR_MEMORY.
int deflate_segment_tables(DeflateSegmentTables *tables);

// The part of an input of `length` bytes that is present: positions from ..
// to - 1, at data[0 ..].
struct DeflateInputView {
    const uint8_t *data;
    int32_t from;
    int32_t to;
    int32_t length;
};

// The bytes a parse reads beyond the position it stops at: a parse up to
// `stop` needs the input from start - 32768 (or 0) to stop +
// kDeflateSegmentSlack (or the input's end).
constexpr int32_t kDeflateSegmentSlack = 1024;
constexpr int32_t kDeflateWindowBytes = 32768;

// Parses segment->start .. as above over an input of which at least the
// part just named is present; 0 or IFSDECODE_ERR_MEMORY. start < stop <=
// length, start <= end <= stop.
int deflate_parse_segment(const DeflateInputView &input, DeflateSegment *segment, DeflateSegmentTables *tables,
                          CpuPath path);

void deflate_segment_release(DeflateSegment *segment);

// Bits from..to - 1 of a parse's bit stream.
struct DeflateBitRange {
    const uint8_t *bits;
    uint64_t from;
    uint64_t to;
};

// Where an assembled zlib stream goes: pieces of `pieceBytes` bytes (the
// last one shorter) starting `stride` bytes apart from `first` (stride at
// least pieceBytes), each handed to `done`, when given, on the thread that
// wrote it as soon as it is complete.
typedef void (*DeflatePieceDone)(void *context, uint64_t piece, uint8_t *data, uint64_t size);
struct DeflatePieces {
    uint8_t *first;
    uint64_t pieceBytes;
    uint64_t stride;
    DeflatePieceDone done;
    void *context;
};

// The length of the zlib stream made of the ranges: the header, one final
// fixed-code block holding the ranges in order and the end-of-block symbol,
// and the Adler-32.
uint64_t deflate_assembled_length(const DeflateBitRange *ranges, uint64_t count);

// Writes that stream with `adler` as its checksum into the pieces, a piece
// at a time on up to `threads` threads; 0 or IFSDECODE_ERR_MEMORY.
int deflate_assemble(const DeflateBitRange *ranges, uint64_t count, uint32_t adler, const DeflatePieces &pieces,
                     uint32_t threads);

// The input of a compression on several threads: the whole input in memory
// (`whole`), or bytes made on request by `make` (from .. to - 1 into
// target, on worker `worker`, one call at a time on each worker; 0 or
// IFSDECODE_ERR_MEMORY). `finished`, when given, is called once no more
// input will be asked for, before the stream is put together; after a
// failure it may not be called. Segments of a chosen length are cut at
// multiples of `cutStep` (0: anywhere): where the input repeats with that
// period (filtered rows of one colour), parses that start in step with each
// other join, while those out of step may cross whole segments side by side.
typedef int (*DeflateMakeInput)(void *context, uint32_t worker, uint64_t from, uint64_t to, uint8_t *target);
struct DeflateSource {
    const uint8_t *whole;
    uint64_t length;
    uint64_t cutStep;
    DeflateMakeInput make;
    void (*finished)(void *context);
    void *context;
};

// Where the zlib stream goes: appended to `stream` in pieces of `pieceBytes`
// with `gap` bytes left between pieces and `after` bytes of room left after
// the last one (stream->length then ends at the last piece), each piece
// handed to `done` as above.
struct DeflateTarget {
    GrowBuffer *stream;
    uint64_t pieceBytes;
    uint64_t gap;
    uint64_t after;
    DeflatePieceDone done;
    void *context;
};

// Compresses the source on up to `threads` threads, in segments of
// `segmentLength` bytes (0: chosen from the length and the threads), into
// the target: the bytes of zlib_compress_path. 0 or IFSDECODE_ERR_MEMORY
// (then `stream` is released and marked failed).
int zlib_compress_to_pieces(const DeflateSource &source, const DeflateTarget &target, CpuPath path,
                            uint32_t threads, uint64_t segmentLength = 0);

#endif
