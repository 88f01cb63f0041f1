#include "bit_reader.h"

void bit_reader_init(BitReader *reader, const uint8_t *data, uint64_t byteLength, uint64_t bitLimit) {
    reader->data = data;
    reader->bitLength = byteLength * 8;
    reader->bitPos = 0;
    reader->bitLimit = bitLimit;
    reader->error = 0;
}

uint32_t read_bits(BitReader *reader, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t bit = read_bit(reader);
        if (reader->error) return 0;
        value |= bit << i;
    }
    return value;
}
