// Fixed-Huffman deflate. Every symbol's bits come from tables built at
// compile time (Huffman code already bit-reversed, extra bits merged in), and
// bits go out through a 64-bit accumulator that is flushed in whole bytes.
// The hash chains are kept as distances that reach one and three positions
// back, so a chain walk takes three candidates per dependent load; a
// candidate is first tested with one masked compare of eight bytes, and
// match lengths are counted eight bytes at a time. None of this changes the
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

// The hash chains. `head` holds the latest position of each hash, or
// kNoPosition, which lies so far back that it is never inside the window.
// `link` holds, for every position q of the window (index q AND 0x7FFF), two
// distances back from q along its chain: the low half to the previous
// position, the high half to the third one back. A position that does not
// exist, or lies 32768 or more bytes before q, is stored as kAbsent: that
// reaches back beyond the window of q and of every later position, so one
// compare with the lowest position of the window tells whether a link can be
// followed. A chain walk follows the long links, three positions per step,
// and fetches the position in between from the short link of the first
// one, off the path of dependent loads; the distances fit the same 128 KiB
// that one table of positions would take.
struct Tables {
    int32_t *head;
    uint32_t *link;
};

constexpr int32_t kNoPosition = -kWindow - 1;
constexpr uint32_t kAbsent = 0xFFFFu;

// from - to, for positions up to INT32_MAX and kNoPosition.
inline uint32_t distance_back(int32_t from, int32_t to) {
    return static_cast<uint32_t>(from) - static_cast<uint32_t>(to);
}

// All ones when `condition` holds, else 0. Selections through masks stay
// free of branches, which the compiler does not promise for ?: .
inline uint32_t select_mask(bool condition) { return 0u - static_cast<uint32_t>(condition); }

// A distance as a link stores it: itself when below 32768, else kAbsent.
inline uint32_t link_distance(uint32_t distance) {
    uint32_t inside = select_mask(distance < static_cast<uint32_t>(kWindow));
    return (distance & inside) | (kAbsent & ~inside);
}

// The position `back` bytes before `from` on a chain.
inline int32_t step_back(int32_t from, uint32_t back) { return from - static_cast<int32_t>(back); }

// Links of a newly inserted position, as kept in registers along a run:
// `first` and `third` are what `link` stores, `second` the distance to the
// second position back.
struct NewLinks {
    uint32_t first;
    uint32_t second;
    uint32_t third;
};

inline void store_links(const Tables &tables, int32_t position, uint32_t h, const NewLinks &links) {
    tables.link[position & kWindowMask] = links.first | (links.third << 16);
    tables.head[h] = position;
}

// Inserts `position` with hash h and returns its links. The second and third
// positions back are the previous ones of the latest position and of its
// predecessor. A missing step makes every sum beyond it 32768 or more, so
// stale entries read on the way do not matter.
inline NewLinks insert_with_hash(const Tables &tables, int32_t position, uint32_t h) {
    int32_t latest = tables.head[h];
    uint32_t first = link_distance(distance_back(position, latest));
    uint32_t latestBack = tables.link[latest & kWindowMask] & 0xFFFFu;
    int32_t second = step_back(latest, latestBack);
    uint32_t secondBack = tables.link[second & kWindowMask] & 0xFFFFu;
    NewLinks links = {first, link_distance(first + latestBack), link_distance(first + latestBack + secondBack)};
    store_links(tables, position, h, links);
    return links;
}

// Inserts the positions from .. to (inclusive) after a match. Inside runs
// consecutive positions share their hash; the previous position's links are
// then taken from registers instead of waiting for the stores just made to
// come back from memory.
inline void insert_span(const Tables &tables, const uint8_t *input, int32_t from, int32_t to) {
    uint32_t previousHash = UINT32_MAX;
    NewLinks previous = {0, 0, 0};
    for (int32_t q = from; q <= to; ++q) {
        uint32_t h = hash_at(input + q);
        if (h != previousHash) {
            previous = insert_with_hash(tables, q, h);
        } else {
            // The latest position of h is q - 1, one back; the ones before it
            // are q - 1's own first and second positions back.
            previous = {1u, link_distance(1 + previous.first), link_distance(1 + previous.second)};
            store_links(tables, q, h, previous);
        }
        previousHash = h;
    }
}

struct Match {
    uint32_t length;
    int32_t distance;
};

// The eight bytes at p with the first byte lowest, on any byte order.
inline uint64_t load_le64(const uint8_t *p) {
    uint64_t value = load_u64(p);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

// The best match of a chain walk so far, and one word of p that a longer
// candidate must share: bytes 0 .. length while the best is shorter than
// seven bytes, else the eight bytes ending at byte `length`. One masked
// compare of that word rejects nearly every candidate that cannot beat it.
struct ChainBest {
    Match match;
    uint32_t offset;
    uint64_t mask;
    uint64_t hereWord;
};

// Sets the best match; `length` is below `limit` (the walk ends at limit)
// and limit is at least 8, so the word lies inside the input.
inline void set_best(ChainBest *best, const uint8_t *here, uint32_t length, int32_t distance) {
    best->match = {length, distance};
    best->offset = length >= 7 ? length - 7 : 0;
    best->mask = length >= 7 ? ~0ull : (1ull << (8 * (length + 1))) - 1;
    best->hereWord = load_le64(here + best->offset);
}

// Measures a candidate that passed the word compare (`difference` is that
// word XOR p's) and keeps it when it is strictly longer than the best (equal
// lengths keep the earlier, nearer one); true when the match reached
// `limit`, which ends the walk. While the word starts at p, its first
// differing byte is the length. Out of line: few candidates get here, and
// the walk's loop stays small enough to keep its positions in registers.
__attribute__((noinline)) bool measure_candidate(const uint8_t *input, int32_t p, int32_t candidate,
                                                 const uint8_t *here, uint32_t limit, uint64_t difference,
                                                 ChainBest *best) {
    uint32_t k = best->offset == 0 && difference != 0 ? static_cast<uint32_t>(__builtin_ctzll(difference)) >> 3
                                                      : match_length(input + candidate, here, limit);
    if (k <= best->match.length) return false;
    if (k == limit) {
        best->match = {k, p - candidate};
        return true;
    }
    set_best(best, here, k, p - candidate);
    return false;
}

// Considers `candidate`: one masked compare of a word rejects nearly every
// one that cannot beat the best. True when the walk is over.
inline bool consider_candidate(const uint8_t *input, int32_t p, int32_t candidate, const uint8_t *here,
                               uint32_t limit, ChainBest *best) {
    uint64_t difference = load_le64(input + candidate + best->offset) ^ best->hereWord;
    if (difference & best->mask) return false;
    return measure_candidate(input, p, candidate, here, limit, difference, best);
}

// Considers the previous position of `candidate` and the one before it, as
// far as they lie in reach; true when the walk is over.
inline bool consider_next_two(const uint8_t *input, const Tables &tables, int32_t p, int32_t candidate,
                              const uint8_t *here, uint32_t limit, ChainBest *best) {
    const int32_t lowest = p - kMaxDistance;
    int32_t one = step_back(candidate, tables.link[candidate & kWindowMask] & 0xFFFFu);
    if (one < lowest || consider_candidate(input, p, one, here, limit, best)) return true;
    int32_t two = step_back(one, tables.link[one & kWindowMask] & 0xFFFFu);
    return two < lowest || consider_candidate(input, p, two, here, limit, best);
}

// The chain walk proper: longest match among the first 48 candidates of p,
// starting at `first` (inside the window), the nearest on equal lengths;
// limit is at least 8. After the first candidate come 15 steps of three
// positions along the long links, then the last two positions one by one.
// Where the third position back is out of reach, at most two are left.
// Kept out of line: inlined into the main loop it made the compiler spill
// the walk's positions to the stack, on the path of the dependent loads.
__attribute__((noinline)) Match walk_chain(const uint8_t *input, const Tables &tables, int32_t p, int32_t first,
                                           uint32_t limit) {
    const uint8_t *here = input + p;
    const int32_t lowest = p - kMaxDistance;
    ChainBest best;
    set_best(&best, here, 0, 0);
    if (consider_candidate(input, p, first, here, limit, &best)) return best.match;
    int32_t candidate = first;
    static_assert((kMaxCandidates - 3) % 3 == 0, "the first candidate, steps of three and a last two");
    for (int step = 0; step < (kMaxCandidates - 3) / 3; ++step) {
        uint32_t links = tables.link[candidate & kWindowMask];
        int32_t one = step_back(candidate, links & 0xFFFFu);
        int32_t three = step_back(candidate, links >> 16);
        // The third position lies furthest back, so reaching it means all
        // three are there.
        if (three < lowest) {
            consider_next_two(input, tables, p, candidate, here, limit, &best);
            return best.match;
        }
        int32_t two = step_back(one, tables.link[one & kWindowMask] & 0xFFFFu);
        if (consider_candidate(input, p, one, here, limit, &best) ||
            consider_candidate(input, p, two, here, limit, &best) ||
            consider_candidate(input, p, three, here, limit, &best)) {
            return best.match;
        }
        candidate = three;
    }
    consider_next_two(input, tables, p, candidate, here, limit, &best);
    return best.match;
}

inline uint32_t load_u24(const uint8_t *p) {
    uint32_t value;
    memcpy(&value, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return value >> 8;
#else
    return value & 0xFFFFFFu;
#endif
}

// Longest match among the first 48 chain candidates of p (limit at least 8),
// the nearest on equal lengths. Only a candidate that shares p's first three
// bytes can give a match, so when the chain holds at most three positions in
// the window and none of them does, the answer is "no match" without a walk.
// The entry of the first position gives the second and the fourth, the
// entry of the second gives the third; the three are tested without
// branching on whether they exist (a missing one is tested at position 0 and
// dropped):
// on data that hardly repeats, whether a chain has one, two or three
// positions is a coin toss, while four or more are rare.
inline Match search_position(const uint8_t *input, const Tables &tables, int32_t p, int32_t first, uint32_t limit) {
    const int32_t lowest = p - kMaxDistance;
    uint32_t links = tables.link[first & kWindowMask];
    int32_t one = step_back(first, links & 0xFFFFu);
    int32_t three = step_back(first, links >> 16);
    bool haveFirst = first >= lowest;
    bool haveOne = haveFirst & (one >= lowest);
    int32_t two = step_back(one, tables.link[one & kWindowMask & select_mask(haveOne)] & 0xFFFFu);
    bool haveTwo = haveOne & (two >= lowest);
    auto at = [](int32_t candidate, bool have) {
        return static_cast<int32_t>(static_cast<uint32_t>(candidate) & select_mask(have));
    };
    const uint32_t word = load_u24(input + p);
    const bool sameFirst = load_u24(input + at(first, haveFirst)) == word;
    const bool sameOne = load_u24(input + at(one, haveOne)) == word;
    const bool sameTwo = load_u24(input + at(two, haveTwo)) == word;
    bool hit = (haveFirst & sameFirst) | (haveOne & sameOne) | (haveTwo & sameTwo);
    bool more = haveFirst & (three >= lowest);
    if (!(hit | more)) return Match{0, 0};
    return walk_chain(input, tables, p, first, limit);
}

// The same search for the last positions (limit below 8), byte by byte;
// `first` lies inside the window.
Match search_near_end(const uint8_t *input, const Tables &tables, int32_t p, int32_t first, uint32_t limit) {
    const uint8_t *here = input + p;
    const int32_t lowest = p - kMaxDistance;
    Match best = {0, 0};
    int32_t candidate = first;
    for (int compared = 1;; ++compared) {
        uint32_t k = match_length(input + candidate, here, limit);
        if (k > best.length) {
            best = {k, p - candidate};
            if (k == limit) break;
        }
        if (compared == kMaxCandidates) break;
        candidate = step_back(candidate, tables.link[candidate & kWindowMask] & 0xFFFFu);
        if (candidate < lowest) break;
    }
    return best;
}

// Compresses the positions from *position while they lie below `stop`, and
// leaves *position at the first one not done; false when the output cannot
// grow. With kFullLength every position below stop has at least 258 bytes
// left, so the longest possible match is 258 and the checks for the end of
// the input drop out of the loop that handles nearly all of it.
template <bool kFullLength>
inline bool compress_range(const uint8_t *input, int32_t n, int32_t stop, const Tables &tables, BitWriter *writer,
                           int32_t *position) {
    int32_t p = *position;
    const int32_t lastHashed = n - 3;  // the last position with three bytes left
    int32_t nextPosition = -1;           // the position whose hash nextHash holds
    uint32_t nextHash = 0;
    bool ok = true;
    while (p < stop) {
        if (!writer_room(writer)) {
            ok = false;
            break;
        }
        if (!kFullLength && p > lastHashed) {
            put_literal(writer, input[p]);
            ++p;
            continue;
        }
        uint32_t h = p == nextPosition ? nextHash : hash_at(input + p);
        int32_t first = tables.head[h];
        if (kFullLength || p < lastHashed) {
            // Start loading what the next position is likely to read (only a
            // hint: the tables may change before that search).
            nextPosition = p + 1;
            nextHash = hash_at(input + nextPosition);
            int32_t ahead = tables.head[nextHash];
            __builtin_prefetch(tables.link + (ahead & kWindowMask));
            __builtin_prefetch(input + (ahead < 0 ? 0 : ahead));
        }
        uint32_t limit = kFullLength || static_cast<uint32_t>(n - p) >= kMaxMatch ? kMaxMatch
                                                                                 : static_cast<uint32_t>(n - p);
        Match best = {0, 0};
        if (kFullLength || limit >= 8) {
            best = search_position(input, tables, p, first, limit);
        } else if (distance_back(p, first) < static_cast<uint32_t>(kWindow)) {
            best = search_near_end(input, tables, p, first, limit);
        }
        insert_with_hash(tables, p, h);
        if (best.length < kMinMatch) {
            put_literal(writer, input[p]);
            ++p;
            continue;
        }
        put_match(writer, best.length, static_cast<uint32_t>(best.distance));
        int32_t end = p + static_cast<int32_t>(best.length);
        int32_t insertEnd = end - 1 < lastHashed ? end - 1 : lastHashed;
        insert_span(tables, input, p + 1, insertEnd);
        p = end;
    }
    *position = p;
    return ok;
}

// Compresses the whole input; false when the output cannot grow.
inline bool compress_loop(const uint8_t *input, int32_t n, const Tables &tables, BitWriter *writer) {
    int32_t p = 0;
    return compress_range<true>(input, n, n - static_cast<int32_t>(kMaxMatch) + 1, tables, writer, &p) &&
           compress_range<false>(input, n, n, tables, writer, &p);
}

bool compress_symbols(const uint8_t *input, int32_t n, const Tables &sharedTables, BitWriter *sharedWriter) {
    // Local copies, so that the compiler can keep them in registers across
    // the byte stores to the output.
    const Tables tables = sharedTables;
    BitWriter local = *sharedWriter;
    BitWriter *writer = &local;
    bool ok = compress_loop(input, n, tables, writer);
    *sharedWriter = local;
    return ok;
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
                     static_cast<uint32_t *>(calloc(kWindow, sizeof(uint32_t)))};
    bool ok = tables.head && tables.link;
    if (ok) {
        for (int32_t i = 0; i < kHashSize; ++i) tables.head[i] = kNoPosition;
        const uint8_t header[2] = {0x78, 0x01};
        buffer_append_bytes(stream, header, 2);
        BitWriter writer = {stream, nullptr, nullptr, 0, 0};
        ok = !stream->failed && writer_grow(&writer);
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
            stream->length = static_cast<uint64_t>(writer.next - stream->data);
            append_u32be(stream, adler32_update(1, input, length));
            ok = !stream->failed;
        }
    }
    free(tables.head);
    free(tables.link);
    if (!ok) {
        buffer_release(stream);
        stream->failed = 1;
        return -9;
    }
    return 0;
}
