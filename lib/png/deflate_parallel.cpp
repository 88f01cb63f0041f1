// The compressor on several threads. The input is cut into segments, and
// each is parsed from its own start on a thread of its own (tables rebuilt
// from the 32 KiB before it), on past its end for a stretch, marking where
// the symbols of its first and last stretch start. The true parse, which
// comes in from the segment before, reaches a position this parse reached
// too, mostly within a few symbols; from there on both agree, so the stream
// takes the earlier parse's bits up to that position and this one's after
// it. Where no such position is found in the marked stretches (long runs
// that both cross in step with each other), the segment is parsed again from
// the last position the true parse is known to reach. The bit ranges are
// then shifted into place, and the Adler-32 of the segments combined.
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
    const uint8_t *input;
    int32_t length;
    uint64_t segmentLength;
    CpuPath path;
    SegmentSet *segments;
    uint32_t *adlers;                                 // of each segment's own bytes
    DeflateSegmentTables tables[kMaxDecodeThreads];  // taken by each worker on its first segment
};

int32_t clamp_position(int64_t position, int32_t length) {
    return position < length ? static_cast<int32_t>(position) : length;
}

int parse_segment_unit(void *context, uint32_t worker, uint64_t unit) {
    Compression *c = static_cast<Compression *>(context);
    DeflateSegmentTables *tables = &c->tables[worker];
    if (!tables->hashHeads && deflate_segment_tables(tables) != 0) return IFSDECODE_ERR_MEMORY;
    DeflateSegment *segment = &c->segments->parses[unit];
    const int64_t start = static_cast<int64_t>(unit * c->segmentLength);
    segment->start = static_cast<int32_t>(start);
    segment->end = clamp_position(start + static_cast<int64_t>(c->segmentLength), c->length);
    segment->headEnd = clamp_position(start + kHeadStretch, c->length);
    segment->stop = clamp_position(static_cast<int64_t>(segment->end) + kTailStretch, c->length);
    c->adlers[unit] = adler32_update_path(1, c->input + segment->start,
                                          static_cast<uint64_t>(segment->end - segment->start), c->path);
    return deflate_parse_segment(c->input, c->length, segment, tables, c->path);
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
        if (deflate_parse_segment(c->input, c->length, again, tables, c->path) != 0) return IFSDECODE_ERR_MEMORY;
        current = again;
        currentBit = 0;
        currentPosition = reached;
    }
    ranges[n++] = DeflateBitRange{current->bits.data, currentBit, current->bitLength};
    *rangeCount = n;
    return 0;
}

// Compresses input[0 .. length - 1] in segments; `owner`, when given, holds
// the input and is released once the segments are parsed (on the thread of
// `aside` when given).
int compress_segments(const uint8_t *input, int32_t length, GrowBuffer *stream, CpuPath path, uint32_t threads,
                      uint64_t segmentLength, HeapArray<uint8_t> *owner, AsideRelease *aside) {
    SegmentSet set;
    set.count = (static_cast<uint64_t>(length) + segmentLength - 1) / segmentLength;
    set.parses = heap_array_zeroed<DeflateSegment>(2 * set.count);
    HeapArray<uint32_t> adlers = heap_array<uint32_t>(set.count);
    HeapArray<DeflateBitRange> ranges = heap_array<DeflateBitRange>(set.count + 1);
    if (!set.parses || !adlers || !ranges) {
        set.count = 0;
        return IFSDECODE_ERR_MEMORY;
    }
    Compression c = {input, length, segmentLength, path, &set, adlers.get(), {}};
    uint64_t failedUnit = 0;
    int code = run_units(set.count, threads, parse_segment_unit, &c, &failedUnit);
    uint64_t rangeCount = 0;
    if (code == 0) code = join_segments(&c, ranges.get(), &rangeCount);
    for (DeflateSegmentTables &tables : c.tables) tables = DeflateSegmentTables{};
    if (owner && aside) release_aside(aside, owner);
    if (owner) owner->reset();
    if (code != 0) return code;
    uint32_t adler = adlers[0];
    for (uint64_t k = 1; k < set.count; ++k) {
        const uint64_t start = k * segmentLength;
        const uint64_t end = start + segmentLength < static_cast<uint64_t>(length) ? start + segmentLength : length;
        adler = adler32_combine(adler, adlers[k], end - start);
    }
    return deflate_assemble(stream, ranges.get(), rangeCount, adler, threads);
}

}  // namespace

namespace {

int compress_threads(const uint8_t *input, uint64_t length, GrowBuffer *stream, CpuPath path, uint32_t threads,
                     uint64_t segmentLength, HeapArray<uint8_t> *owner, AsideRelease *aside) {
    if (segmentLength == 0) {
        // Four segments a thread even out threads that run slower (a few
        // per cent faster than two on eight threads).
        segmentLength = (length + 4ull * threads - 1) / (4ull * threads);
        if (segmentLength < kLeastSegment) segmentLength = kLeastSegment;
    }
    if (threads <= 1 || length > static_cast<uint64_t>(INT32_MAX) || length <= segmentLength) {
        return zlib_compress_path(input, length, stream, path);
    }
    if (!cpu_path_available(path)) path = CpuPath::portable;
    const int code =
        compress_segments(input, static_cast<int32_t>(length), stream, path, threads, segmentLength, owner, aside);
    if (code != 0) {
        buffer_release(stream);
        stream->failed = 1;
    }
    return code;
}

}  // namespace

int zlib_compress_threads(const uint8_t *input, uint64_t length, GrowBuffer *stream, CpuPath path,
                          uint32_t threads, uint64_t segmentLength) {
    return compress_threads(input, length, stream, path, threads, segmentLength, nullptr, nullptr);
}

int zlib_compress_threads_taking(HeapArray<uint8_t> *input, uint64_t length, GrowBuffer *stream, CpuPath path,
                                 uint32_t threads, AsideRelease *aside) {
    const int code = compress_threads(input->get(), length, stream, path, threads, 0, input, aside);
    input->reset();
    return code;
}
