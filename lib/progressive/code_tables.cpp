// Code listings of the level streams and their compile-time look-up tables.
#include "progressive/code_tables.h"

#include <cstddef>

namespace {

// Split patterns: four 2-bit split codes per symbol.
constexpr CodePattern kTable0Codes[] = {
    {"0", 85}, {"1000", 0}, {"1100", 21}, {"1101", 5}, {"10010", 4}, {"10100", 69}, {"10110", 84}, {"10111", 81},
    {"11100", 1}, {"11101", 80}, {"11110", 17}, {"11111", 16}, {"100110", 20}, {"100111", 65}, {"101010", 64},
    {"101011", 68}};
// Each split pattern from 0 to 255 is reachable exactly once: 96 have a code here and the other
// 160 sit behind the escape markers 500, 501 and 502 (32 + 64 + 64 values). The code lengths fill
// the 8-bit look-ahead completely, 2 x 16 + 5 x 8 + 16 x 4 + 44 x 2 + 32 = 256 entries, so
// shortening one code makes it overlap another and lengthening one leaves a gap.
constexpr CodePattern kTable1Codes[] = {
    {"1010", 501}, {"1011", 500}, {"01011", 85}, {"01110", 255}, {"01111", 170}, {"11110", 0}, {"11111", 502},
    {"001100", 86}, {"001101", 166}, {"001110", 154}, {"001111", 101}, {"100000", 106}, {"100001", 90}, {"100010",
    102}, {"100011", 153}, {"100100", 89}, {"100101", 149}, {"100110", 169}, {"100111", 213}, {"111000", 87},
    {"111001", 93}, {"111010", 165}, {"111011", 117}, {"0000000", 245}, {"0000001", 250}, {"0000010", 187},
    {"0000011", 168}, {"0000100", 103}, {"0000101", 221}, {"0000110", 238}, {"0000111", 173}, {"0001000", 229},
    {"0001001", 218}, {"0001010", 217}, {"0001011", 185}, {"0001100", 119}, {"0001101", 223}, {"0001110", 91},
    {"0001111", 230}, {"0010000", 174}, {"0010001", 251}, {"0010010", 239}, {"0010011", 191}, {"0010100", 234},
    {"0010101", 254}, {"0010110", 95}, {"0010111", 175}, {"0101000", 105}, {"0101001", 186}, {"0101010", 171},
    {"0101011", 150}, {"1100000", 109}, {"1100001", 128}, {"1100010", 94}, {"1100011", 110}, {"1100100", 157},
    {"1100101", 138}, {"1100110", 121}, {"1100111", 155}, {"1101000", 118}, {"1101001", 127}, {"1101010", 8},
    {"1101011", 122}, {"1101100", 181}, {"1101101", 247}, {"1101110", 167}, {"1101111", 151}, {"01000000", 214},
    {"01000001", 233}, {"01000010", 182}, {"01000011", 10}, {"01000100", 253}, {"01000101", 159}, {"01000110", 125},
    {"01000111", 158}, {"01001000", 42}, {"01001001", 160}, {"01001010", 162}, {"01001011", 107}, {"01001100", 2},
    {"01001101", 32}, {"01001110", 215}, {"01001111", 111}, {"01100000", 136}, {"01100001", 222}, {"01100010", 246},
    {"01100011", 189}, {"01100100", 183}, {"01100101", 219}, {"01100110", 237}, {"01100111", 40}, {"01101000", 249},
    {"01101001", 235}, {"01101010", 34}, {"01101011", 126}, {"01101100", 123}, {"01101101", 231}, {"01101110", 190},
    {"01101111", 130}};
// Indexed by 5 extra bits, so it needs 32 values: r = 0 gives 41 and r = 31 gives 178. EscapeSpec
// keeps a bare pointer without a length; a list that is too short stops the compilation when
// build_table reads past its end, while surplus values would go unnoticed.
constexpr int16_t kTable1Escape500[] = {
    41, 104, 134, 146, 164, 74, 15, 152, 161, 240, 98, 26, 100, 38, 137, 6, 96, 1, 84, 88, 132, 33, 144, 145, 70,
    142, 18, 64, 82, 192, 12, 178};
// 64 values for 6 extra bits; with the 4-bit marker a pattern from this list costs 10 bits.
constexpr int16_t kTable1Escape501[] = {
    3, 9, 43, 72, 163, 48, 68, 232, 25, 176, 184, 226, 37, 139, 4, 133, 11, 16, 252, 46, 69, 80, 172, 204, 51, 17,
    22, 140, 224, 5, 14, 66, 50, 58, 81, 97, 243, 35, 78, 148, 202, 59, 73, 141, 228, 200, 24, 63, 114, 248, 36, 47,
    27, 207, 19, 39, 120, 129, 147, 179, 242, 236, 177, 21};
// Also 64 values, but behind a 5-bit marker, so these patterns cost 11 bits, the longest in table
// 1.
constexpr int16_t kTable1Escape502[] = {
    13, 57, 143, 76, 216, 23, 56, 135, 210, 45, 194, 198, 206, 99, 112, 113, 108, 131, 7, 71, 116, 208, 225, 49, 77,
    30, 196, 201, 44, 60, 92, 197, 31, 53, 54, 61, 75, 180, 29, 55, 156, 205, 209, 195, 227, 220, 79, 20, 83, 65,
    115, 212, 244, 188, 199, 211, 62, 203, 241, 124, 193, 28, 52, 67};
// Same construction as table 1 with other lengths: patterns 0 and 85 take 3 bits here against 5
// there. Again 96 direct codes plus 160 escaped values, and no look-ahead value is left unmatched.
constexpr CodePattern kTable2Codes[] = {
    {"000", 0}, {"100", 85}, {"0010", 500}, {"0110", 501}, {"01110", 170}, {"011110", 502}, {"011111", 86},
    {"101100", 213}, {"101101", 101}, {"101110", 255}, {"101111", 117}, {"110000", 102}, {"110001", 149}, {"110010",
    89}, {"110011", 87}, {"110100", 90}, {"110101", 93}, {"110110", 128}, {"110111", 2}, {"0100000", 32},
    {"0100001", 106}, {"0100010", 153}, {"0100011", 166}, {"0100100", 8}, {"0100101", 165}, {"0100110", 154},
    {"0100111", 169}, {"1010000", 245}, {"1010001", 95}, {"1010010", 136}, {"1010011", 34}, {"1010100", 221},
    {"1010101", 119}, {"1010110", 160}, {"1010111", 10}, {"00110000", 103}, {"00110001", 40}, {"00110010", 185},
    {"00110011", 238}, {"00110100", 173}, {"00110101", 240}, {"00110110", 247}, {"00110111", 187}, {"00111000", 91},
    {"00111001", 218}, {"00111010", 167}, {"00111011", 250}, {"00111100", 94}, {"00111101", 125}, {"00111110", 230},
    {"00111111", 122}, {"01010000", 168}, {"01010001", 105}, {"01010010", 138}, {"01010011", 150}, {"01010100",
    234}, {"01010101", 42}, {"01010110", 162}, {"01010111", 186}, {"01011000", 171}, {"01011001", 253}, {"01011010",
    217}, {"01011011", 157}, {"01011100", 174}, {"01011101", 118}, {"01011110", 229}, {"01011111", 181},
    {"11100000", 155}, {"11100001", 121}, {"11100010", 214}, {"11100011", 251}, {"11100100", 175}, {"11100101", 48},
    {"11100110", 127}, {"11100111", 222}, {"11101000", 130}, {"11101001", 239}, {"11101010", 237}, {"11101011", 4},
    {"11101100", 215}, {"11101101", 16}, {"11101110", 182}, {"11101111", 151}, {"11110000", 110}, {"11110001", 64},
    {"11110010", 158}, {"11110011", 5}, {"11110100", 109}, {"11110101", 12}, {"11110110", 191}, {"11110111", 249},
    {"11111000", 223}, {"11111001", 1}, {"11111010", 233}, {"11111011", 72}, {"11111100", 3}, {"11111101", 254},
    {"11111110", 192}, {"11111111", 104}};
constexpr int16_t kTable2Escape500[] = {
    146, 190, 96, 41, 107, 6, 219, 246, 68, 132, 144, 231, 183, 80, 235, 134, 123, 152, 18, 15, 189, 159, 164, 98,
    126, 74, 137, 84, 33, 100, 11, 50};
constexpr int16_t kTable2Escape501[] = {
    51, 9, 70, 111, 14, 88, 38, 17, 37, 82, 145, 26, 25, 178, 224, 133, 139, 232, 140, 142, 35, 161, 200, 208, 176,
    204, 43, 81, 163, 69, 21, 13, 49, 226, 179, 58, 24, 46, 202, 7, 36, 66, 184, 47, 45, 135, 252, 112, 210, 63,
    143, 172, 57, 197, 19, 243, 61, 131, 147, 53, 59, 129, 196, 207};
constexpr int16_t kTable2Escape502[] = {
    228, 39, 236, 141, 148, 56, 73, 198, 71, 27, 194, 209, 242, 248, 177, 76, 97, 116, 22, 206, 216, 44, 114, 120,
    30, 78, 83, 108, 205, 199, 29, 75, 79, 62, 203, 227, 20, 180, 188, 23, 60, 92, 31, 99, 115, 201, 241, 195, 65,
    77, 156, 220, 244, 54, 225, 52, 113, 211, 193, 212, 67, 28, 55, 124};
// The 16 symbols are the patterns whose four 2-bit fields are each 0 or 1, for example 69 = 01 00
// 01 01 in binary. None of them needs an escape.
constexpr CodePattern kTable3Codes[] = {
    {"0", 85}, {"10", 0}, {"11000", 84}, {"11010", 80}, {"11100", 21}, {"11110", 5}, {"11111", 1}, {"110010", 64},
    {"110110", 81}, {"111010", 69}, {"111011", 16}, {"1100110", 4}, {"1100111", 20}, {"1101110", 65}, {"11011110",
    68}, {"11011111", 17}};

// Grey-level differences.
constexpr CodePattern kTable4Codes[] = {
    {"100s", 5}, {"010s", 2}, {"001s", 15}, {"011s", 8}, {"00000", 0}, {"0001s", 1}, {"1010s", 11}, {"11kkks", 20},
    {"1011kkks", 60}, {"000010", 500}, {"0000110", 501}, {"00001110", 502}, {"00001111", 503}};
// The sign is the last bit read: "1110s" yields 11 for 11100 and -11 for 11101. Zero has a code
// without a sign, so it has one form only. Direct magnitudes end at 35 and the escapes go on from
// 40.
constexpr CodePattern kTable5Codes[] = {
    {"000", 0}, {"10s", 2}, {"010s", 1}, {"011s", 5}, {"110s", 8}, {"0010s", 15}, {"1110s", 11}, {"00110s", 20},
    {"11110s", 25}, {"001110s", 30}, {"111110s", 35}, {"001111", 500}, {"1111110", 501}, {"11111110", 502},
    {"11111111", 503}};
// The step bits come least significant first: 111001 matches "11kkks" with k = 1 and the sign set,
// so it decodes to -(60 + 5) = -65. The direct codes reach 135; the escapes continue from 140.
constexpr CodePattern kTable6Codes[] = {
    {"00000", 0}, {"0010s", 3}, {"0011s", 6}, {"0100s", 10}, {"0101s", 15}, {"10kks", 20}, {"011kks", 40},
    {"11kkks", 60}, {"0001kkks", 100}, {"000010", 500}, {"000011", 501}};

// Domain offset indices: centred mode, nearby mode for other block sizes, nearby
// mode for blocks of 8 luminance pixels.
constexpr CodePattern kTable7Codes[] = {
    {"00", 0}, {"1000", 1}, {"1001", 2}, {"1010", 3}, {"1011", 4}, {"11000", 5}, {"11001", 7}, {"11010", 6},
    {"11011", 8}, {"111000", 9}, {"111001", 11}, {"111010", 10}, {"111011", 12}, {"0100000", 13}, {"0100001", 29},
    {"0100010", 21}, {"0100011", 37}, {"0100100", 17}, {"0100101", 33}, {"0100110", 25}, {"0100111", 41},
    {"0101000", 15}, {"0101001", 31}, {"0101010", 23}, {"0101011", 39}, {"0101100", 19}, {"0101101", 35},
    {"0101110", 27}, {"0101111", 43}, {"0110000", 14}, {"0110001", 30}, {"0110010", 22}, {"0110011", 38},
    {"0110100", 18}, {"0110101", 34}, {"0110110", 26}, {"0110111", 42}, {"0111000", 16}, {"0111001", 32},
    {"0111010", 24}, {"0111011", 40}, {"0111100", 20}, {"0111101", 36}, {"0111110", 28}, {"0111111", 44},
    {"11110000", 45}, {"11110001", 53}, {"11110010", 49}, {"11110011", 57}, {"11110100", 47}, {"11110101", 55},
    {"11110110", 51}, {"11110111", 59}, {"11111000", 46}, {"11111001", 54}, {"11111010", 50}, {"11111011", 58},
    {"11111100", 48}, {"11111101", 56}, {"11111110", 52}, {"11111111", 60}};
// Covers the indices 0 to 31, each with one code of 3 to 6 bits.
constexpr CodePattern kTable8Codes[] = {
    {"010", 0}, {"011", 1}, {"1000", 4}, {"1001", 5}, {"1010", 6}, {"1011", 7}, {"11010", 10}, {"11011", 11},
    {"11100", 8}, {"11101", 9}, {"11110", 2}, {"11111", 3}, {"000000", 16}, {"000001", 24}, {"000010", 20},
    {"000011", 28}, {"000100", 18}, {"000101", 26}, {"000110", 22}, {"000111", 30}, {"001000", 17}, {"001001", 25},
    {"001010", 21}, {"001011", 29}, {"001100", 19}, {"001101", 27}, {"001110", 23}, {"001111", 31}, {"110000", 12},
    {"110001", 14}, {"110010", 13}, {"110011", 15}};
// Covers the indices 3 to 31 only; 0, 1 and 2 have no code and can't come out of this table.
constexpr CodePattern kTable9Codes[] = {
    {"010", 3}, {"011", 6}, {"100", 4}, {"101", 5}, {"1110", 7}, {"11000", 8}, {"11001", 10}, {"11010", 9},
    {"11011", 11}, {"000000", 16}, {"000001", 24}, {"000010", 20}, {"000011", 28}, {"000100", 18}, {"000101", 26},
    {"000110", 22}, {"000111", 30}, {"001000", 17}, {"001001", 25}, {"001010", 21}, {"001011", 29}, {"001100", 19},
    {"001101", 27}, {"001110", 23}, {"001111", 31}, {"111100", 12}, {"111101", 14}, {"111110", 13}, {"111111", 15}};

// The extra-bit counts must match the list sizes: 5 bits for 32 values, 6 bits for 64. The base of
// 0 is not used when a list is given.
constexpr EscapeSpec kTable1Escapes[] = {
    {500, 5, 0, kTable1Escape500}, {501, 6, 0, kTable1Escape501}, {502, 6, 0, kTable1Escape502}};
constexpr EscapeSpec kTable2Escapes[] = {
    {500, 5, 0, kTable2Escape500}, {501, 6, 0, kTable2Escape501}, {502, 6, 0, kTable2Escape502}};
// Without a list the values are computed, and the four ranges join without a gap in steps of 5:
// magnitudes 100 to 135, 140 to 155, 160 to 175 and 180 to 255. One extra bit is the sign, so 4
// bits leave k from 0 to 7.
constexpr EscapeSpec kTable4Escapes[] = {
    {500, 4, 100, nullptr}, {501, 3, 140, nullptr}, {502, 3, 160, nullptr}, {503, 5, 180, nullptr}};
// Magnitudes 40 to 55, 60 to 75, 80 to 95 and 100 to 255; the last has 5 bits for k, and 100 + 5 x
// 31 = 255.
constexpr EscapeSpec kTable5Escapes[] = {
    {500, 3, 40, nullptr}, {501, 3, 60, nullptr}, {502, 3, 80, nullptr}, {503, 6, 100, nullptr}};
// Magnitudes 140 to 175 and 180 to 255, following on from the direct codes of table 6.
constexpr EscapeSpec kTable6Escapes[] = {{500, 4, 140, nullptr}, {501, 5, 180, nullptr}};

// The pattern count is deduced from the array type, so a listing can grow or shrink without a
// separate count to keep in step.
template <size_t P>
constexpr CodeListing listing(const CodePattern (&patterns)[P]) {
    // The null escape pointer goes with a count of 0, which keeps build_table from touching it.
    return CodeListing{patterns, int(P), nullptr, 0};
}
template <size_t P, size_t E>
constexpr CodeListing listing(const CodePattern (&patterns)[P], const EscapeSpec (&escapes)[E]) {
    return CodeListing{patterns, int(P), escapes, int(E)};
}

// The position is the table number callers pass to read_code, so the order must not change.
constexpr CodeListing kListings[kCodeTableCount] = {
    listing(kTable0Codes),
    listing(kTable1Codes, kTable1Escapes),
    listing(kTable2Codes, kTable2Escapes),
    listing(kTable3Codes),
    listing(kTable4Codes, kTable4Escapes),
    listing(kTable5Codes, kTable5Escapes),
    listing(kTable6Codes, kTable6Escapes),
    listing(kTable7Codes),
    listing(kTable8Codes),
    listing(kTable9Codes),
};

// `negative` counts as set for any non-zero value, because the escape path passes the masked sign
// bit itself (8 for a 4-bit escape) and not 1.
constexpr int16_t signed_step(int base, int k, int negative) {
    return int16_t(negative ? -(base + 5 * k) : base + 5 * k);
}

// Expands every pattern into its concrete codes and enters each code under all
// look-ahead values that start with it. Two codes claiming one look-ahead
// value (a listing that is not prefix-free) stop the compilation.
constexpr CodeTable build_table(const CodeListing &source) {
    // Zero-filling matters: length 0 marks a look-ahead entry as free during the build and as
    // unmatched when decoding, and symbol 0 marks an unused escape slot.
    CodeTable table{};
    for (int p = 0; p < source.patternCount; ++p) {
        const char *bits = source.patterns[p].bits;
        const int base = source.patterns[p].base;
        int length = 0, stepBits = 0, hasSign = 0;
        // Finds the code length, the number of step bits and whether there is a sign, which
        // together decide how many concrete codes the pattern stands for: "11kkks" gives 8 x 2 =
        // 16.
        while (bits[length]) {
            if (bits[length] == 'k') ++stepBits;
            if (bits[length] == 's') hasSign = 1;
            ++length;
        }
        // The look-ahead is 8 bits wide, so a longer code could not be told apart by one look-up.
        // The function runs in a constant expression, where reaching a throw is a compile error.
        if (length < 1 || length > 8) throw "code length out of range";
        // A pattern without 'k' still passes once, with k = 0.
        for (int k = 0; k < (1 << stepBits); ++k) {
            for (int sign = 0; sign <= hasSign; ++sign) {
                uint32_t code = 0;
                int stepBit = 0;
                // Character i goes to bit i, so the first bit read is the lowest bit of the index.
                // The first 'k' takes bit 0 of k, the next one bit 1, and so on.
                for (int i = 0; i < length; ++i) {
                    uint32_t bit = 0;
                    if (bits[i] == '1') bit = 1;
                    else if (bits[i] == 'k') bit = uint32_t(k >> stepBit++) & 1u;
                    else if (bits[i] == 's') bit = uint32_t(sign);
                    code |= bit << i;
                }
                // A plain pattern keeps its listed value, which is how the markers from 500 up get
                // into the table unchanged. With a sign but no step bits, k is 0 and the result is
                // +base or -base.
                const int16_t symbol = (stepBits == 0 && !hasSign) ? int16_t(base) : signed_step(base, k, sign);
                // The bits after the code are free, so it fills 2^(8 - length) entries. "100s"
                // with the sign set is code 9 of length 4 and lands on 9, 25, 41 and so on up to
                // 249, all giving -5.
                for (uint32_t rest = 0; rest < (1u << (8 - length)); ++rest) {
                    LookupEntry &entry = table.lookup[code | (rest << length)];
                    // Also catches overlaps between two expansions of the same pattern, since
                    // every entry written has a non-zero length.
                    if (entry.length != 0) throw "codes overlap";
                    entry.symbol = symbol;
                    entry.length = uint8_t(length);
                }
            }
        }
    }
    // Spec e goes to slot e, so a listing can have at most the four escapes that CodeTable has
    // room for.
    for (int e = 0; e < source.escapeCount; ++e) {
        const EscapeSpec &escapeSource = source.escapes[e];
        // The upper limit keeps r inside the 64 entries of an escape table.
        if (escapeSource.extraBits < 1 || escapeSource.extraBits > kMaxEscapeBits) throw "escape width out of range";
        EscapeTable &escape = table.escapes[e];
        escape.symbol = escapeSource.symbol;
        escape.extraBits = escapeSource.extraBits;
        const int signBit = 1 << (escapeSource.extraBits - 1);
        // Works out each possible r beforehand, so decoding needs one array read. For 4 extra bits
        // at base 100, r = 11 splits into sign 8 and k = 3 and gives -(100 + 15) = -115.
        for (int r = 0; r < (1 << escapeSource.extraBits); ++r)
            escape.entries[r] = escapeSource.entries ? escapeSource.entries[r] : signed_step(escapeSource.base, r & (signBit - 1), r & signBit);
    }
    return table;
}

// Same order as kListings, so one number selects a listing and the table built from it. As
// constexpr data they need no set-up at run time.
constexpr CodeTable kTables[kCodeTableCount] = {
    build_table(kListings[0]), build_table(kListings[1]), build_table(kListings[2]), build_table(kListings[3]),
    build_table(kListings[4]), build_table(kListings[5]), build_table(kListings[6]), build_table(kListings[7]),
    build_table(kListings[8]), build_table(kListings[9]),
};

}  // namespace

// Returns a pointer to static data that the caller must not free, or null for a number outside 0
// to 9.
const CodeListing *code_listing(int table) {
    return (table >= 0 && table < kCodeTableCount) ? &kListings[table] : nullptr;
}

const CodeTable *code_table(int table) {
    return (table >= 0 && table < kCodeTableCount) ? &kTables[table] : nullptr;
}

// Looks up the next 8 bits, consumes just the length of the code found, and reads extra bits if
// the symbol is an escape marker. `table` must be 0 to 9, since it indexes kTables directly,
// unlike in code_table.
int read_code(BitReader *reader, int table, int32_t *symbol) {
    const CodeTable &codes = kTables[table];
    // The peek consumes nothing, because the code may be shorter than 8 bits and the rest belongs
    // to the next symbol.
    const LookupEntry entry = codes.lookup[peek_bits(reader, 8)];
    if (entry.length == 0 || entry.length > 16) return 0;
    // Must come before the extra bits are read, as they follow the code directly.
    if (!skip_bits(reader, entry.length)) return 0;
    // Negative differences pass here too; only values from 500 up are markers.
    if (entry.symbol < kFirstEscapeSymbol) {
        *symbol = entry.symbol;
        // The symbol is already stored when the error flag is tested, so callers must go by the
        // return value and not by *symbol.
        return reader->error ? 0 : 1;
    }
    if (entry.symbol >= 560) return 0;
    // Unused slots hold symbol 0 and can't match a marker.
    for (const EscapeTable &escape : codes.escapes) {
        if (escape.symbol != entry.symbol) continue;
        // In table 5, marker 500 with r = 6 gives sign 4 and k = 2, so the stored entry is -(40 +
        // 10) = -50.
        const uint32_t r = read_bits(reader, escape.extraBits);
        *symbol = escape.entries[r];
        return reader->error ? 0 : 1;
    }
    return 0;
}
