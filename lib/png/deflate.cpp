// Fixed-Huffman deflate. Every symbol's bits come from tables built at
// compile time (Huffman code already bit-reversed, extra bits merged in), and
// bits go out through a 64-bit accumulator that is flushed in whole bytes.
//
// Every position with three bytes left is inserted before a later position is
// searched, so the candidates of a position (the latest 48 positions with its
// hash, as far as they lie within 32767 bytes) follow from the input alone.
// They are therefore kept per hash value: a ring of the 48 latest positions,
// the slot of the latest and how many the ring holds. A search reads its
// candidates side by side instead of following a chain: vector compares of
// their tags (the low halves of bytes 3 and 4 after each position, computed
// for the whole input with the hashes) pick those that may match five bytes
// or more, whose first sixteen bytes are then compared at once, candidate by
// candidate with independent loads; only candidates that share all sixteen
// are measured further, in order. The longest match wins, the nearest one on
// equal lengths, exactly as a chain walk in order decides.
//
// The input lies in a window buffer of fixed size; positions count from the
// start of the input.
#include "png/deflate.h"

#include <cstdlib>
#include <cstring>

#include "ifsdecode.h"
#include "png/checksums.h"
#include "png/deflate_segment.h"
#include "parallel/unit_pool.h"

#if IFSDECODE_HAVE_X86_PATHS
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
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


constexpr uint32_t kRing = kMaxCandidates;  // a multiple of 16
static_assert(kRing % 16 == 0 && kRing <= 48, "slot masks take sixteen slots a step and leave 16 bits free");
// A hash's ring in 16-bit units: its positions, then their one-byte tags.
constexpr uint32_t kRingStride = kRing + kRing / 2;
// Bytes a position of the main loop may read ahead: the longest match, and
// an eight-byte load or a hash at its end.
constexpr int32_t kLookahead = static_cast<int32_t>(kMaxMatch) + 8;
// The window: the 32 KiB that later matches may reach back to, and room for
// new input.
constexpr uint32_t kWindowBytes = 128 * 1024;
// The tables of positions ahead are prefetched in two stages of this many
// positions (twice it is less than kLookahead).
constexpr int32_t kPrefetchStep = 2;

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
    // One instruction where trailing zeros of 0 count as 64 (BMI1).
    uint32_t bits = difference ? static_cast<uint32_t>(__builtin_ctzll(difference)) : 64;
    return bits >> 3;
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

// Bytes a search compares at once at each candidate.
constexpr uint32_t kPrefix = 16;

// Number of equal leading bytes of the kPrefix bytes at a and b, 0 to 16;
// with kVector in one vector compare (SSE2).
template <bool kVector>
inline uint32_t equal_prefix(const uint8_t *a, const uint8_t *b) {
#if IFSDECODE_HAVE_X86_PATHS
    if (kVector) {
        __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
        // Bits 16 and up of the inverted mask are set, so it is never 0.
        return static_cast<uint32_t>(__builtin_ctz(~static_cast<uint32_t>(_mm_movemask_epi8(same))));
    }
#endif
    uint32_t low = equal_bytes(load_le64(a) ^ load_le64(b));
    uint32_t high = equal_bytes(load_le64(a + 8) ^ load_le64(b + 8));
    return low + (low == 8 ? high : 0);
}

struct Match {
    uint32_t length;
    int32_t distance;
};

// The input as the search sees it: position q is at data + (q - start), its
// hash (when it has three bytes) at hashes + (q - start) and its tag (when
// it has five) at tags + (q - start).
struct Input {
    const uint8_t *data;
    const uint16_t *hashes;
    const uint8_t *tags;
    int32_t start;
    const uint8_t *at(int32_t q) const { return data + (q - start); }
    uint32_t hash(int32_t q) const { return hashes[q - start]; }
};

// The hashes of the positions 0 .. count - 1 of `bytes` (which holds count + 2 bytes).
void compute_hashes_portable(const uint8_t *bytes, uint16_t *hashes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) hashes[i] = static_cast<uint16_t>(hash_at(bytes + i));
}

#if IFSDECODE_HAVE_X86_PATHS
// Only the low 15 bits of b0 times 31153 count, so 16-bit products do.
void compute_hashes_sse2(const uint8_t *bytes, uint16_t *hashes, uint32_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(31153);
    const __m128i low15 = _mm_set1_epi16(0x7FFF);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 1));
        __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 2));
        for (int half = 0; half < 2; ++half) {
            __m128i x0 = half ? _mm_unpackhi_epi8(b0, zero) : _mm_unpacklo_epi8(b0, zero);
            __m128i x1 = half ? _mm_unpackhi_epi8(b1, zero) : _mm_unpacklo_epi8(b1, zero);
            __m128i x2 = half ? _mm_unpackhi_epi8(b2, zero) : _mm_unpacklo_epi8(b2, zero);
            __m128i h = _mm_and_si128(_mm_xor_si128(_mm_mullo_epi16(x0, factor), _mm_slli_epi16(x1, 8)), low15);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(hashes + i + 8 * half), _mm_xor_si128(h, x2));
        }
    }
    compute_hashes_portable(bytes + i, hashes + i, count - i);
}

IFSDECODE_TARGET_AVX2 void compute_hashes_avx2(const uint8_t *bytes, uint16_t *hashes, uint32_t count) {
    const __m256i factor = _mm256_set1_epi16(31153);
    const __m256i low15 = _mm256_set1_epi16(0x7FFF);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i x0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
        __m256i x1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 1)));
        __m256i x2 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 2)));
        __m256i h = _mm256_and_si256(_mm256_xor_si256(_mm256_mullo_epi16(x0, factor), _mm256_slli_epi16(x1, 8)), low15);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(hashes + i), _mm256_xor_si256(h, x2));
    }
    compute_hashes_portable(bytes + i, hashes + i, count - i);
}
#endif

// A kernel over the input bytes in each of its processor versions, and the
// one a path runs.
template <typename Value>
struct PathKernel {
    void (*portable)(const uint8_t *bytes, Value *out, uint32_t count);
#if IFSDECODE_HAVE_X86_PATHS
    void (*sse2)(const uint8_t *bytes, Value *out, uint32_t count);
    void (*avx2)(const uint8_t *bytes, Value *out, uint32_t count);
#endif
};

template <typename Value>
void run_kernel(const PathKernel<Value> &kernel, const uint8_t *bytes, Value *out, uint32_t count, CpuPath path) {
#if IFSDECODE_HAVE_X86_PATHS
    if (path == CpuPath::avx2) return kernel.avx2(bytes, out, count);
    if (path == CpuPath::sse2) return kernel.sse2(bytes, out, count);
#endif
    (void)path;
    kernel.portable(bytes, out, count);
}

// The tags of the positions 0 .. count - 1 of `bytes` (which holds count + 4
// bytes): the low four bits of byte 3 after each, then those of byte 4.
void compute_tags_portable(const uint8_t *bytes, uint8_t *tags, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) tags[i] = static_cast<uint8_t>(((bytes[i + 3] & 0x0Fu) << 4) | (bytes[i + 4] & 0x0Fu));
}

#if IFSDECODE_HAVE_X86_PATHS
// A 16-bit shift moves each byte's low half up; the bits that cross into
// the next byte are masked off.
void compute_tags_sse2(const uint8_t *bytes, uint8_t *tags, uint32_t count) {
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i low = _mm_set1_epi8(0x0F);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 3));
        __m128i b4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 4));
        __m128i tag = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(b3, 4), high), _mm_and_si128(b4, low));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(tags + i), tag);
    }
    compute_tags_portable(bytes + i, tags + i, count - i);
}
#endif

// Tags take a small part of the time: the AVX2 path uses the SSE2 kernel.
#if IFSDECODE_HAVE_X86_PATHS
constexpr PathKernel<uint16_t> kHashKernel = {compute_hashes_portable, compute_hashes_sse2, compute_hashes_avx2};
constexpr PathKernel<uint8_t> kTagKernel = {compute_tags_portable, compute_tags_sse2, compute_tags_sse2};
#else
constexpr PathKernel<uint16_t> kHashKernel = {compute_hashes_portable};
constexpr PathKernel<uint8_t> kTagKernel = {compute_tags_portable};
#endif

void compute_hashes(const uint8_t *bytes, uint16_t *hashes, uint32_t count, CpuPath path) {
    run_kernel(kHashKernel, bytes, hashes, count, path);
}

// The tables of the match search, per hash value: `head` the latest
// position inserted with it (kNoPosition for none), `slot` the ring slot it
// went to, `count` how many positions of its live sequence the ring holds
// (at most kRing), and a ring of the latest kRing of them, each one slot
// after the one before, the first of a live sequence at slot 0. A ring holds
// the low 16 bits of each position, and after them, slot for slot, each
// position's tag: the low four bits of byte 3 after it, then those of byte 4
// (144 bytes a ring, 4.5 MiB in all).
// When a position lies 32768 or more bytes after the latest
// one of its hash, every earlier one is out of reach for good: the live sequence
// starts anew. Within a live sequence each position lies less than 32768
// bytes before the next, so walking back from p, each entry's distance
// (p minus the entry, modulo 65536) is exact until the first one that is out
// of reach, which shows as 32768 or more.
struct Buckets {
    DeflateHashHead *heads;  // head and count side by side: one cache line
    uint16_t *ring;          // kRingStride entries per hash value
};

constexpr int32_t kNoPosition = -kWindow - 1;

// from - to, for positions up to INT32_MAX and kNoPosition.
inline uint32_t distance_back(int32_t from, int32_t to) {
    return static_cast<uint32_t>(from) - static_cast<uint32_t>(to);
}

inline uint32_t tag_at(const uint8_t *q) { return ((q[3] & 0x0Fu) << 4) | (q[4] & 0x0Fu); }

// The tags of a ring, after its positions.
inline uint8_t *ring_tags(uint16_t *ring) { return reinterpret_cast<uint8_t *>(ring + kRing); }
inline const uint8_t *ring_tags(const uint16_t *ring) { return reinterpret_cast<const uint8_t *>(ring + kRing); }

// Puts position q with its tag into a ring's slot.
inline void ring_store(uint16_t *ring, uint32_t slot, int32_t q, uint32_t tag) {
    ring[slot] = static_cast<uint16_t>(q);
    ring_tags(ring)[slot] = static_cast<uint8_t>(tag);
}

// The distance from p back to the position of a ring entry, modulo 65536.
inline uint32_t entry_distance(int32_t p, uint32_t entry) { return (static_cast<uint32_t>(p) - entry) & 0xFFFFu; }

// The tag of position q. Without kGuarded q has five bytes, and its tag has
// been computed; with kGuarded the bytes may lie past `end`, and then the tag
// is 0: such a position is never a candidate of a search that uses tags.
template <bool kGuarded>
inline uint32_t tag_of(const Input &in, int32_t q, int32_t end) {
    if (!kGuarded) return in.tags[q - in.start];
    if (q + 4 >= end) return 0;
    return tag_at(in.at(q));
}

// Puts position q with its tag into the ring of hash h after the latest
// one, or at slot 0 when it starts a new live sequence.
inline void insert_one(Buckets buckets, int32_t q, uint32_t h, uint32_t tag) {
    DeflateHashHead &head = buckets.heads[h];
    const bool live = distance_back(q, head.latest) < static_cast<uint32_t>(kWindow);
    uint32_t slot = head.slot + 1 == kRing ? 0 : head.slot + 1u;
    uint32_t count = head.count + 1u;
    slot = live ? slot : 0;
    count = !live ? 1u : count < kRing ? count : kRing;
    ring_store(buckets.ring + h * kRingStride, slot, q, tag);
    head = {q, static_cast<uint16_t>(count), static_cast<uint16_t>(slot)};
}

template <bool kGuarded>
inline void insert_position(const Buckets &buckets, const Input &in, int32_t position, uint32_t h, int32_t end) {
    insert_one(buckets, position, h, tag_of<kGuarded>(in, position, end));
}

// Inserts the positions from .. to (inclusive) after a match. The addresses
// are copied first: the byte stores of the tags could otherwise change them,
// as far as the compiler knows, and it would load them anew for every
// position.
template <bool kGuarded>
inline void insert_span(const Buckets &buckets, const Input &in, int32_t from, int32_t to, int32_t end) {
    const Buckets tables = buckets;
    if (kGuarded) {
        for (int32_t q = from; q <= to; ++q) insert_one(tables, q, in.hash(q), tag_of<kGuarded>(in, q, end));
        return;
    }
    const uint16_t *hashes = in.hashes + (from - in.start);
    const uint8_t *tags = in.tags + (from - in.start);
    const int32_t count = to - from + 1;
    for (int32_t i = 0; i < count; ++i) insert_one(tables, from + i, hashes[i], tags[i]);
}

// The candidates of a search at p: the ring of its hash, the slot of the
// latest position, and how many of the latest ones may be taken (at most 48,
// before any check of reach).
struct Candidates {
    const uint16_t *ring;
    uint32_t newestSlot;
    uint32_t count;
    uint32_t slot_of(uint32_t rank) const { return newestSlot >= rank ? newestSlot - rank : newestSlot + kRing - rank; }
    int32_t position(int32_t p, uint32_t rank) const {
        return p - static_cast<int32_t>(entry_distance(p, ring[slot_of(rank)]));
    }
};

// For the slots of a ring: bit s of `far` when slot s lies 32768 or more
// (modulo 65536) before p, bit s of `tag` when its tag equals p's, bit s of
// `third` when the tag's half from byte 3 equals p's; and in back[s] the
// distance from p back to slot s, modulo 65536. Only the slots marked in
// `wanted` need to be right.
struct SlotMasks {
    uint64_t far;
    uint64_t tag;
    uint64_t third;
};

constexpr uint32_t kThirdTagMask = 0xF0;

SlotMasks slot_masks_portable(const uint16_t *ring, int32_t p, uint32_t tag, uint64_t wanted, uint16_t *back) {
    SlotMasks masks = {0, 0, 0};
    const uint8_t *tags = ring_tags(ring);
    for (uint32_t slot = 0; slot < kRing; ++slot) {
        if (!((wanted >> slot) & 1)) continue;
        back[slot] = static_cast<uint16_t>(entry_distance(p, ring[slot]));
        masks.far |= static_cast<uint64_t>(back[slot] > static_cast<uint32_t>(kMaxDistance)) << slot;
        masks.tag |= static_cast<uint64_t>(tags[slot] == tag) << slot;
        masks.third |= static_cast<uint64_t>(((tags[slot] ^ tag) & kThirdTagMask) == 0) << slot;
    }
    return masks;
}

#if IFSDECODE_HAVE_X86_PATHS
// Sixteen slots at a time. Bit 15 of p minus a position is set exactly when
// the distance modulo 65536 is 32768 or more; signed saturation keeps the
// sign bits when two vectors are packed into bytes. Tags compare as bytes,
// and their halves from byte 3 by the high bits of the difference.
inline SlotMasks slot_masks_sse2(const uint16_t *ring, int32_t p, uint32_t tag, uint64_t wanted, uint16_t *back) {
    const __m128i here = _mm_set1_epi16(static_cast<int16_t>(p));
    const __m128i tagBytes = _mm_set1_epi8(static_cast<char>(tag));
    const __m128i thirdBits = _mm_set1_epi8(static_cast<char>(kThirdTagMask));
    const uint8_t *tags = ring_tags(ring);
    SlotMasks masks = {0, 0, 0};
    for (uint32_t slot = 0; slot < kRing; slot += 16) {
        if (!((wanted >> slot) & 0xFFFF)) continue;
        __m128i distances[2];
        for (uint32_t i = 0; i < 2; ++i) {
            __m128i positions = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ring + slot + 8 * i));
            distances[i] = _mm_sub_epi16(here, positions);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(back + slot + 8 * i), distances[i]);
        }
        __m128i differ = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(tags + slot)), tagBytes);
        __m128i same = _mm_cmpeq_epi8(differ, _mm_setzero_si128());
        __m128i third = _mm_cmpeq_epi8(_mm_and_si128(differ, thirdBits), _mm_setzero_si128());
        masks.far |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(distances[0], distances[1]))) << slot;
        masks.tag |= static_cast<uint64_t>(_mm_movemask_epi8(same)) << slot;
        masks.third |= static_cast<uint64_t>(_mm_movemask_epi8(third)) << slot;
    }
    return masks;
}

// 32 slots at a time: the packing works within 16-byte halves, and a
// permutation puts the bytes back in slot order before one movemask. Every
// slot is read: no branch depends on the candidates.
IFSDECODE_TARGET_AVX2 inline uint32_t sign_bits_avx2(__m256i a, __m256i b) {
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(packed));
}

IFSDECODE_TARGET_AVX2 inline SlotMasks slot_masks_avx2(const uint16_t *ring, int32_t p, uint32_t tag,
                                                      uint64_t wanted, uint16_t *back) {
    (void)wanted;
    const __m256i here = _mm256_set1_epi16(static_cast<int16_t>(p));
    const uint8_t *tags = ring_tags(ring);
    SlotMasks masks = {0, 0, 0};
    uint32_t slot = 0;
    for (; slot + 32 <= kRing; slot += 32) {
        __m256i distances[2];
        for (uint32_t i = 0; i < 2; ++i) {
            __m256i positions = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ring + slot + 16 * i));
            distances[i] = _mm256_sub_epi16(here, positions);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(back + slot + 16 * i), distances[i]);
        }
        __m256i differ = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(tags + slot)),
                                          _mm256_set1_epi8(static_cast<char>(tag)));
        __m256i same = _mm256_cmpeq_epi8(differ, _mm256_setzero_si256());
        __m256i third = _mm256_cmpeq_epi8(_mm256_and_si256(differ, _mm256_set1_epi8(static_cast<char>(kThirdTagMask))),
                                          _mm256_setzero_si256());
        masks.far |= static_cast<uint64_t>(sign_bits_avx2(distances[0], distances[1])) << slot;
        masks.tag |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(same))) << slot;
        masks.third |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(third))) << slot;
    }
    if (slot < kRing) {
        // Sixteen slots left: packed with themselves, the low 16 bits are theirs.
        __m256i positions = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ring + slot));
        __m256i distances = _mm256_sub_epi16(here, positions);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(back + slot), distances);
        __m128i differ = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(tags + slot)),
                                       _mm_set1_epi8(static_cast<char>(tag)));
        __m128i same = _mm_cmpeq_epi8(differ, _mm_setzero_si128());
        __m128i third = _mm_cmpeq_epi8(_mm_and_si128(differ, _mm_set1_epi8(static_cast<char>(kThirdTagMask))),
                                       _mm_setzero_si128());
        masks.far |= static_cast<uint64_t>(sign_bits_avx2(distances, distances) & 0xFFFFu) << slot;
        masks.tag |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(same))) << slot;
        masks.third |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(third))) << slot;
    }
    return masks;
}
#endif


constexpr uint64_t kSlotBits = (1ull << kRing) - 1;

// Slot masks turned into rank masks and back: slot s stands for rank
// (newest - s) modulo kRing, and rank k is bit 63 - k. `turn` is
// kRing - 1 - newest, and slot masks use the low kRing bits.
inline uint64_t slots_to_ranks(uint64_t slots, uint32_t turn) {
    uint64_t turned = turn ? ((slots << turn) | (slots >> (kRing - turn))) & kSlotBits : slots;
    return turned << (64 - kRing);
}

inline uint64_t ranks_to_slots(uint64_t ranks, uint32_t turn) {
    uint64_t slots = ranks >> (64 - kRing);
    return turn ? ((slots >> turn) | (slots << (kRing - turn))) & kSlotBits : slots;
}

// Leading one bits of a word, 0 to 64.
inline uint32_t leading_ones(uint64_t value) {
    return ~value ? static_cast<uint32_t>(__builtin_clzll(~value)) : 64;
}

// The ranks 0 .. count - 1 as bits of a word whose bit 63 - k stands for rank k.
inline uint64_t first_ranks(uint32_t count) { return count ? ~0ull << (64 - count) : 0; }

// The key of a candidate `distance` bytes back: its number of equal leading
// bytes (at most kPrefix) from bit 16 on, and the distance inverted in the
// low 16 bits. The largest key is the longest prefix and, among equal ones,
// the nearest candidate.
template <bool kVector>
inline uint32_t candidate_key(const uint8_t *here, uint32_t distance) {
    uint32_t equal = equal_prefix<kVector>(here - distance, here);
    // distance ^ 0xFFFF for a distance below 65536, in one subtraction.
    return ((equal << 16) | 0xFFFFu) - distance;
}

// The best key of the slots in `slots` (0 for none).
template <bool kVector>
inline uint32_t best_key(const uint8_t *here, const uint16_t *back, uint64_t slots) {
    uint32_t best = 0;
    for (; slots; slots &= slots - 1) {
        uint32_t slot = static_cast<uint32_t>(__builtin_ctzll(slots));
        uint32_t key = candidate_key<kVector>(here, back[slot]);
        best = key > best ? key : best;
    }
    return best;
}

// Number of equal leading bytes of a and b, at most `limit`; with kVector
// sixteen at a time in one vector compare (SSE2).
template <bool kVector>
inline uint32_t long_match_length(const uint8_t *a, const uint8_t *b, uint32_t limit) {
    uint32_t k = 0;
#if IFSDECODE_HAVE_X86_PATHS
    if (kVector) {
        for (; k + 16 <= limit; k += 16) {
            __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + k)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k)));
            uint32_t differ = ~static_cast<uint32_t>(_mm_movemask_epi8(same)) & 0xFFFFu;
            if (differ) return k + static_cast<uint32_t>(__builtin_ctz(differ));
        }
    }
#endif
    return k + match_length(a + k, b + k, limit - k);
}

// The candidates of the key's rank and later that share p's first eight
// bytes, measured in order of rank: the longest, the nearest on equal
// lengths. Only those in `ranks` (bit 63 - k for rank k) are looked at. Once
// a match is found, a candidate that differs from p in the eight bytes that
// end at its length cannot be longer and is passed over unmeasured.
template <bool kVector>
Match measure_long_candidates(const uint8_t *here, const Candidates &candidates, int32_t p, uint32_t limit,
                              uint64_t ranks) {
    const uint64_t word = load_le64(here);
    Match best = {0, 0};
    while (ranks) {
        uint32_t rank = static_cast<uint32_t>(__builtin_clzll(ranks));
        ranks &= ~(1ull << (63 - rank));
        uint32_t distance = entry_distance(p, candidates.ring[candidates.slot_of(rank)]);
        const uint8_t *there = here - distance;
        // A longer match shares the eight bytes that end at the best length
        // so far (which lies below limit, within the match's reach).
        const uint32_t probe = best.length ? best.length - 7 : 0;
        if (load_le64(there) != word || load_le64(there + probe) != load_le64(here + probe)) continue;
        uint32_t length = 8 + long_match_length<kVector>(there + 8, here + 8, limit - 8);
        if (length > best.length) {
            best = {length, static_cast<int32_t>(distance)};
            if (length == limit) break;
        }
    }
    return best;
}

// A few candidates are simply scored in order of rank, up to the first one
// out of reach (limit at least kPrefix).
template <bool kVector>
Match search_few(const uint8_t *here, const Candidates &candidates, int32_t p, uint32_t limit) {
    uint32_t bestKey = 0;
    uint32_t n = 0;
    for (; n < candidates.count; ++n) {
        uint32_t distance = entry_distance(p, candidates.ring[candidates.slot_of(n)]);
        if (distance > static_cast<uint32_t>(kMaxDistance)) break;
        uint32_t key = (equal_prefix<kVector>(here - distance, here) << 6) | (63 - n);
        bestKey = key > bestKey ? key : bestKey;
    }
    if (n == 0) return Match{0, 0};
    uint32_t rank = 63 - (bestKey & 63);
    if ((bestKey >> 6) < kPrefix) return Match{bestKey >> 6, p - candidates.position(p, rank)};
    return measure_long_candidates<kVector>(here, candidates, p, limit, first_ranks(n) & (~0ull >> rank));
}

// The nearest of the first n candidates that matches three bytes, when none
// matches four: its match is exactly three bytes long (length 0 for none).
Match nearest_three(const uint8_t *here, const Candidates &candidates, int32_t p, uint32_t n, uint64_t word) {
    for (uint32_t rank = 0; rank < n; ++rank) {
        uint32_t distance = entry_distance(p, candidates.ring[candidates.slot_of(rank)]);
        if (equal_bytes(load_le64(here - distance) ^ word) >= kMinMatch) {
            return Match{kMinMatch, static_cast<int32_t>(distance)};
        }
    }
    return Match{0, 0};
}

// Longest match among more than four candidates (limit at least kPrefix), the
// nearest on equal lengths, from the slot masks of their ring and the
// distances in `back`. Only a candidate whose tag equals p's can match five
// bytes or more, so those are scored first by their first kPrefix bytes, free
// of branches; a key tells the nearest by its distance, so they are taken
// slot by slot, in any order. When none reaches five, only those whose tag
// shares the half from byte 3 with p's can match four, so they are scored
// next; when none of them reaches four either, the nearest candidate that
// matches three wins. Rank masks have bit 63 - k for rank k.
template <bool kVector>
__attribute__((always_inline)) inline Match score_ring(const uint8_t *here, const Candidates &candidates, int32_t p,
                                                       uint32_t limit, uint64_t wanted, const SlotMasks &masks,
                                                       const uint16_t *back) {
    const uint32_t turn = kRing - 1 - candidates.newestSlot;
    // Mostly every candidate lies within reach: then none of the rank masks
    // is needed to find the first one that does not.
    uint32_t n = candidates.count;
    uint64_t reach = wanted;
    if (masks.far & wanted) {
        const uint32_t inReach = leading_ones(~slots_to_ranks(masks.far, turn));  // below count
        if (inReach == 0) return Match{0, 0};
        n = inReach;
        reach = ranks_to_slots(first_ranks(n), turn);
    }
    const uint64_t tagged = masks.tag & reach;
    uint32_t bestKey = best_key<kVector>(here, back, tagged);
    if (bestKey < (5u << 16)) {
        // Every candidate is shorter than five bytes.
        uint32_t key = best_key<kVector>(here, back, masks.third & reach & ~tagged);
        bestKey = key > bestKey ? key : bestKey;
        if (bestKey < (4u << 16)) return nearest_three(here, candidates, p, n, load_le64(here));
    }
    const uint32_t length = bestKey >> 16;
    const uint32_t distance = (bestKey & 0xFFFFu) ^ 0xFFFFu;
    if (length < kPrefix) return Match{length, static_cast<int32_t>(distance)};
    // Sixteen bytes or more: the candidates from the best one on are measured
    // in order of rank. Within reach each distance belongs to one rank.
    uint32_t rank = 0;
    while (back[candidates.slot_of(rank)] != distance) ++rank;
    return measure_long_candidates<kVector>(here, candidates, p, limit, slots_to_ranks(tagged, turn) & (~0ull >> rank));
}

// The slots of the first `count` ranks (count at least 1). A live sequence
// fills its ring from slot 0 on, so until it has gone round (count below
// kRing, and the latest in slot count - 1) they are slots 0 .. count - 1.
inline uint64_t wanted_slots(const Candidates &candidates) { return kSlotBits >> (kRing - candidates.count); }

// The search of a ring on each processor path, with the scoring compiled
// for that path. `tag` is p's tag.
Match search_ring_portable(const uint8_t *here, const Candidates &candidates, int32_t p, uint32_t tag,
                           uint32_t limit) {
    const uint64_t wanted = wanted_slots(candidates);
    uint16_t back[kRing];
    SlotMasks masks = slot_masks_portable(candidates.ring, p, tag, wanted, back);
    return score_ring<false>(here, candidates, p, limit, wanted, masks, back);
}

#if IFSDECODE_HAVE_X86_PATHS
Match search_ring_sse2(const uint8_t *here, const Candidates &candidates, int32_t p, uint32_t tag, uint32_t limit) {
    const uint64_t wanted = wanted_slots(candidates);
    uint16_t back[kRing];
    SlotMasks masks = slot_masks_sse2(candidates.ring, p, tag, wanted, back);
    return score_ring<true>(here, candidates, p, limit, wanted, masks, back);
}

// With the bit instructions that every processor with AVX2 has (checked
// when the stream starts): counting trailing zeros is defined for 0, and
// shifts take their count from any register.
__attribute__((target("avx2,bmi,bmi2"))) Match search_ring_avx2(const uint8_t *here, const Candidates &candidates,
                                                               int32_t p, uint32_t tag, uint32_t limit) {
    const uint64_t wanted = wanted_slots(candidates);
    uint16_t back[kRing];
    SlotMasks masks = slot_masks_avx2(candidates.ring, p, tag, wanted, back);
    return score_ring<true>(here, candidates, p, limit, wanted, masks, back);
}
#endif

// Longest match among the candidates (limit at least kPrefix), the nearest
// on equal lengths: a few are simply scored in order, more through the slot
// masks of their ring.
inline Match search_position(const Input &in, const Candidates &candidates, int32_t p, uint32_t limit,
                             CpuPath path) {
    const uint8_t *here = in.at(p);
    if (candidates.count <= 4) {
        return path == CpuPath::portable ? search_few<false>(here, candidates, p, limit)
                                         : search_few<true>(here, candidates, p, limit);
    }
    const uint32_t tag = in.tags[p - in.start];
#if IFSDECODE_HAVE_X86_PATHS
    if (path == CpuPath::avx2) return search_ring_avx2(here, candidates, p, tag, limit);
    if (path == CpuPath::sse2) return search_ring_sse2(here, candidates, p, tag, limit);
#endif
    (void)path;
    return search_ring_portable(here, candidates, p, tag, limit);
}

// The same search for the last positions (limit below kPrefix), byte by byte, in
// order of rank until the first candidate out of reach.
Match search_near_end(const Input &in, const Candidates &candidates, int32_t p, uint32_t limit) {
    const uint8_t *here = in.at(p);
    Match best = {0, 0};
    for (uint32_t rank = 0; rank < candidates.count; ++rank) {
        uint32_t distance = entry_distance(p, candidates.ring[candidates.slot_of(rank)]);
        if (distance > static_cast<uint32_t>(kMaxDistance)) break;
        int32_t c = p - static_cast<int32_t>(distance);
        uint32_t length = match_length(in.at(c), here, limit);
        if (length > best.length) {
            best = {length, p - c};
            if (length == limit) break;
        }
    }
    return best;
}

// Starts loading the whole ring of hash h, which a search reads: its 144
// bytes start 0, 16, 32 or 48 bytes into a cache line (the table is a heap
// block, 16-byte aligned), so they lie in the three lines from the one of
// its start.
inline void prefetch_ring(const Buckets &buckets, uint32_t h) {
    const char *ring = reinterpret_cast<const char *>(buckets.ring + h * kRingStride);
    __builtin_prefetch(ring);
    __builtin_prefetch(ring + 64);
    __builtin_prefetch(ring + 128);
}

// The candidates of p with hash h; count 0 when the latest one is out of reach.
inline Candidates candidates_of(const Buckets &buckets, uint32_t h, int32_t p) {
    const DeflateHashHead head = buckets.heads[h];
    Candidates candidates = {buckets.ring + h * kRingStride, head.slot, 0};
    if (distance_back(p, head.latest) <= static_cast<uint32_t>(kMaxDistance)) candidates.count = head.count;
    return candidates;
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
        uint32_t h = in.hash(p);
        uint32_t limit = kFullLength || end - p >= static_cast<int32_t>(kMaxMatch) ? kMaxMatch
                                                                                   : static_cast<uint32_t>(end - p);
        Candidates candidates = candidates_of(buckets, h, p);
        Match best = {0, 0};
        if (candidates.count > 0) {
            best = kFullLength || limit >= kPrefix ? search_position(in, candidates, p, limit, path)
                                             : search_near_end(in, candidates, p, limit);
        }
        insert_position<!kFullLength>(buckets, in, p, h, end);
        if (best.length < kMinMatch) {
            put_literal(writer, *here);
            ++p;
            if (kFullLength) {
                // Start loading the tables of positions a little ahead,
                // which on data that hardly repeats are searched soon (only
                // a hint: the tables may change before those searches). In
                // two stages: the head of a position four ahead, and the
                // ring of one two ahead, whose head came two positions ago.
                __builtin_prefetch(buckets.heads + in.hash(p + 2 * kPrefetchStep));
                prefetch_ring(buckets, in.hash(p + kPrefetchStep));
            }
            continue;
        }
        int32_t matchEnd = p + static_cast<int32_t>(best.length);
        // The next search is at the match's end: its ring starts loading
        // while the match is written and its positions are inserted.
        if (kFullLength) prefetch_ring(buckets, in.hash(matchEnd));
        put_match(writer, best.length, static_cast<uint32_t>(best.distance));
        int32_t insertEnd = matchEnd - 1 < lastHashed ? matchEnd - 1 : lastHashed;
        insert_span<!kFullLength>(buckets, in, p + 1, insertEnd, end);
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
    const Input in = {s->window, s->hashes, s->tags, s->windowStart};
    const Buckets buckets = {s->hashHeads, s->ring};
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
    s->tables.reset();
    s->hashHeads = nullptr;
    s->ring = nullptr;
    s->window = nullptr;
    s->hashes = nullptr;
    s->tags = nullptr;
}

int fail(DeflateStream *s) {
    release_tables(s);
    s->failed = true;
    s->out->failed = 1;
    return IFSDECODE_ERR_MEMORY;
}

// The processor path the compressor runs on for the path asked for: an
// available one, and SSE2 instead of AVX2 where BMI1 or BMI2 is missing (the
// AVX2 search also uses them).
CpuPath search_path(CpuPath path) {
    CpuPath chosen = cpu_path_available(path) ? path : CpuPath::portable;
#if IFSDECODE_HAVE_X86_PATHS
    if (chosen == CpuPath::avx2 && !(__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))) {
        chosen = CpuPath::sse2;
    }
#endif
    return chosen;
}

// The one-stream tables in one block: the rings (4.5 MiB) where two whole
// large pages lie under them, and the heads, hashes, window and tags (0.75
// MiB) in the room beside them. The rings start at the block's start when
// that lies on a large-page boundary or less than kRingSpare before one, else
// kRingSpare before the next boundary, at most kRingLead into the block; the
// other tables go before them when that leaves room for them, else after
// them (then the rings start less than kSmallTables in, and more than that is
// left after them). Where the system put the rings' own block, it often held
// only one whole large page: 2.5 MiB were then touched 4 KiB at a time, about
// 500 page faults more in a 1024 x 768 conversion. The room left over is
// never touched, so it takes address space only.
constexpr uint64_t kRingBytes = static_cast<uint64_t>(kHashSize) * kRingStride * sizeof(uint16_t);
constexpr uintptr_t kLargePage = 2u << 20;
constexpr uintptr_t kRingSpare = kRingBytes - 2 * kLargePage;  // 0.5 MiB
constexpr uintptr_t kRingLead = kLargePage - kRingSpare;        // 1.5 MiB
constexpr uint64_t kHeadBytes = static_cast<uint64_t>(kHashSize) * sizeof(DeflateHashHead);
constexpr uint64_t kHashBytes = static_cast<uint64_t>(kWindowBytes) * sizeof(uint16_t);
constexpr uint64_t kSmallTables = kHeadBytes + kHashBytes + 2 * uint64_t(kWindowBytes);
constexpr uint64_t kTableBlock = kRingBytes + kRingLead;
static_assert(kRingBytes > 2 * kLargePage && kRingSpare % 16 == 0, "two large pages and a part");
static_assert(2 * kSmallTables <= kRingLead, "the other tables fit before or after the rings");

void lay_out_tables(DeflateStream *s) {
    uint8_t *block = s->tables.get();
    const uintptr_t within = reinterpret_cast<uintptr_t>(block) & (kLargePage - 1);
    const uintptr_t shift = within == 0 || within >= kRingLead ? 0 : kRingLead - within;
    s->ring = reinterpret_cast<uint16_t *>(block + shift);
    uint8_t *small = shift >= kSmallTables ? block : block + shift + kRingBytes;
    s->hashHeads = reinterpret_cast<DeflateHashHead *>(small);
    s->hashes = reinterpret_cast<uint16_t *>(small + kHeadBytes);
    s->window = small + kHeadBytes + kHashBytes;
    s->tags = s->window + kWindowBytes;
}

// Asks the system to back the whole 2 MiB stretches of a large block with
// 2 MiB pages where it can. The rings are touched all over by any picture
// of some size: in 4 KiB pages the first touches of their 4.5 MiB cost over
// a thousand page faults (about a third of those of a 1024 x 768
// conversion), in 2 MiB pages a handful. Only a hint: the contents do not
// change, a refusal changes nothing, and memory outside the block is left
// alone (the stretches lie inside it).
void advise_large_pages(void *block, uint64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t to = (start + bytes) & ~(kLargePage - 1);
    if (from < to) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Allocates the tables and the window, appends the zlib header and opens
// the block.
int deflate_start(DeflateStream *s, GrowBuffer *stream, CpuPath path) {
    *s = DeflateStream{};
    s->out = stream;
    s->path = search_path(path);
    s->adler = 1;
    s->tables = heap_array_zeroed<uint8_t>(kTableBlock);
    s->windowCapacity = kWindowBytes;
    if (!s->tables) return fail(s);
    lay_out_tables(s);
    advise_large_pages(s->ring, kRingBytes);
    for (int32_t h = 0; h < kHashSize; ++h) s->hashHeads[h] = {kNoPosition, 0, 0};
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
    return deflate_start(deflate, stream, path);
}

uint8_t *deflate_input_space(DeflateStream *s, uint64_t *room) {
    *room = 0;
    if (s->failed) return nullptr;
    uint32_t used = static_cast<uint32_t>(s->end - s->windowStart);
    if (used == s->windowCapacity) {
        // Keep the 32 KiB before the next position, which later matches may
        // reach, and the positions not yet compressed.
        int32_t keepFrom = s->position - kWindow;
        if (keepFrom < s->windowStart) keepFrom = s->windowStart;
        uint32_t shift = static_cast<uint32_t>(keepFrom - s->windowStart);
        uint32_t kept = used - shift;
        memmove(s->window, s->window + shift, kept);
        memmove(s->hashes, s->hashes + shift, (s->hashed - shift) * sizeof(uint16_t));
        s->hashed -= shift;
        memmove(s->tags, s->tags + shift, s->tagged - shift);
        s->tagged -= shift;
        s->windowStart = keepFrom;
        used = kept;
    }
    *room = s->windowCapacity - used;
    return s->window + used;
}

int deflate_input_added(DeflateStream *s, uint64_t count) {
    if (s->failed) return IFSDECODE_ERR_MEMORY;
    if (count > static_cast<uint64_t>(INT32_MAX - s->end)) return fail(s);
    uint32_t used = static_cast<uint32_t>(s->end - s->windowStart);
    s->adler = adler32_update_path(s->adler, s->window + used, count, s->path);
    s->end += static_cast<int32_t>(count);
    used += static_cast<uint32_t>(count);
    // Every position with three bytes present gets its hash.
    if (used >= 3 && s->hashed < used - 2) {
        compute_hashes(s->window + s->hashed, s->hashes + s->hashed, used - 2 - s->hashed, s->path);
        s->hashed = used - 2;
    }
    // And every position with five bytes present its tag.
    if (used >= 5 && s->tagged < used - 4) {
        run_kernel(kTagKernel, s->window + s->tagged, s->tags + s->tagged, used - 4 - s->tagged, s->path);
        s->tagged = used - 4;
    }
    return compress_available(s, false) ? 0 : fail(s);
}

int deflate_finish(DeflateStream *s) {
    if (s->failed) return IFSDECODE_ERR_MEMORY;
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
        return IFSDECODE_ERR_MEMORY;
    }
    return 0;
}

void deflate_release(DeflateStream *deflate) { release_tables(deflate); }

int deflate_write(DeflateStream *deflate, const uint8_t *input, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        uint64_t room = 0;
        uint8_t *space = deflate_input_space(deflate, &room);
        if (!space) return IFSDECODE_ERR_MEMORY;
        uint64_t piece = length - done < room ? length - done : room;
        memcpy(space, input + done, static_cast<size_t>(piece));
        done += piece;
        int code = deflate_input_added(deflate, piece);
        if (code != 0) return code;
    }
    return deflate->failed ? IFSDECODE_ERR_MEMORY : 0;
}

int zlib_compress_path(const uint8_t *input, uint64_t length, GrowBuffer *stream, CpuPath path) {
    DeflateStream deflate = {};
    int code = IFSDECODE_ERR_MEMORY;
    if (length <= static_cast<uint64_t>(INT32_MAX)) code = deflate_begin(&deflate, stream, path);
    if (code == 0) code = deflate_write(&deflate, input, length);
    if (code == 0) code = deflate_finish(&deflate);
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

// Segments of a whole input, parsed on their own (see deflate_segment.h).
namespace {

// Positions whose hashes a segment parse computes at a time; the buffer holds
// kLookahead more, and at least the kWindow positions before a start.
constexpr int32_t kHashChunk = 65536;
constexpr uint64_t kSegmentHashes = static_cast<uint64_t>(kHashChunk) + kLookahead;
static_assert(kSegmentHashes >= static_cast<uint64_t>(kWindow), "the tables are rebuilt from one hash block");
// A parse below `stop` reads bytes, hashes and tags of positions below stop
// + kLookahead, and a tag reads four bytes on.
static_assert(kDeflateWindowBytes == kWindow && kDeflateSegmentSlack >= kLookahead + 8,
              "the part of the input a segment parse reads");

struct SegmentParser {
    const uint8_t *input;  // position inputFrom; the bytes up to inputTo are present
    int32_t inputFrom;
    int32_t inputTo;
    int32_t length;
    Buckets buckets;
    uint16_t *hashes;
    uint8_t *tags;
    int32_t chunkStart;  // hashes[i] and tags[i] are those of position chunkStart + i
    int32_t chunkLimit;  // positions below it may be compressed with these hashes
    CpuPath path;
    BitWriter writer;
};

// The hashes of the positions from `from` that a parse up to from +
// kHashChunk reads (each has three bytes left), and the tags of those with
// five bytes left.
void load_hashes(SegmentParser *s, int32_t from) {
    const int64_t hashedEnd = static_cast<int64_t>(s->length) - 2;  // one past the last position with a hash
    int64_t to = static_cast<int64_t>(from) + static_cast<int64_t>(kSegmentHashes);
    if (to > hashedEnd) to = hashedEnd;
    // Positions this near the end of the bytes present are never read (see
    // kDeflateSegmentSlack).
    if (s->inputTo < s->length && to > static_cast<int64_t>(s->inputTo) - 4) to = static_cast<int64_t>(s->inputTo) - 4;
    const uint8_t *bytes = s->input + (from - s->inputFrom);
    if (to > from) compute_hashes(bytes, s->hashes, static_cast<uint32_t>(to - from), s->path);
    const int64_t taggedEnd = to < hashedEnd - 2 ? to : hashedEnd - 2;  // one past the last position with a tag
    if (taggedEnd > from) run_kernel(kTagKernel, bytes, s->tags, static_cast<uint32_t>(taggedEnd - from), s->path);
    s->chunkStart = from;
    const int64_t limit = static_cast<int64_t>(from) + kHashChunk;
    s->chunkLimit = limit < s->length ? static_cast<int32_t>(limit) : s->length;
}

// Compresses from *p while it lies below `until`, as the one-stream
// compressor does: positions with their full look-ahead first, then the last
// ones. False when the output cannot grow.
bool parse_until(SegmentParser *s, int32_t *p, int32_t until) {
    const int32_t fullStop = s->length - kLookahead + 1;
    while (*p < until) {
        if (*p < s->chunkStart || *p >= s->chunkLimit) load_hashes(s, *p);
        const Input in = {s->input + (s->chunkStart - s->inputFrom), s->hashes, s->tags, s->chunkStart};
        const int32_t stop = until < s->chunkLimit ? until : s->chunkLimit;
        const bool ok = *p < fullStop ? compress_range<true>(in, s->length, stop < fullStop ? stop : fullStop,
                                                             s->buckets, &s->writer, p, s->path)
                                      : compress_range<false>(in, s->length, stop, s->buckets, &s->writer, p, s->path);
        if (!ok) return false;
    }
    return true;
}

// Inserts the positions before `start` that a search from there may reach.
void rebuild_tables(SegmentParser *s, int32_t start) {
    for (int32_t h = 0; h < kHashSize; ++h) s->buckets.heads[h] = {kNoPosition, 0, 0};
    const int32_t from = start > kWindow ? start - kWindow : 0;
    const int32_t to = start - 1 < s->length - 3 ? start - 1 : s->length - 3;
    if (to < from) return;
    const uint8_t *bytes = s->input + (from - s->inputFrom);
    compute_hashes(bytes, s->hashes, static_cast<uint32_t>(to - from + 1), s->path);
    // Guarded: each tag is computed from the input, and a position whose tag
    // would read past it gets tag 0, as the one-stream compressor gives it.
    const Input in = {bytes, s->hashes, nullptr, from};
    insert_span<true>(s->buckets, in, from, to, s->length);
    s->chunkStart = s->chunkLimit = 0;
}

uint64_t writer_bit(const BitWriter &writer) {
    return static_cast<uint64_t>(writer.next - writer.out->data) * 8 + writer.pending;
}

}  // namespace

int deflate_segment_tables(DeflateSegmentTables *tables) {
    tables->hashHeads = heap_array<DeflateHashHead>(kHashSize);
    tables->hashRing = heap_array_zeroed<uint16_t>(static_cast<uint64_t>(kHashSize) * kRingStride);
    tables->hashes = heap_array<uint16_t>(kSegmentHashes);
    tables->tags = heap_array<uint8_t>(kSegmentHashes);
    if (tables->hashHeads && tables->hashRing && tables->hashes && tables->tags) return 0;
    *tables = DeflateSegmentTables{};
    return IFSDECODE_ERR_MEMORY;
}

void deflate_segment_release(DeflateSegment *segment) {
    buffer_release(&segment->bits);
    free(segment->marks);
    segment->marks = nullptr;
    segment->markCount = 0;
}

int deflate_parse_segment(const DeflateInputView &input, DeflateSegment *segment, DeflateSegmentTables *tables,
                          CpuPath path) {
    const int32_t start = segment->start;
    const int32_t end = segment->end;
    const int32_t headEnd = segment->headEnd;
    const int32_t stop = segment->stop;
    // Each marked symbol starts at its own position, and one mark more ends them.
    const int64_t head = headEnd > start ? static_cast<int64_t>(headEnd) - start : 0;
    int64_t marked = head + (static_cast<int64_t>(stop) - end);
    if (marked > static_cast<int64_t>(stop) - start) marked = static_cast<int64_t>(stop) - start;
    HeapArray<DeflateMark> marks = heap_array<DeflateMark>(static_cast<uint64_t>(marked) + 1);
    if (!marks) return IFSDECODE_ERR_MEMORY;

    SegmentParser s = {input.data,
                       input.from,
                       input.to,
                       input.length,
                       {tables->hashHeads.get(), tables->hashRing.get()},
                       tables->hashes.get(),
                       tables->tags.get(),
                       0,
                       0,
                       search_path(path),
                       {&segment->bits, nullptr, nullptr, 0, 0}};
    if (!writer_grow(&s.writer)) return IFSDECODE_ERR_MEMORY;
    rebuild_tables(&s, start);
    uint32_t count = 0;
    int32_t p = start;
    bool ok = true;
    while (ok && p < stop) {
        if (p >= headEnd && p < end) {
            ok = parse_until(&s, &p, end);
            continue;
        }
        marks[count++] = DeflateMark{p, writer_bit(s.writer)};
        ok = parse_until(&s, &p, p + 1);
    }
    if (!ok) return IFSDECODE_ERR_MEMORY;
    marks[count++] = DeflateMark{p, writer_bit(s.writer)};
    // The last partial byte, then zeros: there is room, as before a symbol.
    if (!writer_room(&s.writer)) return IFSDECODE_ERR_MEMORY;
    segment->bitLength = writer_bit(s.writer);
    store_le64(s.writer.next, s.writer.accumulator);
    store_le64(s.writer.next + 8, 0);
    segment->bits.length = static_cast<uint64_t>(s.writer.next - segment->bits.data) + (s.writer.pending ? 1 : 0);
    // The room grown for more is given back: the segments are held together.
    const uint64_t kept = static_cast<uint64_t>(s.writer.next - segment->bits.data) + 16;
    void *shrunk = heap_resize_block(segment->bits.data, kept, 1);
    if (!shrunk) return IFSDECODE_ERR_MEMORY;
    segment->bits.data = static_cast<uint8_t *>(shrunk);
    segment->bits.capacity = kept;
    segment->marks = marks.release();
    segment->markCount = count;
    return 0;
}

namespace {

// The ranges as they lie in the block: range i fills bits at[i] .. at[i + 1]
// - 1, counted from the block's first byte (which starts with the three
// header bits); after the last range come the end-of-block symbol (seven
// zero bits) and zeros to the byte's end, `blockBytes` bytes in all. The
// zlib stream is the two header bytes, the block and the Adler-32, laid out
// in pieces of `pieceBytes` whose starts lie `stride` bytes apart.
struct Assembly {
    const DeflateBitRange *ranges;
    const uint64_t *at;
    uint64_t count;
    uint64_t blockBytes;
    uint32_t adler;
    uint64_t zlibLength;
    uint8_t *first;
    uint64_t pieceBytes;
    uint64_t stride;
    DeflatePieceDone done;
    void *doneContext;
};

void store_be32(uint8_t *target, uint32_t value) {
    for (int i = 0; i < 4; ++i) target[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The first range that ends after bit `bit` (count when none does).
uint64_t range_after(const Assembly &a, uint64_t bit) {
    uint64_t low = 0, high = a.count;
    while (low < high) {
        const uint64_t middle = (low + high) / 2;
        if (a.at[middle + 1] > bit) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// Block byte b put together bit by bit from the ranges that reach into it.
uint8_t block_byte(const Assembly &a, uint64_t b) {
    uint32_t value = b == 0 ? 3 : 0;  // BFINAL 1, BTYPE 01
    for (uint64_t i = range_after(a, 8 * b); i < a.count && a.at[i] < 8 * b + 8; ++i) {
        const uint64_t begin = a.at[i] > 8 * b ? a.at[i] : 8 * b;
        const uint64_t end = a.at[i + 1] < 8 * b + 8 ? a.at[i + 1] : 8 * b + 8;
        if (begin >= end) continue;
        const uint64_t from = a.ranges[i].from + (begin - a.at[i]);
        const uint32_t count = static_cast<uint32_t>(end - begin);
        const uint64_t bits = (load_le64(a.ranges[i].bits + (from >> 3)) >> (from & 7)) & ((1ull << count) - 1);
        value |= static_cast<uint32_t>(bits << (begin - 8 * b));
    }
    return static_cast<uint8_t>(value);
}

// Block bytes from .. to - 1 into target[0 ..]: the bytes that lie wholly
// inside one range eight at a time with a funnel shift of two source words,
// then the bytes shared by ranges (or by the header, a range and the end).
void fill_block(const Assembly &a, uint64_t from, uint64_t to, uint8_t *target) {
    for (uint64_t i = range_after(a, 8 * from); i < a.count && a.at[i] < 8 * to; ++i) {
        uint64_t first = (a.at[i] + 7) >> 3, last = a.at[i + 1] >> 3;  // whole bytes first .. last - 1
        if (first < from) first = from;
        if (last > to) last = to;
        if (first >= last) continue;
        const uint64_t bit = a.ranges[i].from + (first * 8 - a.at[i]);
        const uint8_t *source = a.ranges[i].bits + (bit >> 3);
        const uint32_t shift = static_cast<uint32_t>(bit & 7);
        uint8_t *out = target + (first - from);
        const uint64_t n = last - first;
        uint64_t k = 0;
        for (; k + 8 <= n; k += 8) {
            const uint64_t low = load_le64(source + k);
            const uint64_t word =
                shift ? (low >> shift) | (static_cast<uint64_t>(source[k + 8]) << (64 - shift)) : low;
            store_le64(out + k, word);
        }
        for (; k < n; ++k) out[k] = static_cast<uint8_t>((source[k] >> shift) | (source[k + 1] << (8 - shift)));
    }
    // A byte that no range holds whole has a range edge inside it, or lies
    // at the end.
    for (uint64_t i = range_after(a, 8 * from); i <= a.count && a.at[i] < 8 * to; ++i) {
        const uint64_t b = a.at[i] >> 3;
        if ((a.at[i] & 7) && b >= from) target[b - from] = block_byte(a, b);
    }
    if (from == 0) target[0] = block_byte(a, 0);
    for (uint64_t b = a.at[a.count] >> 3 > from ? a.at[a.count] >> 3 : from; b < to; ++b) {
        target[b - from] = block_byte(a, b);
    }
}

// Zlib bytes from .. to - 1 into target[0 ..].
void fill_zlib(const Assembly &a, uint64_t from, uint64_t to, uint8_t *target) {
    const uint8_t header[2] = {0x78, 0x01};
    uint8_t trailer[4];
    store_be32(trailer, a.adler);
    const uint64_t blockEnd = 2 + a.blockBytes;
    for (uint64_t z = from; z < to && z < 2; ++z) target[z - from] = header[z];
    const uint64_t blockFrom = from > 2 ? from : 2, blockTo = to < blockEnd ? to : blockEnd;
    if (blockFrom < blockTo) fill_block(a, blockFrom - 2, blockTo - 2, target + (blockFrom - from));
    for (uint64_t z = from > blockEnd ? from : blockEnd; z < to; ++z) target[z - from] = trailer[z - blockEnd];
}

int assemble_piece_unit(void *context, uint32_t, uint64_t k) {
    const Assembly *a = static_cast<const Assembly *>(context);
    const uint64_t from = k * a->pieceBytes;
    const uint64_t to = from + a->pieceBytes < a->zlibLength ? from + a->pieceBytes : a->zlibLength;
    uint8_t *data = a->first + k * a->stride;
    fill_zlib(*a, from, to, data);
    if (a->done) a->done(a->doneContext, k, data, to - from);
    return 0;
}

}  // namespace

uint64_t deflate_assembled_length(const DeflateBitRange *ranges, uint64_t count) {
    uint64_t bits = 3 + 7;  // the block header and the end-of-block symbol
    for (uint64_t i = 0; i < count; ++i) bits += ranges[i].to - ranges[i].from;
    return 2 + (bits + 7) / 8 + 4;
}

int deflate_assemble(const DeflateBitRange *ranges, uint64_t count, uint32_t adler, const DeflatePieces &pieces,
                     uint32_t threads) {
    HeapArray<uint64_t> at = heap_array<uint64_t>(count + 1);
    if (!at) return IFSDECODE_ERR_MEMORY;
    at[0] = 3;  // after BFINAL 1, BTYPE 01
    for (uint64_t i = 0; i < count; ++i) at[i + 1] = at[i] + (ranges[i].to - ranges[i].from);
    const uint64_t zlibLength = deflate_assembled_length(ranges, count);
    Assembly assembly = {ranges,          at.get(),         count,       zlibLength - 6, adler,
                         zlibLength,      pieces.first,     pieces.pieceBytes, pieces.stride, pieces.done,
                         pieces.context};
    const uint64_t pieceCount = (zlibLength + pieces.pieceBytes - 1) / pieces.pieceBytes;
    uint64_t failedPiece = 0;
    run_units(pieceCount, threads, assemble_piece_unit, &assembly, &failedPiece);
    return 0;
}
