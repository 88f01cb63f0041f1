/*
 * Checks the prefix code tables in two forms against each other: the listings, which spell out
 * each code as a pattern, and the lookup tables, which are indexed by the next eight bits. The
 * listings are expanded into single codes, which then serve to test the lookup entries and, with
 * escapes replaced by their sub-table entries, the set of symbols each table can yield. The
 * remaining tests decode hand-made bit strings through the reader, up to and past its limit, and
 * check the wrapping clamp.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "progressive/code_tables.h"
#include "progressive/progressive_transforms.h"
#include "support/fif1_writer.h"

namespace {

struct ConcreteCode {
    std::string bits;  // in reading order
    int symbol;
};

// Expands a listing's patterns into concrete codes ('k' bits least
// significant first, 's' = 1 negative).
std::vector<ConcreteCode> expand(const CodeListing &listing) {
    std::vector<ConcreteCode> out;
    for (int p = 0; p < listing.patternCount; ++p) {
        const std::string pattern = listing.patterns[p].bits;
        const int base = listing.patterns[p].base;
        int stepBits = 0;
        bool hasSign = false;
        for (char c : pattern) {
            stepBits += c == 'k';
            hasSign |= c == 's';
        }
        // A pattern 11kkks with base 20 yields 16 codes: k runs from 0 to 7 with both signs,
        // giving 20, -20, 25, -25 and so on to -55.
        for (int k = 0; k < (1 << stepBits); ++k)
            for (int sign = 0; sign <= int(hasSign); ++sign) {
                std::string bits;
                int bit = 0;
                for (char c : pattern) {
                    // The first k in reading order is the lowest bit, so k = 3 in three places is
                    // spelt 110.
                    if (c == 'k') bits += char('0' + ((k >> bit++) & 1));
                    else if (c == 's') bits += char('0' + sign);
                    else bits += c;
                }
                const int magnitude = base + 5 * k;
                out.push_back({bits, (stepBits == 0 && !hasSign) ? base : (sign ? -magnitude : magnitude)});
            }
    }
    return out;
}

// Every symbol a table yields, escapes resolved, with how often it occurs.
std::map<int, int> produced_symbols(int table) {
    std::map<int, int> out;
    const CodeTable &codes = *code_table(table);
    for (const ConcreteCode &code : expand(*code_listing(table))) {
        if (code.symbol < kFirstEscapeSymbol) {
            ++out[code.symbol];
            continue;
        }
        // An escape code stands for all entries of its sub-table, one for each value of the extra
        // bits. An escape without a sub-table adds nothing, so its symbols would be missing from
        // the counts.
        for (const EscapeTable &escape : codes.escapes)
            if (escape.symbol == code.symbol)
                for (int r = 0; r < (1 << escape.extraBits); ++r) ++out[escape.entries[r]];
    }
    return out;
}

// The bit limit is given apart from the byte count, so a test can allow more bits than the data
// holds.
BitReader reader_over(const Bytes &bytes, uint64_t bitLimit) {
    BitReader reader;
    bit_reader_init(&reader, bytes.data(), bytes.size(), bitLimit);
    return reader;
}

}  // namespace

TEST(ProgressiveCodeTables, ListingsArePrefixFreeAndEveryLookAheadMatchesItsCode) {
    for (int table = 0; table < kCodeTableCount; ++table) {
        SCOPED_TRACE("table " + std::to_string(table));
        const std::vector<ConcreteCode> codes = expand(*code_listing(table));
        double kraft = 0;
        for (size_t a = 0; a < codes.size(); ++a) {
            ASSERT_GE(codes[a].bits.size(), 1u);
            // The look-ahead is eight bits wide, so a longer code could not be resolved by one
            // lookup.
            ASSERT_LE(codes[a].bits.size(), 8u);
            // A code of n bits covers 1 / 2^n of all look-aheads. These are powers of two, so the
            // sum is exact in a double.
            kraft += 1.0 / double(1 << codes[a].bits.size());
            // Both orders of each pair are compared, which also catches two equal codes.
            for (size_t b = 0; b < codes.size(); ++b) {
                if (a == b) continue;
                EXPECT_NE(codes[b].bits.compare(0, codes[a].bits.size(), codes[a].bits), 0)
                    << codes[a].bits << " is a prefix of " << codes[b].bits;
            }
        }
        // Every table is complete: a code missing from a listing shows here.
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        const CodeTable &lookup = *code_table(table);
        for (int ahead = 0; ahead < 256; ++ahead) {
            const ConcreteCode *match = nullptr;
            for (const ConcreteCode &code : codes) {
                bool same = true;
                // Bit i of the look-ahead is the i-th bit read. Code 100 therefore matches the
                // values whose low three bits are 001, which is 32 of the 256 entries.
                for (size_t i = 0; i < code.bits.size(); ++i) same &= ((ahead >> i) & 1) == code.bits[i] - '0';
                if (same) match = &code;
            }
            const LookupEntry entry = lookup.lookup[ahead];
            // A look-ahead that starts no listed code must be marked by length 0. This still runs
            // when the sum above is short, since that check does not stop the test.
            if (!match) {
                EXPECT_EQ(entry.length, 0) << ahead;
                continue;
            }
            EXPECT_EQ(entry.length, match->bits.size()) << ahead;
            EXPECT_EQ(entry.symbol, match->symbol) << ahead;
        }
    }
}

TEST(ProgressiveCodeTables, TablesProduceTheirSymbolSets) {
    // Split tables 1 and 2 with their escapes give all 256 patterns exactly
    // once; tables 0 and 3 give the 16 patterns of codes 0 and 1 only.
    std::set<int> binaryPatterns;
    for (int bits = 0; bits < 16; ++bits) {
        int pattern = 0;
        // Spreads four bits over four two-bit fields, each 0 or 1: bits 0101 become 1 + 16 = 17,
        // and 1111 becomes 85.
        for (int i = 0; i < 4; ++i) pattern |= ((bits >> i) & 1) << (2 * i);
        binaryPatterns.insert(pattern);
    }
    for (int table : {0, 3}) {
        const std::map<int, int> symbols = produced_symbols(table);
        std::set<int> keys;
        for (const auto &s : symbols) {
            EXPECT_EQ(s.second, 1);
            keys.insert(s.first);
        }
        EXPECT_EQ(keys, binaryPatterns) << "table " << table;
    }
    for (int table : {1, 2}) {
        const std::map<int, int> symbols = produced_symbols(table);
        EXPECT_EQ(symbols.size(), 256u) << "table " << table;
        for (const auto &s : symbols) EXPECT_EQ(s.second, 1) << "table " << table << " symbol " << s.first;
    }
    // Difference tables: symmetric, reaching 255 and no further.
    for (int table : {4, 5, 6}) {
        const std::map<int, int> symbols = produced_symbols(table);
        // The map is sorted by symbol, so its two ends are the largest and smallest difference.
        EXPECT_EQ(symbols.rbegin()->first, 255) << "table " << table;
        EXPECT_EQ(symbols.begin()->first, -255) << "table " << table;
        for (const auto &s : symbols) EXPECT_EQ(symbols.count(-s.first), 1u) << "table " << table << " " << s.first;
    }
    // Count and one end are checked together: 61 symbols up to 60 fit the range 0 to 60, 32 up to
    // 31 fit 0 to 31, and 29 from 3 fit 3 to 31.
    const std::map<int, int> centred = produced_symbols(7), nearby = produced_symbols(8), nearby8 = produced_symbols(9);
    EXPECT_EQ(centred.size(), 61u);
    EXPECT_EQ(centred.rbegin()->first, 60);
    EXPECT_EQ(nearby.size(), 32u);
    EXPECT_EQ(nearby.rbegin()->first, 31);
    EXPECT_EQ(nearby8.size(), 29u);
    EXPECT_EQ(nearby8.begin()->first, 3);
}

TEST(ProgressiveCodeTables, ReadCodeDecodesEscapesAndHonoursTheLimit) {
    struct Case {
        const char *name;
        int table;
        std::vector<std::pair<uint32_t, int>> bits;  // value, count, appended in order
        int32_t symbol;
    };
    // Values are appended lowest bit first, so 0b1001 is read as 1, 0, 0, 1 and the literals look
    // reversed beside the codes quoted above them.
    const std::vector<Case> cases = {
        // table 4 "100" + sign 1: -5
        {"short signed code", 4, {{0b1001, 4}}, -5},
        // table 4 "11kkks": k = 3 (bits 1,1,0), sign 0: 20 + 15
        {"magnitude steps", 4, {{0b11, 2}, {3, 3}, {0, 1}}, 35},
        // table 4 E500 "000010" then 4 bits r = 0b1010: sign set, k = 2: -(100 + 10)
        {"escape with sign bit", 4, {{0b010000, 6}, {0b1010, 4}}, -110},
        // table 6 E501 "000011" then 5 bits r = 0b01111: k = 15: 180 + 75
        {"largest difference", 6, {{0b110000, 6}, {0b01111, 5}}, 255},
        // table 1 E500 "1011", 5 bits r = 1: entry 1 of its sub-table
        {"split escape", 1, {{0b1101, 4}, {1, 5}}, 104},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter writer;
        for (const auto &b : c.bits) put_bits(writer, b.first, b.second);
        BitReader reader = reader_over(writer.bytes, 8 * writer.bytes.size());
        int32_t symbol = 0;
        ASSERT_EQ(read_code(&reader, c.table, &symbol), 1);
        EXPECT_EQ(symbol, c.symbol);
        // Only the code and its extra bits may be consumed, not the whole look-ahead or the
        // padding of the last byte.
        EXPECT_EQ(reader.bitPos, writer.bitCount);
    }

    // Past the data end the look-ahead reads zeros: table 5 "000" is 0 and
    // may end exactly at the limit; one bit less of room fails and sets error.
    const Bytes empty;
    BitReader atLimit = reader_over(empty, 3);
    // Starts at -1 so that the expected 0 must have been written by the call.
    int32_t symbol = -1;
    EXPECT_EQ(read_code(&atLimit, 5, &symbol), 1);
    EXPECT_EQ(symbol, 0);
    BitReader pastLimit = reader_over(empty, 2);
    EXPECT_EQ(read_code(&pastLimit, 5, &symbol), 0);
    EXPECT_EQ(pastLimit.error, 1u);
    // Escape bits running into the limit fail as well.
    BitWriter escape;
    put_bits(escape, 0b010000, 6);
    // The six-bit code itself fits in the limit of 8, but its four extra bits would end at 10.
    BitReader shortEscape = reader_over(escape.bytes, 8);
    EXPECT_EQ(read_code(&shortEscape, 4, &symbol), 0);
    EXPECT_EQ(shortEscape.error, 1u);
}

TEST(ProgressiveCodeTables, SaturateWrapsTenBits) {
    // Expected values depend on the low ten bits: up to 255 they stay, 256 to 639 give 255, and
    // 640 to 1023 give 0. So -385 is 639 and gives 255, -384 is 640 and gives 0, and 1100 wraps to
    // 76.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {-385, 255}, {-384, 0}, {-1, 0}, {0, 0}, {255, 255}, {256, 255}, {639, 255}, {640, 0}, {1023, 0}, {1024, 0},
        {1100, 76},  {-1024, 0}, {-700, 255}};
    for (const auto &c : cases) EXPECT_EQ(saturate(c.first), c.second) << c.first;
}
