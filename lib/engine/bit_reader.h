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

#endif
