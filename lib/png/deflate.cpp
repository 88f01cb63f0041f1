// Fixed-Huffman deflate. Every symbol's bits come from tables built at
// compile time (Huffman code already bit-reversed, extra bits merged in), and
// bits go out through a 64-bit accumulator that is flushed in whole bytes.
//
// Every position with three bytes left is inserted before a later position is
// searched, so the candidates of a position (the latest 48 positions with its
// hash, as far as they lie within 32767 bytes) follow from the input alone.
// They are therefore kept per hash value: a ring of the 64 latest positions
// and a count of all positions inserted. A search reads its candidates side
// by side instead of following a chain, and measures their first eight bytes
// with independent loads, free of branches; only candidates that share all
// eight bytes are measured further, in order. The longest match wins, the
// nearest one on equal lengths, exactly as a chain walk in order decides.
//
// The input lies in a window buffer of fixed size (or, for a whole input
// given at once, in place); positions count from the start of the input.
#include "png/deflate.h"

#include <cstdlib>
#include <cstring>

#include "png/checksums.h"

#if IFSDECODE_HAVE_X86_PATHS
#include <immintrin.h>
#endif

namespace {

constexpr int32_t kWindow = 32768;
constexpr int32_t kHashSize = 32768;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kMinMatch = 3;
constexpr int kMaxCandidates = 48;
constexpr int32_t kMaxDistance = kWindow - 1;
// Bytes kept free at the end of the output: one symbol writes at most 31
// bits, and a flush stores eight bytes at once.
constexpr uint64_t kOutputSlack = 16;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits ready to be placed into the accumulator, least significant first.
struct BitCode {
    uint32_t bits;
    uint32_t count;
};

struct SymbolTables {
    BitCode literal[256];
    BitCode length[kMaxMatch + 1];  // Huffman code and extra bits of each match length
    uint8_t distanceCode[512];      // by distance - 1 below 256, else 256 + ((distance - 1) >> 7)
    uint8_t distanceHuffman[30];    // the 5-bit code of each distance code, bit-reversed
};

constexpr uint32_t reverse_bits(uint32_t code, uint32_t count) {
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) result |= ((code >> i) & 1u) << (count - 1 - i);
    return result;
}

// The fixed literal/length code of a symbol 0 to 287, bit-reversed for output.
constexpr BitCode fixed_code(uint32_t symbol) {
    if (symbol < 144) return BitCode{reverse_bits(0x30 + symbol, 8), 8};
    if (symbol < 256) return BitCode{reverse_bits(0x190 + symbol - 144, 9), 9};
    if (symbol < 280) return BitCode{reverse_bits(symbol - 256, 7), 7};
    return BitCode{reverse_bits(0xC0 + symbol - 280, 8), 8};
}

constexpr int distance_code_of(uint32_t distance) {
    int code = 0;
    while (code + 1 < 30 && kDistanceBase[code + 1] <= distance) ++code;
    return code;
}

constexpr SymbolTables make_symbol_tables() {
    SymbolTables tables = {};
    for (uint32_t b = 0; b < 256; ++b) tables.literal[b] = fixed_code(b);
    int index = 0;
    for (uint32_t length = kMinMatch; length <= kMaxMatch; ++length) {
        while (index + 1 < 29 && kLengthBase[index + 1] <= length) ++index;
        BitCode code = fixed_code(257 + static_cast<uint32_t>(index));
        code.bits |= (length - kLengthBase[index]) << code.count;
        code.count += kLengthExtra[index];
        tables.length[length] = code;
    }
    for (uint32_t code = 0; code < 30; ++code) tables.distanceHuffman[code] = static_cast<uint8_t>(reverse_bits(code, 5));
    for (uint32_t i = 0; i < 256; ++i) tables.distanceCode[i] = static_cast<uint8_t>(distance_code_of(i + 1));
    for (uint32_t i = 256; i < 512; ++i) {
        tables.distanceCode[i] = static_cast<uint8_t>(distance_code_of(((i - 256) << 7) + 1));
    }
    return tables;
}

constexpr SymbolTables kSymbols = make_symbol_tables();


constexpr uint32_t kRing = 64;  // a power of two, at least kMaxCandidates
constexpr uint32_t kRingMask = kRing - 1;
// Bytes a position of the main loop may read ahead: the longest match, and
// an eight-byte load or a hash at its end.
constexpr int32_t kLookahead = static_cast<int32_t>(kMaxMatch) + 8;
// The streaming window: the 32 KiB that later matches may reach back to, and
// room for new input.
constexpr uint32_t kWindowBytes = 256 * 1024;

// Bits go into `accumulator` (least significant first); whole bytes are
// stored at `next`. `end` lies kOutputSlack bytes before the end of the
// output's capacity, so a symbol may be written whenever next <= end.
struct BitWriter {
    GrowBuffer *out;
    uint8_t *next;
    uint8_t *end;
    uint64_t accumulator;
    uint32_t pending;  // bits in the accumulator, always below 8 between symbols
};

inline void store_le64(uint8_t *target, uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    memcpy(target, &value, 8);
}

// Hands the bytes written so far to the buffer, and grows it so that at
// least kOutputSlack more bytes fit; false when it cannot grow.
bool writer_grow(BitWriter *writer) {
    GrowBuffer *out = writer->out;
    if (writer->next) out->length = static_cast<uint64_t>(writer->next - out->data);
    if (!buffer_reserve(out, kOutputSlack)) return false;
    writer->next = out->data + out->length;
    writer->end = out->data + (out->capacity - kOutputSlack);
    return true;
}

// Makes sure the next symbol fits; false when the output cannot grow.
inline bool writer_room(BitWriter *writer) { return writer->next <= writer->end || writer_grow(writer); }

inline void put_bits(BitWriter *writer, uint64_t bits, uint32_t count) {
    writer->accumulator |= bits << writer->pending;
    writer->pending += count;
}

// Moves the whole bytes of the accumulator to the output.
inline void flush_bytes(BitWriter *writer) {
    uint32_t bytes = writer->pending >> 3;
    store_le64(writer->next, writer->accumulator);
    writer->next += bytes;
    writer->accumulator >>= bytes * 8;  // at most 56: pending stays below 64
    writer->pending &= 7;
}

inline void put_literal(BitWriter *writer, uint8_t byte) {
    const BitCode &code = kSymbols.literal[byte];
    put_bits(writer, code.bits, code.count);
    flush_bytes(writer);
}

inline void put_match(BitWriter *writer, uint32_t length, uint32_t distance) {
    const BitCode &lengthCode = kSymbols.length[length];
    put_bits(writer, lengthCode.bits, lengthCode.count);
    uint32_t slot = distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7);
    uint32_t code = kSymbols.distanceCode[slot];
    uint64_t bits = kSymbols.distanceHuffman[code] | ((distance - kDistanceBase[code]) << 5);
    put_bits(writer, bits, 5 + kDistanceExtra[code]);
    flush_bytes(writer);
}

inline uint32_t hash_at(const uint8_t *p) {
    return ((((uint32_t(p[0]) * 31153u) ^ (uint32_t(p[1]) << 8)) & 0x7FFFu) ^ p[2]);
}

inline uint64_t load_u64(const uint8_t *p) {
    uint64_t value;
    memcpy(&value, p, 8);
    return value;
}

// The eight bytes at p with the first byte lowest, on any byte order.
inline uint64_t load_le64(const uint8_t *p) {
    uint64_t value = load_u64(p);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

// Number of equal leading bytes of two words loaded with load_le64 whose
// exclusive-or is `difference`: 0 to 8.
inline uint32_t equal_bytes(uint64_t difference) {
    return difference ? static_cast<uint32_t>(__builtin_ctzll(difference)) >> 3 : 8;
}

// Number of equal leading bytes of a and b, at most `limit`.
inline uint32_t match_length(const uint8_t *a, const uint8_t *b, uint32_t limit) {
    uint32_t k = 0;
    while (k + 8 <= limit) {
        uint64_t difference = load_le64(a + k) ^ load_le64(b + k);
        if (difference) return k + equal_bytes(difference);
        k += 8;
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

struct Match {
    uint32_t length;
    int32_t distance;
};

// The input as the search sees it: position q is at data + (q - start).
struct Input {
    const uint8_t *data;
    int32_t start;
    const uint8_t *at(int32_t q) const { return data + (q - start); }
};

// The tables of the match search: for every hash value, the number of
// positions inserted with it and a ring of the latest kRing of them (the
// position inserted as number i is at slot i AND kRingMask).
struct Buckets {
    uint32_t *count;
    int32_t *ring;
};

inline bool in_reach(int32_t p, int32_t candidate) {
    return static_cast<uint32_t>(p - candidate) <= static_cast<uint32_t>(kMaxDistance);
}

// The candidates of one search: the k-th latest position of the hash
// (k = 0 the latest) is ring[(newest - k) AND kRingMask], for k below count.
struct Candidates {
    const int32_t *ring;
    uint32_t newest;
    uint32_t count;
    int32_t at(uint32_t k) const { return ring[(newest - k) & kRingMask]; }
};

// The latest min(inserted, 48) positions of a hash, cut where they leave the
// window of p. Positions fall with k, so when the last one is in reach all are.
inline Candidates candidates_of(const Buckets &buckets, uint32_t h, int32_t p) {
    uint32_t inserted = buckets.count[h];
    Candidates candidates = {buckets.ring + h * kRing, inserted - 1, 0};
    uint32_t n = inserted < static_cast<uint32_t>(kMaxCandidates) ? inserted : kMaxCandidates;
    if (n == 0 || in_reach(p, candidates.at(n - 1))) {
        candidates.count = n;
        return candidates;
    }
    uint32_t k = 0;
    while (in_reach(p, candidates.at(k))) ++k;
    candidates.count = k;
    return candidates;
}

inline void insert_position(const Buckets &buckets, int32_t position, uint32_t h) {
    uint32_t i = buckets.count[h];
    buckets.ring[h * kRing + (i & kRingMask)] = position;
    buckets.count[h] = i + 1;
}

// Inserts the positions from .. to (inclusive) after a match. Inside runs
// consecutive positions share their hash; the count then stays in a register.
inline void insert_span(const Buckets &buckets, const Input &in, int32_t from, int32_t to) {
    int32_t q = from;
    while (q <= to) {
        uint32_t h = hash_at(in.at(q));
        int32_t *ring = buckets.ring + h * kRing;
        uint32_t i = buckets.count[h];
        do {
            ring[i & kRingMask] = q;
            ++i;
            ++q;
        } while (q <= to && hash_at(in.at(q)) == h);
        buckets.count[h] = i;
    }
}

// The candidates from `first` on that share p's first eight bytes, measured
// in order: the longest, the nearest on equal lengths; limit is at least 8.
Match measure_long_candidates(const Input &in, const Candidates &candidates, uint32_t first, int32_t p,
                              uint32_t limit) {
    const uint8_t *here = in.at(p);
    const uint64_t word = load_le64(here);
    Match best = {0, 0};
    for (uint32_t k = first; k < candidates.count; ++k) {
        int32_t c = candidates.at(k);
        const uint8_t *there = in.at(c);
        if (load_le64(there) != word) continue;
        uint32_t length = 8 + match_length(there + 8, here + 8, limit - 8);
        if (length > best.length) {
            best = {length, p - c};
            if (length == limit) break;
        }
    }
    return best;
}

// Best match among the candidates (at least one; limit at least 8). Each
// candidate's first eight bytes give a key: equal bytes times 64, plus 63
// minus its rank, so the largest key is the longest prefix and, among equal
// ones, the nearest candidate.
Match search_portable(const Input &in, const Candidates &candidates, int32_t p, uint32_t limit) {
    const uint64_t word = load_le64(in.at(p));
    uint32_t bestKey = 0;
    for (uint32_t k = 0; k < candidates.count; ++k) {
        uint32_t key = (equal_bytes(load_le64(in.at(candidates.at(k))) ^ word) << 6) | (63 - k);
        bestKey = key > bestKey ? key : bestKey;
    }
    uint32_t length = bestKey >> 6;
    uint32_t rank = 63 - (bestKey & 63);
    if (length < 8) return Match{length, p - candidates.at(rank)};
    return measure_long_candidates(in, candidates, rank, p, limit);
}

// The same search for the last positions (limit below 8), byte by byte.
Match search_near_end(const Input &in, const Candidates &candidates, int32_t p, uint32_t limit) {
    const uint8_t *here = in.at(p);
    Match best = {0, 0};
    for (uint32_t k = 0; k < candidates.count; ++k) {
        int32_t c = candidates.at(k);
        uint32_t length = match_length(in.at(c), here, limit);
        if (length > best.length) {
            best = {length, p - c};
            if (length == limit) break;
        }
    }
    return best;
}

inline Match search_position(const Input &in, const Candidates &candidates, int32_t p, uint32_t limit,
                             CpuPath path) {
    (void)path;
    return search_portable(in, candidates, p, limit);
}

// Compresses the positions from *position while they lie below `stop`, and
// leaves *position at the first one not done; false when the output cannot
// grow. `end` is the end of the input present; with kFullLength every
// position below stop has kLookahead bytes after it, so the longest possible
// match is 258 and the checks for the end of the input drop out of the loop
// that handles nearly all of it. Without it `end` is the end of the input.
template <bool kFullLength>
bool compress_range(const Input &in, int32_t end, int32_t stop, const Buckets &buckets, BitWriter *writer,
                    int32_t *position, CpuPath path) {
    int32_t p = *position;
    const int32_t lastHashed = end - 3;  // the last position with three bytes left
    bool ok = true;
    while (p < stop) {
        if (!writer_room(writer)) {
            ok = false;
            break;
        }
        const uint8_t *here = in.at(p);
        if (!kFullLength && p > lastHashed) {
            put_literal(writer, *here);
            ++p;
            continue;
        }
        uint32_t h = hash_at(here);
        if (kFullLength || p < lastHashed) {
            // Start loading the latest candidate of the next position (only a
            // hint: the tables may change before that search).
            uint32_t nextHash = hash_at(here + 1);
            __builtin_prefetch(buckets.ring + nextHash * kRing + ((buckets.count[nextHash] - 1) & kRingMask));
        }
        uint32_t limit = kFullLength || end - p >= static_cast<int32_t>(kMaxMatch) ? kMaxMatch
                                                                                   : static_cast<uint32_t>(end - p);
        Candidates candidates = candidates_of(buckets, h, p);
        Match best = {0, 0};
        if (candidates.count > 0) {
            best = kFullLength || limit >= 8 ? search_position(in, candidates, p, limit, path)
                                             : search_near_end(in, candidates, p, limit);
        }
        insert_position(buckets, p, h);
        if (best.length < kMinMatch) {
            put_literal(writer, *here);
            ++p;
            continue;
        }
        put_match(writer, best.length, static_cast<uint32_t>(best.distance));
        int32_t matchEnd = p + static_cast<int32_t>(best.length);
        int32_t insertEnd = matchEnd - 1 < lastHashed ? matchEnd - 1 : lastHashed;
        insert_span(buckets, in, p + 1, insertEnd);
        p = matchEnd;
    }
    *position = p;
    return ok;
}

// Compresses what the stream holds: every position with its full look-ahead,
// and with `last` the rest too. False when the output cannot grow.
bool compress_available(DeflateStream *s, bool last) {
    // Local copies, so that the compiler can keep them in registers across
    // the byte stores to the output.
    const Input in = {s->data, s->windowStart};
    const Buckets buckets = {s->hashCount, s->hashRing};
    BitWriter writer = {s->out, s->next, s->limit, s->accumulator, s->pending};
    int32_t p = s->position;
    const int32_t fullStop = s->end - kLookahead + 1;
    bool ok = compress_range<true>(in, s->end, fullStop, buckets, &writer, &p, s->path);
    if (ok && last) ok = compress_range<false>(in, s->end, s->end, buckets, &writer, &p, s->path);
    s->position = p;
    s->next = writer.next;
    s->limit = writer.end;
    s->accumulator = writer.accumulator;
    s->pending = writer.pending;
    if (ok) s->out->length = static_cast<uint64_t>(writer.next - s->out->data);
    return ok;
}

void release_tables(DeflateStream *s) {
    free(s->hashCount);
    free(s->hashRing);
    free(s->window);
    s->hashCount = nullptr;
    s->hashRing = nullptr;
    s->window = nullptr;
}

int fail(DeflateStream *s) {
    release_tables(s);
    s->failed = true;
    s->out->failed = 1;
    return -9;
}

// Allocates the tables (and with `windowed` the window buffer), appends the
// zlib header and opens the block.
int deflate_start(DeflateStream *s, GrowBuffer *stream, CpuPath path, bool windowed) {
    *s = DeflateStream{};
    s->out = stream;
    s->path = cpu_path_available(path) ? path : CpuPath::portable;
    s->adler = 1;
    s->hashCount = static_cast<uint32_t *>(calloc(kHashSize, sizeof(uint32_t)));
    s->hashRing = static_cast<int32_t *>(malloc(sizeof(int32_t) * kHashSize * kRing));
    if (windowed) {
        s->window = static_cast<uint8_t *>(malloc(kWindowBytes));
        s->windowCapacity = kWindowBytes;
        s->data = s->window;
    }
    if (!s->hashCount || !s->hashRing || (windowed && !s->window)) return fail(s);
    const uint8_t header[2] = {0x78, 0x01};
    buffer_append_bytes(stream, header, 2);
    BitWriter writer = {stream, nullptr, nullptr, 0, 0};
    if (stream->failed || !writer_grow(&writer)) return fail(s);
    put_bits(&writer, 3, 3);  // BFINAL 1, BTYPE 01
    s->next = writer.next;
    s->limit = writer.end;
    s->accumulator = writer.accumulator;
    s->pending = writer.pending;
    return 0;
}

void append_u32be(GrowBuffer *out, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    buffer_append_bytes(out, bytes, 4);
}

}  // namespace

int deflate_begin(DeflateStream *deflate, GrowBuffer *stream, CpuPath path) {
    return deflate_start(deflate, stream, path, true);
}

uint8_t *deflate_input_space(DeflateStream *s, uint64_t *room) {
    *room = 0;
    if (s->failed || !s->window) return nullptr;
    uint32_t used = static_cast<uint32_t>(s->end - s->windowStart);
    if (used == s->windowCapacity) {
        // Keep the 32 KiB before the next position, which later matches may
        // reach, and the positions not yet compressed.
        int32_t keepFrom = s->position - kWindow;
        if (keepFrom < s->windowStart) keepFrom = s->windowStart;
        uint32_t kept = static_cast<uint32_t>(s->end - keepFrom);
        memmove(s->window, s->window + (keepFrom - s->windowStart), kept);
        s->windowStart = keepFrom;
        used = kept;
    }
    *room = s->windowCapacity - used;
    return s->window + used;
}

int deflate_input_added(DeflateStream *s, uint64_t count) {
    if (s->failed) return -9;
    if (count > static_cast<uint64_t>(INT32_MAX - s->end)) return fail(s);
    s->adler = adler32_update_path(s->adler, s->window + (s->end - s->windowStart), count, s->path);
    s->end += static_cast<int32_t>(count);
    return compress_available(s, false) ? 0 : fail(s);
}

int deflate_finish(DeflateStream *s) {
    if (s->failed) return -9;
    if (!compress_available(s, true)) return fail(s);
    BitWriter writer = {s->out, s->next, s->limit, s->accumulator, s->pending};
    if (!writer_room(&writer)) return fail(s);
    put_bits(&writer, 0, 7);  // end of block, symbol 256
    writer.pending += 7;      // pad the last byte with zero bits
    writer.pending &= ~7u;
    flush_bytes(&writer);
    s->out->length = static_cast<uint64_t>(writer.next - s->out->data);
    append_u32be(s->out, s->adler);
    release_tables(s);
    if (s->out->failed) {
        s->failed = true;
        return -9;
    }
    return 0;
}

void deflate_release(DeflateStream *deflate) { release_tables(deflate); }

int zlib_compress_path(const uint8_t *input, uint64_t length, GrowBuffer *stream, CpuPath path) {
    DeflateStream deflate;
    int code = -9;
    if (length <= static_cast<uint64_t>(INT32_MAX) && deflate_start(&deflate, stream, path, false) == 0) {
        // The whole input is present: it is searched in place.
        deflate.data = input;
        deflate.end = static_cast<int32_t>(length);
        deflate.adler = adler32_update_path(1, input, length, deflate.path);
        code = deflate_finish(&deflate);
    }
    deflate_release(&deflate);
    if (code != 0) {
        buffer_release(stream);
        stream->failed = 1;
    }
    return code;
}

int zlib_compress(const uint8_t *input, uint64_t length, GrowBuffer *stream) {
    return zlib_compress_path(input, length, stream, cpu_best_path());
}
