// CRC-32 by slicing eight bytes at a time over tables built at compile time
// from the bitwise definition (shift right, apply 0xEDB88320 when the bit
// shifted out was 1), and on x86-64 by carry-less multiplication; Adler-32 with the modulo deferred for as many bytes as
// the 32-bit sums can take, and with vectors of 16 or 32 bytes on x86-64.
#include "png/checksums.h"

#include <cstring>

#if IFSDECODE_HAVE_X86_PATHS
#include <immintrin.h>
#endif

namespace {

struct CrcTables {
    uint32_t entry[8][256];
};

constexpr uint32_t crc_of_byte(uint32_t value) {
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    return value;
}

constexpr CrcTables make_crc_tables() {
    CrcTables tables = {};
    for (uint32_t i = 0; i < 256; ++i) tables.entry[0][i] = crc_of_byte(i);
    for (int k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t previous = tables.entry[k - 1][i];
            tables.entry[k][i] = (previous >> 8) ^ tables.entry[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr CrcTables kCrc = make_crc_tables();

// Largest byte count whose sums cannot overflow 32 bits before the modulo.
constexpr uint64_t kAdlerBlock = 5552;
constexpr uint32_t kAdlerModulus = 65521;

uint32_t crc32_tables(uint32_t crc, const uint8_t *data, uint64_t length) {
    while (length >= 8) {
        uint32_t low;
        uint32_t high;
        memcpy(&low, data, 4);
        memcpy(&high, data + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        low = __builtin_bswap32(low);
        high = __builtin_bswap32(high);
#endif
        low ^= crc;
        crc = kCrc.entry[7][low & 0xFF] ^ kCrc.entry[6][(low >> 8) & 0xFF] ^ kCrc.entry[5][(low >> 16) & 0xFF] ^
              kCrc.entry[4][low >> 24] ^ kCrc.entry[3][high & 0xFF] ^ kCrc.entry[2][(high >> 8) & 0xFF] ^
              kCrc.entry[1][(high >> 16) & 0xFF] ^ kCrc.entry[0][high >> 24];
        data += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ kCrc.entry[0][(crc ^ *data++) & 0xFF];
    return crc;
}

#if IFSDECODE_HAVE_X86_PATHS
// CRC-32 by carry-less multiplication: the data is folded sixteen bytes at a
// time into four 128-bit remainders (each multiplied by x to the power of
// the distance it moves, modulo the polynomial, bit-reflected), the four into
// one, that one down to 64 and 32 bits, and a Barrett reduction gives the
// register. The constants are those powers of x modulo 0x104C11DB7,
// reflected. The last bytes (fewer than sixteen) go through the tables.
__attribute__((target("pclmul"))) inline __m128i crc_fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

__attribute__((target("pclmul"))) uint32_t crc32_clmul(uint32_t crc, const uint8_t *data, uint64_t length) {
    if (length < 64) return crc32_tables(crc, data, length);
    const __m128i by64 = _mm_set_epi64x(0x1c6e41596ll, 0x154442bd4ll);  // x^(512+-32) and x^(512+32)
    const __m128i by16 = _mm_set_epi64x(0x0ccaa009ell, 0x1751997d0ll);  // x^(128+-32) and x^(128+32)
    __m128i x1 = _mm_xor_si128(load16(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load16(data + 16), x3 = load16(data + 32), x4 = load16(data + 48);
    data += 64;
    length -= 64;
    for (; length >= 64; data += 64, length -= 64) {
        x1 = crc_fold(x1, by64, load16(data));
        x2 = crc_fold(x2, by64, load16(data + 16));
        x3 = crc_fold(x3, by64, load16(data + 32));
        x4 = crc_fold(x4, by64, load16(data + 48));
    }
    x1 = crc_fold(crc_fold(crc_fold(x1, by16, x2), by16, x3), by16, x4);
    for (; length >= 16; data += 16, length -= 16) x1 = crc_fold(x1, by16, load16(data));
    // 128 bits to 64, then to 32 (x^64 modulo the polynomial), then Barrett
    // reduction with the polynomial and its quotient of x^64.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, by16, 0x10), _mm_srli_si128(x1, 8));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i by8 = _mm_set_epi64x(0, 0x163cd6124ll);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), by8, 0x00), _mm_srli_si128(x1, 4));
    const __m128i barrett = _mm_set_epi64x(0x1f7011641ll, 0x1db710641ll);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    crc = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x1, t), 4)));
    return crc32_tables(crc, data, length);
}
#endif

}  // namespace

uint32_t crc32_update_path(uint32_t crc, const uint8_t *data, uint64_t length, CpuPath path) {
#if IFSDECODE_HAVE_X86_PATHS
    // Carry-less multiplication comes with nearly every x86-64 processor,
    // but not with all that have SSE2, so it is checked apart.
    if (path != CpuPath::portable) {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("pclmul")) return crc32_clmul(crc, data, length);
    }
#endif
    (void)path;
    return crc32_tables(crc, data, length);
}

uint32_t crc32_update(uint32_t crc, const uint8_t *data, uint64_t length) {
    return crc32_update_path(crc, data, length, cpu_best_path());
}

namespace {

uint32_t adler32_portable(uint32_t adler, const uint8_t *data, uint64_t length) {
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    while (length > 0) {
        uint64_t block = length < kAdlerBlock ? length : kAdlerBlock;
        length -= block;
        while (block >= 4) {
            a += data[0];
            b += a;
            a += data[1];
            b += a;
            a += data[2];
            b += a;
            a += data[3];
            b += a;
            data += 4;
            block -= 4;
        }
        while (block--) {
            a += *data++;
            b += a;
        }
        a %= kAdlerModulus;
        b %= kAdlerModulus;
    }
    return (b << 16) | a;
}

#if IFSDECODE_HAVE_X86_PATHS
// A block of `chunks` vectors of W bytes adds to the sums (a, b):
//   b += (chunks W) a + W (sum over vectors of the byte sum of all vectors
//        before it) + (sum of each byte times W minus its place in its vector),
//   a += the sum of all bytes.
// The lanes are summed at the end of a block; the block is short enough for
// every lane to stay below 2^32.
inline uint32_t adler_combine(uint32_t adler, uint64_t blockBytes, uint64_t width, uint64_t bytes,
                              uint64_t earlier, uint64_t weighted) {
    uint64_t a = adler & 0xFFFF;
    uint64_t b = adler >> 16;
    b = (b + blockBytes * a + width * earlier + weighted) % kAdlerModulus;
    a = (a + bytes) % kAdlerModulus;
    return static_cast<uint32_t>((b << 16) | a);
}

inline uint64_t sum_epi32(__m128i v) {
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), v);
    return uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

uint32_t adler32_sse2(uint32_t adler, const uint8_t *data, uint64_t length) {
    constexpr uint64_t kChunksPerBlock = kAdlerBlock / 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (length >= 16) {
        uint64_t chunks = length / 16 < kChunksPerBlock ? length / 16 : kChunksPerBlock;
        __m128i bytes = zero, earlier = zero, weighted = zero;
        for (uint64_t i = 0; i < chunks; ++i) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i));
            earlier = _mm_add_epi32(earlier, bytes);
            bytes = _mm_add_epi32(bytes, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
        }
        adler = adler_combine(adler, 16 * chunks, 16, sum_epi32(bytes), sum_epi32(earlier), sum_epi32(weighted));
        data += 16 * chunks;
        length -= 16 * chunks;
    }
    return adler32_portable(adler, data, length);
}

IFSDECODE_TARGET_AVX2 inline uint64_t sum_epi32_256(__m256i v) {
    return sum_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

IFSDECODE_TARGET_AVX2 uint32_t adler32_avx2(uint32_t adler, const uint8_t *data, uint64_t length) {
    constexpr uint64_t kChunksPerBlock = kAdlerBlock / 32;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    while (length >= 32) {
        uint64_t chunks = length / 32 < kChunksPerBlock ? length / 32 : kChunksPerBlock;
        __m256i bytes = zero, earlier = zero, weighted = zero;
        for (uint64_t i = 0; i < chunks; ++i) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 32 * i));
            earlier = _mm256_add_epi32(earlier, bytes);
            bytes = _mm256_add_epi32(bytes, _mm256_sad_epu8(v, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        adler = adler_combine(adler, 32 * chunks, 32, sum_epi32_256(bytes), sum_epi32_256(earlier),
                              sum_epi32_256(weighted));
        data += 32 * chunks;
        length -= 32 * chunks;
    }
    return adler32_portable(adler, data, length);
}
#endif

}  // namespace

uint32_t adler32_update_path(uint32_t adler, const uint8_t *data, uint64_t length, CpuPath path) {
#if IFSDECODE_HAVE_X86_PATHS
    if (path == CpuPath::avx2) return adler32_avx2(adler, data, length);
    if (path == CpuPath::sse2) return adler32_sse2(adler, data, length);
#endif
    (void)path;
    return adler32_portable(adler, data, length);
}

uint32_t adler32_update(uint32_t adler, const uint8_t *data, uint64_t length) {
    return adler32_update_path(adler, data, length, cpu_best_path());
}

uint32_t adler32_combine(uint32_t first, uint32_t second, uint64_t secondLength) {
    // With sums a = 1 + the bytes and b = the sum of the running values of a,
    // the second piece's running values all grow by a1 - 1: a = a1 + a2 - 1,
    // b = b1 + b2 + length2 x (a1 - 1).
    const uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    const uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    const uint64_t a = (a1 + a2 + kAdlerModulus - 1) % kAdlerModulus;
    const uint64_t b = (b1 + b2 + (secondLength % kAdlerModulus) * ((a1 + kAdlerModulus - 1) % kAdlerModulus)) %
                       kAdlerModulus;
    return static_cast<uint32_t>((b << 16) | a);
}
