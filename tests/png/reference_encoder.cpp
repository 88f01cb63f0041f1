/*
 * Turns RGB rows into filtered PNG rows and a byte string into a zlib stream, one simple step at a
 * time, as expected values for tests. Each row gets its own filter. Compression first searches
 * matches over the whole input, then writes the symbols as one fixed-Huffman block, followed by
 * the Adler-32 of the uncompressed bytes. Tie-breaking and search limits shape the output:
 * changing them changes the bytes even where the stream would still decode.
 */
#include "reference_encoder.h"

#include <cstdlib>

Bytes reference_filter_rows(int width, int height, const Bytes &rgb) {
    const int rowBytes = 3 * width;
    Bytes out;
    for (int y = 0; y < height; ++y) {
        std::vector<Bytes> candidates(5, Bytes(rowBytes));
        for (int x = 0; x < rowBytes; ++x) {
            int raw = rgb[y * rowBytes + x];
            // Neighbours outside the picture count as 0. The left one is three bytes back, the
            // same channel of the pixel before.
            int a = x >= 3 ? rgb[y * rowBytes + x - 3] : 0;
            int b = y > 0 ? rgb[(y - 1) * rowBytes + x] : 0;
            int c = (x >= 3 && y > 0) ? rgb[(y - 1) * rowBytes + x - 3] : 0;
            int p = a + b - c;
            int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            int predictors[5] = {0, a, b, (a + b) / 2, paeth};
            for (int t = 0; t < 5; ++t) candidates[t][x] = static_cast<uint8_t>((raw - predictors[t]) & 0xFF);
        }
        int best = 0;
        long bestCost = -1;
        for (int t = 0; t < 5; ++t) {
            long cost = 0;
            // Residuals count by their distance from 0 as signed bytes: 250 costs 6, 128 costs
            // 128.
            for (uint8_t v : candidates[t]) cost += v < 128 ? v : 256 - v;
            // Strictly less, so among equal costs the lowest filter type stays.
            if (bestCost < 0 || cost < bestCost) {
                best = t;
                bestCost = cost;
            }
        }
        out.push_back(static_cast<uint8_t>(best));
        out.insert(out.end(), candidates[best].begin(), candidates[best].end());
    }
    return out;
}

std::vector<RefSymbol> reference_match_search(const Bytes &in) {
    const long n = static_cast<long>(in.size());
    std::vector<long> head(32768, -1), prev(32768, 0);
    // Reads three bytes, so p + 2 must be below n. The result stays below 32768 and so inside
    // head.
    auto hash = [&](long p) { return (((in[p] * 31153L) ^ (in[p + 1] << 8)) & 0x7FFF) ^ in[p + 2]; };
    auto insert = [&](long p) {
        long h = hash(p);
        prev[p & 0x7FFF] = head[h];
        head[h] = p;
    };
    std::vector<RefSymbol> symbols;
    long p = 0;
    while (p < n) {
        if (p + 2 >= n) {
            symbols.push_back({0, in[p]});
            ++p;
            continue;
        }
        long c = head[hash(p)];
        if (c == -1 || p - c >= 32768) {
            insert(p);
            symbols.push_back({0, in[p]});
            ++p;
            continue;
        }
        long maxLength = std::min(n - p, 258L);
        long bestLength = 0, bestDistance = 0;
        // Follows the chain from the newest position back, through at most 48 candidates. Only a
        // longer match replaces the best, so the nearest wins a tie.
        for (int compared = 1;; ++compared) {
            long k = 0;
            while (k < maxLength && in[c + k] == in[p + k]) ++k;
            if (k > bestLength) {
                bestLength = k;
                bestDistance = p - c;
                if (k == maxLength) break;
            }
            c = prev[c & 0x7FFF];
            if (c == -1 || p - c > 32767 || compared == 48) break;
        }
        // Must follow the search: inserted earlier, p would find itself at distance 0.
        insert(p);
        if (bestLength < 3) {
            symbols.push_back({0, in[p]});
            ++p;
            continue;
        }
        symbols.push_back({static_cast<uint32_t>(bestLength), static_cast<uint32_t>(bestDistance)});
        // Covered positions are inserted for later matches. Five equal bytes give a literal, then
        // length 4 at distance 1; of positions 2 to 4 only 2 still has three bytes to hash.
        for (long q = p + 1; q < p + bestLength; ++q) {
            if (q + 2 < n) insert(q);
        }
        p += bestLength;
    }
    return symbols;
}

namespace {

struct RefBits {
    Bytes out;
    uint32_t pending = 0;
    int count = 0;
    void bit(uint32_t b) {
        pending |= (b & 1) << count;
        if (++count == 8) {
            out.push_back(static_cast<uint8_t>(pending));
            pending = 0;
            count = 0;
        }
    }
    void huffman(uint32_t code, int length) {
        // Huffman codes go out highest bit first, extra bits lowest first.
        for (int i = length - 1; i >= 0; --i) bit(code >> i);
    }
    void extra(uint32_t value, int length) {
        for (int i = 0; i < length; ++i) bit(value >> i);
    }
    void symbol(uint32_t s) {
        if (s < 144) huffman(0x30 + s, 8);
        else if (s < 256) huffman(0x190 + s - 144, 9);
        else if (s < 280) huffman(s - 256, 7);
        else huffman(0xC0 + s - 280, 8);
    }
};

const int kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistanceBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

Bytes reference_zlib(const Bytes &input) {
    RefBits bits;
    bits.out = {0x78, 0x01};
    bits.extra(1, 1);
    bits.extra(1, 2);
    for (const RefSymbol &s : reference_match_search(input)) {
        if (s.length == 0) {
            bits.symbol(s.value);
            continue;
        }
        // Finds the last base not above the length: 20 gives i = 12, symbol 269 and the value 1 in
        // 2 extra bits. Starting at the top gives 258 its own code instead of 227 plus 31.
        int i = 28;
        while (kLengthBase[i] > static_cast<int>(s.length)) --i;
        bits.symbol(257 + i);
        bits.extra(s.length - kLengthBase[i], kLengthExtra[i]);
        int j = 29;
        while (kDistanceBase[j] > static_cast<int>(s.value)) --j;
        bits.huffman(j, 5);
        bits.extra(s.value - kDistanceBase[j], kDistanceExtra[j]);
    }
    // Symbol 256 ends the block; zero bits then fill the last byte, as the checksum starts on a
    // byte boundary.
    bits.symbol(256);
    while (bits.count != 0) bits.bit(0);
    uint32_t adler = reference_adler32(input.data(), input.size());
    for (int shift = 24; shift >= 0; shift -= 8) bits.out.push_back(static_cast<uint8_t>(adler >> shift));
    return bits.out;
}

uint32_t reference_crc32(const uint8_t *data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

uint32_t reference_adler32(const uint8_t *data, size_t length) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < length; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}
