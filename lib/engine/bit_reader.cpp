// BitReader: least-significant-first bit reading with zero bits up to the
// limit and a sticky error flag (see bit_reader.h).
#include "engine/bit_reader.h"

void bit_reader_init(BitReader *reader, const uint8_t *data, uint64_t byteLength, uint64_t bitLimit) {
    reader->data = data;
    reader->bitLength = byteLength * 8;
    reader->bitPos = 0;
    reader->bitLimit = bitLimit;
    reader->error = 0;
}

uint32_t read_bits(BitReader *reader, int count) {
    if (count <= 0) return 0;
    if (reader->error == 0 && reader->bitPos <= reader->bitLength &&
        uint64_t(count) <= reader->bitLength - reader->bitPos) {
        uint64_t p = reader->bitPos;
        if ((p >> 3) + 8 <= reader->bitLength >> 3) {
            // Eight whole bytes from the one that holds the first bit: at
            // most 7 + 32 bits are needed.
            const uint8_t *at = reader->data + (p >> 3);
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word |= uint64_t(at[i]) << (8 * i);
            reader->bitPos = p + uint64_t(count);
            return uint32_t((word >> (p & 7)) & ((uint64_t(1) << count) - 1));
        }
        // Wholly inside the data: take the bits a byte at a time.
        uint64_t value = 0;
        int got = 0;
        while (got < count) {
            int shift = int(p & 7);
            int take = 8 - shift < count - got ? 8 - shift : count - got;
            uint64_t bits = (uint64_t(reader->data[p >> 3]) >> shift) & ((uint64_t(1) << take) - 1);
            value |= bits << got;
            got += take;
            p += uint64_t(take);
        }
        reader->bitPos = p;
        return uint32_t(value);
    }
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t bit = read_bit(reader);
        if (reader->error) return 0;
        value |= bit << i;
    }
    return value;
}

bool skip_zero_padding(BitReader *reader) {
    while (reader->bitPos % 8 != 0) {
        if (read_bit(reader) != 0 || reader->error) return false;
    }
    return true;
}
