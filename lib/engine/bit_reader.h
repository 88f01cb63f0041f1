// BitReader: reads a byte payload least significant bit first. Positions from
// bitLength up to bitLimit read as zero bits; a read at or past both sets the
// sticky error flag, does not move bitPos and yields 0.
#ifndef IFSDECODE_BIT_READER_H
#define IFSDECODE_BIT_READER_H

#include <cstdint>

struct BitReader {
    const uint8_t *data;
    uint64_t bitLength;
    uint64_t bitPos;
    uint64_t bitLimit;
    uint32_t error;
};

// bitLength = byteLength * 8, bitPos = 0, error = 0.
void bit_reader_init(BitReader *reader, const uint8_t *data, uint64_t byteLength, uint64_t bitLimit);

inline uint32_t read_bit(BitReader *reader) {
    uint64_t p = reader->bitPos;
    if (p < reader->bitLength) {
        reader->bitPos = p + 1;
        return (reader->data[p >> 3] >> (p & 7)) & 1u;
    }
    if (p < reader->bitLimit) {
        reader->bitPos = p + 1;
        return 0;
    }
    reader->error = 1;
    return 0;
}

// Reads count bits (0..32), the first read becoming bit 0. Yields 0 when the
// read runs into the limit (the bits before the limit stay consumed).
uint32_t read_bits(BitReader *reader, int count);

// The next count bits (1..8), the first as bit 0, without consuming them;
// bits at or past bitLength count as 0. Never fails.
inline uint32_t peek_bits(const BitReader *reader, int count) {
    const uint64_t p = reader->bitPos;
    const uint32_t mask = (1u << count) - 1u;
    if (p + uint64_t(count) <= reader->bitLength) {
        const uint64_t byte = p >> 3;
        const unsigned shift = unsigned(p & 7);
        uint32_t value = uint32_t(reader->data[byte]) >> shift;
        if (shift + unsigned(count) > 8) value |= uint32_t(reader->data[byte + 1]) << (8 - shift);
        return value & mask;
    }
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t q = p + uint64_t(i);
        if (q < reader->bitLength) value |= ((uint32_t(reader->data[q >> 3]) >> (q & 7)) & 1u) << i;
    }
    return value;
}

// Consumes count bits already looked at with peek_bits. Returns false, and
// sets the error flag, when that moves past bitLimit (the position is then
// of no further use).
inline bool skip_bits(BitReader *reader, int count) {
    reader->bitPos += uint64_t(count);
    if (reader->bitPos <= reader->bitLimit) return true;
    reader->error = 1;
    return false;
}

// Data bits not yet read (0 once bitPos has reached bitLength).
inline uint64_t bits_left(const BitReader *reader) {
    return reader->bitPos < reader->bitLength ? reader->bitLength - reader->bitPos : 0;
}

// Consumes the bits up to the next byte boundary. True when all of them were
// 0 and none failed.
bool skip_zero_padding(BitReader *reader);

#endif
