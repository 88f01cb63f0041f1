// Fixed-Huffman deflate. Every symbol's bits come from tables built at
// compile time (Huffman code already bit-reversed, extra bits merged in), and
// bits go out through a 64-bit accumulator that is flushed in whole bytes.
// Match lengths are counted eight bytes at a time. None of this changes the
// symbols chosen: the search order, the stop rules and the tie rule are the
// plain greedy ones.
#include "png/deflate.h"

#include <cstdlib>
#include <cstring>

#include "png/checksums.h"

namespace {

constexpr int32_t kWindow = 32768;
constexpr int32_t kWindowMask = kWindow - 1;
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
    for (uint32_t i = 0; i < 256; ++i) tables.distanceCode[i] = static_cast<uint8_t>(distance_code_of(i + 1));
    for (uint32_t i = 256; i < 512; ++i) {
        tables.distanceCode[i] = static_cast<uint8_t>(distance_code_of(((i - 256) << 7) + 1));
    }
    return tables;
}

constexpr SymbolTables kSymbols = make_symbol_tables();

struct BitWriter {
    GrowBuffer *out;
    uint64_t accumulator;
    uint32_t pending;  // bits in the accumulator, always below 32 between symbols
};

inline void store_le64(uint8_t *target, uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    memcpy(target, &value, 8);
}

// Makes sure the next symbol fits; false when the output cannot grow.
inline bool writer_room(BitWriter *writer) {
    GrowBuffer *out = writer->out;
    return out->capacity - out->length >= kOutputSlack || buffer_reserve(out, kOutputSlack);
}

inline void put_bits(BitWriter *writer, uint64_t bits, uint32_t count) {
    writer->accumulator |= bits << writer->pending;
    writer->pending += count;
}

// Moves the whole bytes of the accumulator to the output.
inline void flush_bytes(BitWriter *writer) {
    GrowBuffer *out = writer->out;
    uint32_t bytes = writer->pending >> 3;
    store_le64(out->data + out->length, writer->accumulator);
    out->length += bytes;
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
    uint64_t bits = reverse_bits(code, 5) | ((distance - kDistanceBase[code]) << 5);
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

// Number of equal leading bytes of a and b, at most `limit`.
inline uint32_t match_length(const uint8_t *a, const uint8_t *b, uint32_t limit) {
    uint32_t k = 0;
    while (k + 8 <= limit) {
        uint64_t difference = load_u64(a + k) ^ load_u64(b + k);
        if (difference) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return k + static_cast<uint32_t>(__builtin_clzll(difference)) / 8;
#else
            return k + static_cast<uint32_t>(__builtin_ctzll(difference)) / 8;
#endif
        }
        k += 8;
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

struct Tables {
    int32_t *head;
    int32_t *prev;
};

inline void insert_position(const Tables &tables, const uint8_t *input, int32_t position) {
    uint32_t h = hash_at(input + position);
    tables.prev[position & kWindowMask] = tables.head[h];
    tables.head[h] = position;
}

// Compresses the whole input; false when the output cannot grow.
bool compress_symbols(const uint8_t *input, int32_t n, const Tables &tables, BitWriter *writer) {
    int32_t p = 0;
    while (p < n) {
        if (!writer_room(writer)) return false;
        if (p + 2 >= n) {
            put_literal(writer, input[p]);
            ++p;
            continue;
        }
        const uint8_t *here = input + p;
        uint32_t h = hash_at(here);
        int32_t candidate = tables.head[h];
        if (candidate < 0 || p - candidate >= kWindow) {
            tables.prev[p & kWindowMask] = candidate;
            tables.head[h] = p;
            put_literal(writer, *here);
            ++p;
            continue;
        }
        uint32_t limit = static_cast<uint32_t>(n - p) < kMaxMatch ? static_cast<uint32_t>(n - p) : kMaxMatch;
        uint32_t bestLength = 0;
        int32_t bestDistance = 0;
        for (int compared = 0;;) {
            const uint8_t *there = input + candidate;
            // A candidate can only be longer than the best if it also agrees
            // at the best length's position.
            if (bestLength == 0 || there[bestLength] == here[bestLength]) {
                uint32_t k = match_length(there, here, limit);
                if (k > bestLength) {
                    bestLength = k;
                    bestDistance = p - candidate;
                    if (k == limit) break;
                }
            }
            if (++compared == kMaxCandidates) break;
            candidate = tables.prev[candidate & kWindowMask];
            if (candidate < 0 || p - candidate > kMaxDistance) break;
        }
        tables.prev[p & kWindowMask] = tables.head[h];
        tables.head[h] = p;
        if (bestLength < kMinMatch) {
            put_literal(writer, *here);
            ++p;
            continue;
        }
        put_match(writer, bestLength, static_cast<uint32_t>(bestDistance));
        int32_t end = p + static_cast<int32_t>(bestLength);
        int32_t lastHashed = n - 3;  // the last position with three bytes left
        int32_t insertEnd = end - 1 < lastHashed ? end - 1 : lastHashed;
        for (int32_t q = p + 1; q <= insertEnd; ++q) insert_position(tables, input, q);
        p = end;
    }
    return true;
}

void append_u32be(GrowBuffer *out, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    buffer_append_bytes(out, bytes, 4);
}

}  // namespace

int zlib_compress(const uint8_t *input, uint64_t length, GrowBuffer *stream) {
    if (length > static_cast<uint64_t>(INT32_MAX)) {
        buffer_release(stream);
        return -9;
    }
    Tables tables = {static_cast<int32_t *>(malloc(kHashSize * sizeof(int32_t))),
                     static_cast<int32_t *>(malloc(kWindow * sizeof(int32_t)))};
    bool ok = tables.head && tables.prev;
    if (ok) {
        memset(tables.head, 0xFF, kHashSize * sizeof(int32_t));  // every entry -1
        const uint8_t header[2] = {0x78, 0x01};
        buffer_append_bytes(stream, header, 2);
        BitWriter writer = {stream, 0, 0};
        ok = !stream->failed && writer_room(&writer);
        if (ok) {
            put_bits(&writer, 3, 3);  // BFINAL 1, BTYPE 01
            ok = compress_symbols(input, static_cast<int32_t>(length), tables, &writer);
        }
        if (ok) ok = writer_room(&writer);
        if (ok) {
            put_bits(&writer, 0, 7);  // end of block, symbol 256
            writer.pending += 7;      // pad the last byte with zero bits
            writer.pending &= ~7u;
            flush_bytes(&writer);
            append_u32be(stream, adler32_update(1, input, length));
            ok = !stream->failed;
        }
    }
    free(tables.head);
    free(tables.prev);
    if (!ok) {
        buffer_release(stream);
        stream->failed = 1;
        return -9;
    }
    return 0;
}
