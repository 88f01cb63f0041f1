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

// Parses segment->start .. as above over input[0 .. length - 1] (the whole
// input); 0 or IFSDECODE_ERR_MEMORY. start < stop <= length, start <= end <= stop.
int deflate_parse_segment(const uint8_t *input, int32_t length, DeflateSegment *segment,
                          DeflateSegmentTables *tables, CpuPath path);

void deflate_segment_release(DeflateSegment *segment);

// Bits from..to - 1 of a parse's bit stream.
struct DeflateBitRange {
    const uint8_t *bits;
    uint64_t from;
    uint64_t to;
};

// Appends to `stream` the zlib header, one final fixed-code block holding
// the ranges in order, the end-of-block symbol and `adler`, shifting the
// ranges into place on up to `threads` threads; 0 or IFSDECODE_ERR_MEMORY
// (then `stream` is marked failed).
int deflate_assemble(GrowBuffer *stream, const DeflateBitRange *ranges, uint64_t count, uint32_t adler,
                     uint32_t threads);

#endif
