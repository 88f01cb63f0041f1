/*
 * Writes small bit streams for levels 0 and 1 by hand, runs the component decoder on them and
 * checks the transforms it produces or its refusal. A Stream holds the field values per leaf, and
 * decode() turns them into bits in the order the decoder reads: split symbols, then all domains,
 * all symmetries and all contrasts. The tests therefore only fill in values and compare results.
 */
#include <gtest/gtest.h>

#include <vector>

#include "progressive/progressive_transforms.h"
#include "support/fif1_writer.h"

namespace {

// One level-1 coding entry, already mapped to numbers.
struct Entry {
    // A coded value runs from 0 to count - 1 and is added to its base: contrast count 3 with base
    // 5 gives the indices 5 to 7.
    int32_t mode, symmetryCount, symmetryBase, contrastCount, contrastBase;
};

// A component whose level-0 blocks all become leaves at level 1: level 0
// codes four zero differences per group, level 1 one all-leaf split symbol
// per group, then the leaves' domain, symmetry and contrast fields.
struct Stream {
    int component = 0;
    int32_t tileWidth = 32, tileHeight = 32;
    Entry entry{kModeGrid, 1, 0, 2, 0};
    std::vector<uint32_t> domains, symmetries, contrasts;  // one per leaf
    int domainBits = 8;                                    // grid mode only
    bool cutShort = false;  // level 1 ends, data and limit, before its last byte
};

// Returns the decoder's own result, 1 for success and 0 for refusal. The vectors in the stream
// need one value per leaf, except where a count of 1 means that no bits are read.
int decode(const Stream &s, TileTransforms *out, uint32_t *counter) {
    ProgressiveParams params{};
    params.lumaDomainStep = 2;
    params.chromaDomainStep = 4;
    params.entryCount[1] = 1;
    params.entries[1][0] = CodingEntry{s.entry.mode, 3, s.entry.symmetryCount, s.entry.symmetryBase,
                                       s.entry.contrastCount, s.entry.contrastBase};
    // A 32 x 32 tile has 4 blocks in one group; 48 x 64 has 12 blocks in three groups.
    const int blocks = (s.tileWidth / 16) * (s.tileHeight / 16);
    BitWriter level0, level1;
    const int differenceTable = s.component == 0 ? 4 : 5;
    // Only the first block carries a difference, 25; the zeros after it make the others repeat the
    // predicted brightness.
    for (int b = 0; b < blocks; ++b) EXPECT_TRUE(put_code(level0, differenceTable, b == 0 ? 25 : 0));
    for (int g = 0; g < blocks; g += 4) EXPECT_TRUE(put_code(level1, 3, 85));
    // Smallest n with 2^n >= count: 1 gives 0 bits, 2 gives 1, 3 gives 2 and 5 gives 3. When the
    // count is not a power of two, values at or above it still fit the field, which the refusal
    // cases rely on.
    auto bits_for = [](int32_t count) {
        int n = 0;
        while ((1 << n) < count) ++n;
        return n;
    };
    for (uint32_t d : s.domains) {
        if (s.entry.mode == kModeGrid) put_bits(level1, d, s.domainBits);
        else EXPECT_TRUE(put_code(level1, s.entry.mode == kModeCentred ? 7 : 8, int(d)));
    }
    for (uint32_t v : s.symmetries) put_bits(level1, v, bits_for(s.entry.symmetryCount));
    for (uint32_t v : s.contrasts) put_bits(level1, v, bits_for(s.entry.contrastCount));
    // The readers get pointers into these arrays, so both must stay in scope until the decoder
    // returns.
    const Bytes storage[2] = {level0.bytes, level1.bytes};
    BitReader readers[kProgressiveLevels];
    const Bytes empty;
    // Every level gets a valid empty reader first; levels 0 and 1 are then replaced by the written
    // data.
    for (int k = 0; k < kProgressiveLevels; ++k) bit_reader_init(&readers[k], empty.data(), 0, 0);
    bit_reader_init(&readers[0], storage[0].data(), storage[0].size(), 8 * storage[0].size());
    // Leaves out the byte that holds the last written bit: 17 bits occupy 3 bytes, and (17 - 1) /
    // 8 = 2 are passed on.
    const uint64_t level1Bytes = s.cutShort ? (level1.bitCount - 1) / 8 : storage[1].size();
    bit_reader_init(&readers[1], storage[1].data(), level1Bytes, 8 * level1Bytes);
    return decode_progressive_component(&params, readers, s.component, s.tileWidth, s.tileHeight, out, counter);
}

}  // namespace

TEST(ProgressiveTransforms, LeavesTakeTheirFieldsFromTheEntry) {
    Stream s;
    s.entry = Entry{kModeGrid, 1, 3, 3, 5};  // one symmetry: no bits read
    // The luma step of 2 gives 32 / 2 = 16 positions per row, and the index runs row by row: 17 is
    // (1, 1), 32 is (0, 2) and 255 is the last one, (15, 15).
    s.domains = {0, 17, 255, 32};
    s.contrasts = {0, 2, 1, 0};
    TileTransforms out{};
    uint32_t counter = 0;
    ASSERT_EQ(decode(s, &out, &counter), 1);
    ASSERT_EQ(out.transformCount, 4);
    EXPECT_EQ(counter, 4u);
    const int32_t expectedDomain[4][2] = {{0, 0}, {1, 1}, {15, 15}, {0, 2}};
    for (int t = 0; t < 4; ++t) {
        const ProgressiveTransform &p = out.transforms[t];
        EXPECT_EQ(p.x, (t % 2) * 16);
        EXPECT_EQ(p.y, (t / 2) * 16);
        EXPECT_EQ(p.size, 16);
        EXPECT_EQ(p.brightness, 103);  // 128 - 25, then predicted
        EXPECT_EQ(p.domainX, expectedDomain[t][0]);
        EXPECT_EQ(p.domainY, expectedDomain[t][1]);
        EXPECT_EQ(p.transformType, 3);
        EXPECT_EQ(p.contrastIndex, 5 + int32_t(s.contrasts[size_t(t)]));
    }
    EXPECT_EQ(out.pixelCount, 0);
    // The record is emptied so that results of the luma decode cannot satisfy the chroma checks.
    out = TileTransforms{};

    // Chroma: coordinates and sizes halved, nearby domains beside the block.
    Stream chroma;
    chroma.component = 1;
    chroma.entry = Entry{kModeNearby, 2, 1, 1, 4};
    chroma.domains = {0, 1, 2, 3};
    chroma.symmetries = {1, 0, 1, 0};
    ASSERT_EQ(decode(chroma, &out, &counter), 1);
    ASSERT_EQ(out.transformCount, 4);
    EXPECT_EQ(out.transforms[3].x, 8);
    EXPECT_EQ(out.transforms[3].size, 8);
    EXPECT_EQ(out.transforms[3].domainX, 4 - 4);  // x / 2 + dx of offset (-4, -4)
    EXPECT_EQ(out.transforms[3].domainY, 4 - 4);
    // Nearby mode adds 8 to the symmetry: 8 + base 1 + coded value 1 = 10.
    EXPECT_EQ(out.transforms[0].transformType, 8 + 1 + 1);
    EXPECT_EQ(out.transforms[1].contrastIndex, 4);
}

TEST(ProgressiveTransforms, InvalidLeafFieldsAreRefused) {
    struct Case {
        const char *name;
        Stream stream;
    };
    auto make = [](Entry entry, std::vector<uint32_t> domains, std::vector<uint32_t> symmetries,
                   std::vector<uint32_t> contrasts) {
        Stream s;
        s.entry = entry;
        s.domains = domains;
        s.symmetries = symmetries;
        s.contrasts = contrasts;
        return s;
    };
    // The bad values sit just past a limit: contrast 3 with count 3, nearby type 8 + 7 + 1 = 16
    // and contrast index 12 + 1 = 13. Symmetry 6 with count 5 still fits its 3 bits.
    std::vector<Case> cases = {
        {"contrast value not below its count", make({kModeGrid, 1, 0, 3, 0}, {0, 0, 0, 0}, {}, {0, 3, 0, 0})},
        {"symmetry value not below its count", make({kModeGrid, 5, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 6, 0}, {})},
        {"transform type 16", make({kModeNearby, 2, 7, 1, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {})},
        {"contrast index 13", make({kModeCentred, 1, 0, 2, 12}, {0, 0, 0, 0}, {}, {0, 0, 1, 0})},
        {"level reader runs out", make({kModeGrid, 1, 0, 2, 0}, {0, 0, 0, 0}, {}, {0, 0, 0, 1})},
    };
    // Applies to the case that is last at this point, so it has to come before the grid case is
    // appended.
    cases.back().stream.cutShort = true;
    // 48 x 64: a grid of 24 x 32 positions read with 10 bits.
    Stream grid = make({kModeGrid, 1, 0, 1, 0}, {5, 767, 768, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {});
    // 24 x 32 makes 768 positions, so index 767 is the last valid one and 768 the first refused.
    // Twelve domains are given because the tile has 12 leaves.
    grid.tileWidth = 48;
    grid.tileHeight = 64;
    grid.domainBits = 10;
    cases.push_back({"grid index not below the positions", grid});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TileTransforms out{};
        uint32_t counter = 0;
        EXPECT_EQ(decode(c.stream, &out, &counter), 0);
        }
    // The grid stream with its index in range decodes.
    grid.domains[2] = 700;
    // The case list holds its own copy, so changing the index affects this run alone. Index 700 is
    // row 29, column 4, and its success shows that the index alone caused the refusal.
    TileTransforms out{};
    uint32_t counter = 0;
    EXPECT_EQ(decode(grid, &out, &counter), 1);
}
