// A plain, unoptimised transcription of the filter choice, the greedy
// fixed-Huffman deflate and the checksums, written for clarity. The library's
// fast versions must give the same bytes.
#ifndef IFSDECODE_TEST_REFERENCE_ENCODER_H
#define IFSDECODE_TEST_REFERENCE_ENCODER_H

#include <cstdint>
#include <vector>

#include "support/test_files.h"

struct RefSymbol {
    uint32_t length;  // 0 for a literal
    uint32_t value;   // the literal byte, or the match distance
    bool operator==(const RefSymbol &other) const { return length == other.length && value == other.value; }
};

Bytes reference_filter_rows(int width, int height, const Bytes &rgb);
std::vector<RefSymbol> reference_match_search(const Bytes &input);
Bytes reference_zlib(const Bytes &input);
uint32_t reference_crc32(const uint8_t *data, size_t length);
uint32_t reference_adler32(const uint8_t *data, size_t length);

#endif
