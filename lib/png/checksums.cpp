// CRC-32 by slicing eight bytes at a time over tables built at compile time
// from the bitwise definition (shift right, apply 0xEDB88320 when the bit
// shifted out was 1); Adler-32 with the modulo deferred for as many bytes as
// the 32-bit sums can take.
#include "png/checksums.h"

#include <cstring>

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

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t *data, uint64_t length) {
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

uint32_t adler32_update(uint32_t adler, const uint8_t *data, uint64_t length) {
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
