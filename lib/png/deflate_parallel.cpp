// The compressor on several threads. The input is cut into segments, and
// each is parsed from its own start on a thread of its own (tables rebuilt
// from the 32 KiB before it), on past its end for a stretch, marking where
// the symbols of its first and last stretch start. The true parse, which
// comes in from the segment before, reaches a position this parse reached
// too, mostly within a few symbols; from there on both agree, so the stream
// takes the earlier parse's bits up to that position and this one's after
// it. Where no such position is found in the marked stretches (long runs
// that both cross in step with each other), the segment is parsed again from
// the last position the true parse is known to reach. The Adler-32 of the
// segments is combined, and the bit ranges are shifted into place a piece
// of the output at a time on the threads, each piece handed on by the
// thread that wrote it.
//
// The input is either held whole or made on request: then each worker makes
// the stretch a segment reads (its own bytes, the window before them and the
// stretch after) into a block of its own, so the whole input is never held.
#include <cstring>

#include "ifsdecode.h"
#include "parallel/release_aside.h"
#include "parallel/unit_pool.h"
#include "png/checksums.h"
#include "png/deflate.h"
#include "png/deflate_segment.h"

namespace {

// The stretches at the start and after the end of a segment whose symbols
// are marked. The one after the end is at least as long as the one at the
// start, so the parse coming in from the segment before covers every
// marked position of the start.
constexpr int32_t kHeadStretch = 4096;
constexpr int32_t kTailStretch = kHeadStretch;
constexpr uint64_t kLeastSegment = 256 * 1024;
constexpr uint64_t kGradedShare = 2;
// The pieces a plain zlib stream is put together in, one a thread at a time.
constexpr uint64_t kAssemblyPiece = 1 << 20;

// The segments: count parses from the cut points, then as many parses again
// for the segments that have to be parsed anew; all released on every path.
struct SegmentSet {
    HeapArray<DeflateSegment> parses;
    uint64_t count = 0;
    SegmentSet() = default;
    SegmentSet(const SegmentSet &) = delete;
    SegmentSet &operator=(const SegmentSet &) = delete;
    ~SegmentSet() {
        for (uint64_t i = 0; parses && i < 2 * count; ++i) deflate_segment_release(&parses[i]);
    }
};

struct Compression {
    DeflateSource source;
    int32_t length;
    const int32_t *cuts;  // segment k covers cuts[k] .. cuts[k + 1] - 1
    uint64_t largest;     // the longest segment
    CpuPath path;
    SegmentSet *segments;
    uint32_t *adlers;                                 // of each segment's own bytes
    DeflateSegmentTables tables[kMaxDecodeThreads];  // taken by each worker on its first segment
    // Made input: each worker's bytes of the segment it parses.
    HeapArray<uint8_t> inputs[kMaxDecodeThreads];
    uint64_t inputBytes[kMaxDecodeThreads];
};

int32_t clamp_position(int64_t position, int32_t length) {
    return position < length ? static_cast<int32_t>(position) : length;
}

// The input a parse from `start` up to `stop` reads, made into the worker's
// own block when the source makes its bytes.
int segment_input(Compression *c, uint32_t worker, int32_t start, int32_t stop, DeflateInputView *view) {
    if (c->source.whole) {
        *view = DeflateInputView{c->source.whole, 0, c->length, c->length};
        return 0;
    }
    const int32_t from = start > kDeflateWindowBytes ? start - kDeflateWindowBytes : 0;
    const int32_t to = clamp_position(static_cast<int64_t>(stop) + kDeflateSegmentSlack, c->length);
    const uint64_t bytes = static_cast<uint64_t>(to - from);
    if (c->inputBytes[worker] < bytes) {
        // Every segment's input fits the first block a worker takes, as
        // the tail stretch bounds where a parse anew starts.
        const uint64_t usual = c->largest + kTailStretch + kDeflateWindowBytes + kDeflateSegmentSlack;
        const uint64_t size = bytes > usual ? bytes : usual;
        c->inputs[worker] = heap_array<uint8_t>(size);
        c->inputBytes[worker] = c->inputs[worker] ? size : 0;
        if (!c->inputs[worker]) return IFSDECODE_ERR_MEMORY;
    }
    uint8_t *data = c->inputs[worker].get();
    if (c->source.make(c->source.context, worker, static_cast<uint64_t>(from), static_cast<uint64_t>(to), data) != 0) {
        return IFSDECODE_ERR_MEMORY;
    }
    *view = DeflateInputView{data, from, to, c->length};
    return 0;
}

int parse_segment_unit(void *context, uint32_t worker, uint64_t unit) {
    Compression *c = static_cast<Compression *>(context);
    DeflateSegmentTables *tables = &c->tables[worker];
    if (!tables->hashHeads && deflate_segment_tables(tables) != 0) return IFSDECODE_ERR_MEMORY;
    DeflateSegment *segment = &c->segments->parses[unit];
    const int64_t start = c->cuts[unit];
    segment->start = static_cast<int32_t>(start);
    segment->end = c->cuts[unit + 1];
    segment->headEnd = clamp_position(start + kHeadStretch, c->length);
    segment->stop = clamp_position(static_cast<int64_t>(segment->end) + kTailStretch, c->length);
    DeflateInputView view = {};
    if (segment_input(c, worker, segment->start, segment->stop, &view) != 0) return IFSDECODE_ERR_MEMORY;
    c->adlers[unit] = adler32_update_path(1, view.data + (segment->start - view.from),
                                          static_cast<uint64_t>(segment->end - segment->start), c->path);
    return deflate_parse_segment(view, segment, tables, c->path);
}

// The first position at or after `from` marked in both parses, or -1. Bit
// offsets of that mark in each parse go to *bitA and *bitB.
int64_t first_common_mark(const DeflateSegment &a, const DeflateSegment &b, int32_t from, uint64_t *bitA,
                          uint64_t *bitB) {
    uint32_t i = 0, j = 0;
    while (i < a.markCount && j < b.markCount) {
        const int32_t pa = a.marks[i].position, pb = b.marks[j].position;
        if (pa < from || pa < pb) {
            ++i;
        } else if (pb < pa) {
            ++j;
        } else {
            *bitA = a.marks[i].bit;
            *bitB = b.marks[j].bit;
            return pa;
        }
    }
    return -1;
}

// Walks the segments in order, keeping the parse known to be the true one,
// and lists the bit ranges of the stream; count + 1 ranges at most.
int join_segments(Compression *c, DeflateBitRange *ranges, uint64_t *rangeCount) {
    SegmentSet &set = *c->segments;
    uint64_t n = 0;
    const DeflateSegment *current = &set.parses[0];  // parsed from position 0: true from the start
    uint64_t currentBit = 0;
    int32_t currentPosition = 0;
    for (uint64_t k = 1; k < set.count; ++k) {
        const DeflateSegment &next = set.parses[k];
        uint64_t bitHere = 0, bitThere = 0;
        const int64_t join = first_common_mark(*current, next, currentPosition, &bitHere, &bitThere);
        if (join >= 0) {
            ranges[n++] = DeflateBitRange{current->bits.data, currentBit, bitHere};
            current = &next;
            currentBit = bitThere;
            currentPosition = static_cast<int32_t>(join);
            continue;
        }
        const int32_t reached = current->marks[current->markCount - 1].position;
        if (reached >= next.end) continue;  // the true parse crosses this whole segment
        // Parse the rest of this segment again from where the true parse is known to be.
        ranges[n++] = DeflateBitRange{current->bits.data, currentBit, current->bitLength};
        DeflateSegment *again = &set.parses[set.count + k];
        again->start = reached;
        again->end = next.end;
        again->headEnd = reached;
        again->stop = next.stop;
        DeflateSegmentTables *tables = &c->tables[0];
        if (!tables->hashHeads && deflate_segment_tables(tables) != 0) return IFSDECODE_ERR_MEMORY;
        DeflateInputView view = {};
        if (segment_input(c, 0, again->start, again->stop, &view) != 0) return IFSDECODE_ERR_MEMORY;
        if (deflate_parse_segment(view, again, tables, c->path) != 0) return IFSDECODE_ERR_MEMORY;
        current = again;
        currentBit = 0;
        currentPosition = reached;
    }
    ranges[n++] = DeflateBitRange{current->bits.data, currentBit, current->bitLength};
    *rangeCount = n;
    return 0;
}

// Appends the zlib stream of the ranges to the target.
int place_stream(const DeflateTarget &target, const DeflateBitRange *ranges, uint64_t count, uint32_t adler,
                 uint32_t threads) {
    const uint64_t zlibLength = deflate_assembled_length(ranges, count);
    const uint64_t pieces = (zlibLength + target.pieceBytes - 1) / target.pieceBytes;
    const uint64_t laid = zlibLength + target.gap * (pieces - 1);
    if (!buffer_reserve_exact(target.stream, laid + target.after)) return IFSDECODE_ERR_MEMORY;
    const DeflatePieces layout = {target.stream->data + target.stream->length, target.pieceBytes,
                                  target.pieceBytes + target.gap, target.done, target.context};
    if (deflate_assemble(ranges, count, adler, layout, threads) != 0) return IFSDECODE_ERR_MEMORY;
    target.stream->length += laid;
    return 0;
}

// `size` rounded down to a whole number of steps, one step at least (any
// size for a step of 0).
uint64_t whole_steps(uint64_t size, uint64_t step) {
    if (step == 0) return size;
    return size >= step ? size - size % step : step;
}

// The segments' starts, and the input's end after them, into cuts[] when
// given; returns the number of segments. Segments of `segmentLength`; with
// `graded` those that start once less than half the input is left are
// shorter, each a (2 x threads)-th of what is left (at least kLeastSegment),
// so that the last ones handed out end close together. Those lengths are
// whole numbers of `cutStep` bytes.
uint64_t segment_cuts(uint64_t length, uint64_t segmentLength, uint32_t threads, uint64_t cutStep, bool graded,
                      int32_t *cuts) {
    uint64_t count = 0, at = 0;
    while (at < length) {
        if (cuts) cuts[count] = static_cast<int32_t>(at);
        ++count;
        uint64_t size = segmentLength;
        if (graded && 2 * (length - at) < length) {
            size = (length - at) / (kGradedShare * static_cast<uint64_t>(threads));
            if (size > segmentLength) size = segmentLength;
            if (size < kLeastSegment) size = kLeastSegment;
            size = whole_steps(size, cutStep);
        }
        at = size < length - at ? at + size : length;
    }
    if (cuts) cuts[count] = static_cast<int32_t>(length);
    return count;
}

// Compresses the source's `length` bytes in segments into the target.
int compress_segments(const DeflateSource &source, int32_t length, const DeflateTarget &target, CpuPath path,
                      uint32_t threads, uint64_t segmentLength, bool graded) {
    SegmentSet set;
    const uint64_t step = graded ? source.cutStep : 0;
    const uint64_t count = segment_cuts(static_cast<uint64_t>(length), segmentLength, threads, step, graded, nullptr);
    HeapArray<int32_t> cuts = heap_array<int32_t>(count + 1);
    if (!cuts) return IFSDECODE_ERR_MEMORY;
    segment_cuts(static_cast<uint64_t>(length), segmentLength, threads, step, graded, cuts.get());
    set.count = count;
    set.parses = heap_array_zeroed<DeflateSegment>(2 * set.count);
    HeapArray<uint32_t> adlers = heap_array<uint32_t>(set.count);
    HeapArray<DeflateBitRange> ranges = heap_array<DeflateBitRange>(set.count + 1);
    if (!set.parses || !adlers || !ranges) {
        set.count = 0;
        return IFSDECODE_ERR_MEMORY;
    }
    Compression c{};
    c.source = source;
    c.length = length;
    c.cuts = cuts.get();
    c.largest = segmentLength;
    c.path = path;
    c.segments = &set;
    c.adlers = adlers.get();
    uint64_t failedUnit = 0;
    int code = run_units(set.count, threads, parse_segment_unit, &c, &failedUnit);
    uint64_t rangeCount = 0;
    if (code == 0) code = join_segments(&c, ranges.get(), &rangeCount);
    for (uint32_t w = 0; w < kMaxDecodeThreads; ++w) {
        c.tables[w] = DeflateSegmentTables{};
        c.inputs[w].reset();
    }
    if (source.finished) source.finished(source.context);
    if (code != 0) return code;
    uint32_t adler = adlers[0];
    for (uint64_t k = 1; k < set.count; ++k) {
        adler = adler32_combine(adler, adlers[k], static_cast<uint64_t>(cuts[k + 1] - cuts[k]));
    }
    return place_stream(target, ranges.get(), rangeCount, adler, threads);
}

// An input too short for segments, compressed on one thread and laid out
// in the target's pieces.
int compress_whole(const DeflateSource &source, const DeflateTarget &target, CpuPath path) {
    HeapArray<uint8_t> made;
    const uint8_t *input = source.whole;
    int code = 0;
    if (!input) {
        made = heap_array<uint8_t>(source.length > 0 ? source.length : 1);
        if (!made) {
            code = IFSDECODE_ERR_MEMORY;
        } else if (source.length > 0) {
            code = source.make(source.context, 0, 0, source.length, made.get());
        }
        input = made.get();
    }
    GrowBuffer zlib = {};
    if (code == 0) code = zlib_compress_path(input, source.length, &zlib, path);
    made.reset();
    if (source.finished) source.finished(source.context);
    const uint64_t pieces = (zlib.length + target.pieceBytes - 1) / target.pieceBytes;
    const uint64_t laid = zlib.length + target.gap * (pieces - 1);
    if (code == 0 && !buffer_reserve_exact(target.stream, laid + target.after)) code = IFSDECODE_ERR_MEMORY;
    for (uint64_t k = 0; code == 0 && k < pieces; ++k) {
        const uint64_t from = k * target.pieceBytes;
        const uint64_t size = zlib.length - from < target.pieceBytes ? zlib.length - from : target.pieceBytes;
        uint8_t *data = target.stream->data + target.stream->length + k * (target.pieceBytes + target.gap);
        memcpy(data, zlib.data + from, static_cast<size_t>(size));
        if (target.done) target.done(target.context, k, data, size);
    }
    if (code == 0) target.stream->length += laid;
    buffer_release(&zlib);
    return code;
}

uint64_t chosen_segment_length(uint64_t length, uint32_t threads, uint64_t segmentLength) {
    if (segmentLength != 0) return segmentLength;
    // Four segments a thread even out threads that run slower (a few per
    // cent faster than two on eight threads).
    segmentLength = (length + 4ull * threads - 1) / (4ull * threads);
    return segmentLength < kLeastSegment ? kLeastSegment : segmentLength;
}

}  // namespace

int zlib_compress_to_pieces(const DeflateSource &source, const DeflateTarget &target, CpuPath path,
                            uint32_t threads, uint64_t segmentLength) {
    if (!cpu_path_available(path)) path = CpuPath::portable;
    // Chosen segments are graded, and cut at the source's steps.
    const bool graded = segmentLength == 0;
    segmentLength = chosen_segment_length(source.length, threads, segmentLength);
    if (graded) segmentLength = whole_steps(segmentLength, source.cutStep);
    int code;
    if (threads <= 1 || source.length > static_cast<uint64_t>(INT32_MAX) || source.length <= segmentLength) {
        code = source.length > static_cast<uint64_t>(INT32_MAX) ? IFSDECODE_ERR_MEMORY
                                                                : compress_whole(source, target, path);
    } else {
        code = compress_segments(source, static_cast<int32_t>(source.length), target, path, threads, segmentLength,
                                 graded);
    }
    if (code != 0) {
        buffer_release(target.stream);
        target.stream->failed = 1;
    }
    return code;
}

int zlib_compress_threads(const uint8_t *input, uint64_t length, GrowBuffer *stream, CpuPath path,
                          uint32_t threads, uint64_t segmentLength) {
    if (threads <= 1 || length > static_cast<uint64_t>(INT32_MAX) ||
        length <= chosen_segment_length(length, threads, segmentLength)) {
        return zlib_compress_path(input, length, stream, path);
    }
    const DeflateSource source = {input, length, 0, nullptr, nullptr, nullptr};
    const DeflateTarget target = {stream, kAssemblyPiece, 0, 0, nullptr, nullptr};
    return zlib_compress_to_pieces(source, target, path, threads, segmentLength);
}
