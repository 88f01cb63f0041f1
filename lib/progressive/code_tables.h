// The ten prefix-code tables of the progressive level streams.
//
// Each table is listed as code patterns (bits in reading order, '0'/'1', plus
// 'k' for bits of a magnitude step read least significant first and 's' for a
// sign bit, 1 meaning negative) and escapes with their extra-bit sub-tables.
// From the listing a 256-entry look-up table of the 8-bit look-ahead is built
// at compile time: symbol and code length per look-ahead value, length 0 where
// no code matches.
//
// read_code: decodes one symbol from a level reader. Returns 1 and the symbol,
// or 0 (unmatched look-ahead, a code ending past the reader's limit, a bad
// escape, or the reader's error flag set).
#ifndef IFSDECODE_PROGRESSIVE_CODE_TABLES_H
#define IFSDECODE_PROGRESSIVE_CODE_TABLES_H

#include <cstdint>

#include "engine/bit_reader.h"

constexpr int kCodeTableCount = 10;
constexpr int kFirstEscapeSymbol = 500;
constexpr int kMaxEscapeBits = 6;

// One listed code. Without 'k' or 's' the symbol is `base`; otherwise the
// symbol is +-(base + 5k).
struct CodePattern {
    const char *bits;
    int16_t base;
};

// Escape `symbol` reads `extraBits` more bits as r. With `entries` the result
// is entries[r]; without, the top bit of r is the sign and the low bits k give
// +-(base + 5k).
struct EscapeSpec {
    int16_t symbol;
    int8_t extraBits;
    int16_t base;
    const int16_t *entries;
};

struct CodeListing {
    const CodePattern *patterns;
    int patternCount;
    const EscapeSpec *escapes;
    int escapeCount;
};

struct LookupEntry {
    int16_t symbol;
    uint8_t length;  // 0: no code starts with this look-ahead
};

struct EscapeTable {
    int16_t symbol;  // 0 when the slot is unused
    int8_t extraBits;
    int16_t entries[1 << kMaxEscapeBits];
};

struct CodeTable {
    LookupEntry lookup[256];
    EscapeTable escapes[4];
};

// The listing a table is built from (used by checks and by encoders).
const CodeListing *code_listing(int table);
const CodeTable *code_table(int table);

int read_code(BitReader *reader, int table, int32_t *symbol);

#endif
