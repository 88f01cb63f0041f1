/*
 * Checks the decoding of a fractal transform pass from its bit stream: bit reads first, then the
 * run-length class partition, then whole passes with quantizer indices, domain positions and
 * symmetries. Most stream tests build a PassLayout, have write_transform_pass turn it into bits,
 * and compare what read_transform_stream puts into the records with values computed independently;
 * a few spell the bits out by hand. Layout, geometry and quantizer settings must be the same on
 * both sides, because the stream does not describe itself. Sentinel records around a pass show
 * whether the reader stays inside its own rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/transform.h"
#include "support/stream_writer.h"

namespace {

// The leftmost digit becomes the first bit of the stream, and anything other than 0 or 1 is
// skipped, so spaces can separate fields. Since numbers are read least significant bit first, a
// field looks reversed here: "110" read as three bits gives 3, not 6.
BitWriter bits_from_text(const std::string &text) {
    BitWriter out;
    for (char c : text)
        if (c == '0' || c == '1') put_bit(out, uint32_t(c - '0'));
    return out;
}

// The writer's storage is made of whole bytes, so a 10-bit stream comes with 16 bits of buffer.
// Lowering bitLength to bitLimit keeps the padding of the last byte from counting as stream
// content. The reader works on the bytes of the writer, so the writer has to stay alive and
// unchanged while the reader is in use.
BitReader reader_over(const BitWriter &out, uint64_t bitLimit) {
    BitReader reader;
    bit_reader_init(&reader, out.bytes.data(), out.bytes.size(), bitLimit);
    reader.bitLength = std::min<uint64_t>(reader.bitLength, bitLimit);
    return reader;
}

// Allows exactly the bits that were written: the first read past them sets the error flag.
// Together with a check that bitPos equals bitCount, this proves that the decoder used neither
// more nor fewer bits than the writer produced.
BitReader exact_reader(const BitWriter &out) { return reader_over(out, out.bitCount); }

// Variant I quantizer setup with an identifiable table (entry k = 1000 + k).
struct FixedQuant {
    std::vector<int16_t> table;
    QuantParams quant{};
    // The table has 128 entries because indexBits[0] is 7, so any index the stream can hold lands
    // inside it. Index 13 gives offset 1013, which lets a test read the decoded index straight
    // from the offset.
    FixedQuant() : table(128) {
        for (int k = 0; k < 128; ++k) table[size_t(k)] = int16_t(1000 + k);
        quant.indexMode = 0;
        quant.selectorMode = 1;
        quant.indexBits[0] = 7;
        quant.contrastBySelector[0] = 6;
        // Both selectors point into the vector of this same object. A copied FixedQuant would
        // still refer to the original's table, so tests create one and keep it in place; copying
        // only quant is fine while the FixedQuant lives.
        quant.tables[0] = quant.tables[1] = table.data();
    }
};

// Takes rowOffset last so that it can default to 0, although StreamGeometry stores it third. Code
// that fills the struct directly with braces must use the struct's order instead.
StreamGeometry geometry(int32_t columns, int32_t rows, int32_t gridColumns, int32_t gridRows, int32_t step,
                        int32_t rowOffset = 0) {
    return StreamGeometry{columns, rows, rowOffset, gridColumns, gridRows, step};
}

// Fills the whole object with the byte 0xA5, so that is_sentinel can compare raw memory and notice
// a write to any field, not just to the ones a test happens to look at.
TransformRecord sentinel_record() {
    TransformRecord r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

bool is_sentinel(const TransformRecord &r) {
    TransformRecord s = sentinel_record();
    return std::memcmp(&r, &s, sizeof r) == 0;
}

}  // namespace

TEST(BitReader, TakesBitsLeastSignificantFirstThenZerosUpToTheLimit) {
    const uint8_t data[2] = {0xB4, 0x01};  // 1011 0100, 0000 0001
    BitReader reader;
    bit_reader_init(&reader, data, 2, 20);
    EXPECT_EQ(read_bits(&reader, 3), 4u);
    EXPECT_EQ(read_bits(&reader, 6), 0x36u);  // bits 3..8: 0,1,1,0,1,1
    EXPECT_EQ(read_bits(&reader, 11), 0u);    // bits 9..15 data zeros, 16..19 beyond the data
    EXPECT_EQ(reader.bitPos, 20u);
    EXPECT_EQ(reader.error, 0u);
    EXPECT_EQ(read_bit(&reader), 0u);
    EXPECT_EQ(reader.error, 1u);
    EXPECT_EQ(reader.bitPos, 20u);

    // The limit now equals the 16 data bits, so no zero bits follow the data and the next wide
    // read has to fail.
    bit_reader_init(&reader, data, 2, 16);
    EXPECT_EQ(read_bits(&reader, 14), 0x1B4u & 0x3FFFu);
    EXPECT_EQ(read_bits(&reader, 4), 0u);  // runs into the limit after two bits
    EXPECT_EQ(reader.error, 1u);
    // A failed read still consumes what was left: it starts at bit 14, takes bits 14 and 15 and
    // stops at the limit, yet returns 0 instead of the partial value. Callers therefore have to
    // look at error, because a result of 0 is also a valid one.
    EXPECT_EQ(reader.bitPos, 16u);
    // A read of zero bits succeeds without touching the limit, but it must not clear the error
    // that is already set.
    EXPECT_EQ(read_bits(&reader, 0), 0u);
    EXPECT_EQ(reader.error, 1u);  // sticky
}

TEST(BitReader, MultiBitReadsEqualSingleBitReads) {
    std::mt19937 rng(3);
    std::vector<uint8_t> data(9);
    for (auto &b : data) b = uint8_t(rng());
    for (int trial = 0; trial < 2000; ++trial) {
        uint64_t limit = 72 + rng() % 20;  // zero bits past the data, then the limit
        BitReader many, single;
        bit_reader_init(&many, data.data(), data.size(), limit);
        bit_reader_init(&single, data.data(), data.size(), limit);
        // Limits run from 72 to 91 and start positions from 0 to 89, so trials begin inside the
        // data, in the zero bits behind it, and sometimes already past the limit.
        many.bitPos = single.bitPos = rng() % 90;
        int count = int(rng() % 33);
        uint32_t expected = 0;
        bool failed = false;
        for (int i = 0; i < count && !failed; ++i) {
            uint32_t bit = read_bit(&single);
            failed = single.error != 0;
            expected |= bit << i;
        }
        // The single-bit loop has collected some bits before it fails, but read_bits drops them
        // and returns 0, so the partial value is discarded here as well. Position and error flag
        // still have to match those of the single reads.
        if (failed) expected = 0;
        ASSERT_EQ(read_bits(&many, count), expected) << trial;
        ASSERT_EQ(many.bitPos, single.bitPos) << trial;
        ASSERT_EQ(many.error, single.error) << trial;
    }
}

// The code for a run is n one bits, a zero, and then n - 1 extra bits. No ones means run 1;
// otherwise the run is 2^(n-1) + extra + 1. For "1110 11", n is 3 and the extra bits are 3, so the
// run is 4 + 3 + 1 = 8. Each case is checked in both directions, through the writer and through
// the reader.
TEST(ClassPartition, RunLengthCodes) {
    struct Case {
        const char *bits;  // after the polarity bit
        int32_t run;
    } cases[] = {{"0", 1}, {"10", 2}, {"110 0", 3}, {"110 1", 4}, {"1110 00", 5}, {"1110 11", 8},
                 {"11110 000", 9}, {"111110 1111", 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        BitWriter out = bits_from_text(std::string("1 ") + c.bits);
        BitWriter written;
        put_bit(written, 1);
        put_run_length(written, uint64_t(c.run));
        EXPECT_EQ(written.bytes, out.bytes);
        EXPECT_EQ(written.bitCount, out.bitCount);

        std::vector<int32_t> candidates(size_t(c.run));
        for (int32_t i = 0; i < c.run; ++i) candidates[size_t(i)] = i;
        // The value 255 marks a block without a label. The last two arguments of
        // read_class_partition are the labels for polarity 0 and polarity 1; the streams here
        // start with polarity 1, so each candidate must end up with 7 and none with 9.
        std::vector<uint8_t> labels(size_t(c.run), 255);
        int32_t count = c.run;
        BitReader reader = exact_reader(out);
        ASSERT_EQ(read_class_partition(&reader, candidates.data(), &count, labels.data(), 9, 7), 1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(reader.bitPos, out.bitCount);
        EXPECT_EQ(labels, std::vector<uint8_t>(size_t(c.run), 7));

        // One candidate fewer than the run: the run does not fit.
        if (c.run == 1) continue;
        // Run 1 is skipped above because one candidate fewer would be none at all, and an empty
        // candidate list succeeds without reading a bit.
        count = c.run - 1;
        reader = exact_reader(out);
        EXPECT_EQ(read_class_partition(&reader, candidates.data(), &count, labels.data(), 9, 7), 0);
    }
}

TEST(ClassPartition, KeepsUnlabelledCandidatesInOrderAndFlipsPolarity) {
    // Polarity 0 first: runs 2 (label 5), 3 (stay), 1 (label 5), 2 (stay).
    BitWriter out;
    put_bit(out, 0);
    // Only the first polarity is stored. It flips after each run, so the four runs alternate
    // between label 5 and staying without any further polarity bits, and their lengths must add up
    // to the 8 candidates.
    for (uint64_t run : {2, 3, 1, 2}) put_run_length(out, run);
    // Candidates are block indices, and labels are written at the index, not at the position in
    // the list. Runs 2, 3, 1, 2 give label 5 to blocks 10 and 11, keep 12 to 14, label 15 and keep
    // 16 and 17. The kept ones are moved to the front of the same array in their old order, ready
    // for the next partition pass.
    std::vector<int32_t> candidates = {10, 11, 12, 13, 14, 15, 16, 17};
    std::vector<uint8_t> labels(20, 255);
    int32_t count = 8;
    BitReader reader = exact_reader(out);
    ASSERT_EQ(read_class_partition(&reader, candidates.data(), &count, labels.data(), 5, 255), 1);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(std::vector<int32_t>(candidates.begin(), candidates.begin() + 5),
              (std::vector<int32_t>{12, 13, 14, 16, 17}));
    EXPECT_EQ(labels[10], 5);
    EXPECT_EQ(labels[11], 5);
    EXPECT_EQ(labels[15], 5);
    EXPECT_EQ(labels[12], 255);
}

TEST(ClassPartition, FailureRules) {
    std::vector<int32_t> candidates(4, 0);
    std::vector<uint8_t> labels(4, 255);
    // No candidates: nothing is read, not even the polarity bit.
    BitWriter empty;
    BitReader reader = exact_reader(empty);
    int32_t count = 0;
    EXPECT_EQ(read_class_partition(&reader, candidates.data(), &count, labels.data(), 1, 0), 1);
    EXPECT_EQ(reader.error, 0u);

    // 32 consecutive one bits fail even with data left.
    BitWriter ones = bits_from_text("1" + std::string(32, '1') + "0" + std::string(40, '0'));
    reader = exact_reader(ones);
    count = 4;
    EXPECT_EQ(read_class_partition(&reader, candidates.data(), &count, labels.data(), 1, 0), 0);

    // 31 ones and all-one rest: 2^30 + 2^30 - 1 + 1 does not fit in 32 signed bits.
    BitWriter huge = bits_from_text("1" + std::string(31, '1') + "0" + std::string(30, '1'));
    reader = exact_reader(huge);
    count = 4;
    EXPECT_EQ(read_class_partition(&reader, candidates.data(), &count, labels.data(), 1, 0), 0);

    // A stream that ends inside the runs.
    BitWriter cut = bits_from_text("0 10");  // run 2 of 4 candidates, then nothing
    reader = exact_reader(cut);
    count = 4;
    EXPECT_EQ(read_class_partition(&reader, candidates.data(), &count, labels.data(), 1, 0), 0);
    // The run of 2 is valid and leaves two candidates to cover, so the reader goes on to the next
    // run and hits the end there. The error flag tells this failure apart from a run that is
    // merely too long.
    EXPECT_EQ(reader.error, 1u);
}

namespace {

// Expected records of a pass, derived from the layout and the quantizer
// parameters the way the stream semantics define them.
std::vector<TransformRecord> expected_records(const PassLayout &layout, const QuantParams &quant) {
    const StreamGeometry &g = layout.geometry;
    std::vector<TransformRecord> out(size_t(g.blockColumns) * size_t(g.blockRows), TransformRecord{});
    for (const CodedGroup &group : coded_groups(layout)) {
        // A group is coded once, so the transform of its first member inside the picture stands
        // for all of them. The members then differ only through the source position that
        // map_symmetry gives them.
        const BlockTransform &t = layout.transforms[size_t(group.firstMember)];
        bool tmpl = group.classLabel >= 4;
        for (int32_t member : group.members) {
            TransformRecord r{};
            int32_t column = member % g.blockColumns, row = member / g.blockColumns;
            int x = column - group.originColumn, y = row - group.originRow, sx = 0, sy = 0;
            // x and y are the member's place within the group, counted from the group origin even
            // when other members lie outside the picture. The symmetry rearranges whole blocks
            // here; the same number is also stored in the record.
            map_symmetry(int(t.symmetry), group.side, x, y, &sx, &sy);
            if (tmpl) {
                // Positions count row by row through the grid. Neighbouring members are 4 pixels
                // apart in template content but 8 in the picture, where a domain is twice as wide
                // as its block.
                r.domainX = int32_t(t.position % quant.templateGridColumns) * quant.templateStep + 4 * sx;
                r.domainY = int32_t(t.position / quant.templateGridColumns) * quant.templateStep + 4 * sy;
                int32_t v = int32_t(t.templateIndex) * quant.templateOffsetStep + quant.templateOffsetBase - 256;
                // The order of these two steps matters. With base 4096, index 2 and step 8 the
                // value is 4096 + 16 - 256 = 3856, which is not raised and then becomes -4336. If
                // 8192 were subtracted first, the lower bound would turn it into -512.
                if (v < -511) v = -512;
                if (quant.templateOffsetBase >= 4096) v -= 8192;
                r.templateOffset = int16_t(v);
                r.contrast = 6;
                r.fromTemplate = 1;
            } else {
                r.domainX = int32_t(t.position) % g.gridColumns * g.domainStep + 8 * sx;
                r.domainY = int32_t(t.position) / g.gridColumns * g.domainStep + 8 * sy;
                // The stream's selector counts only when selectorMode is 2 and indexMode is not 0.
                // In the other modes table 0 and contrast 0 apply, whatever selector the layout
                // holds, and randomise does fill in random selectors there.
                uint32_t sel = (quant.selectorMode == 2 && quant.indexMode != 0) ? t.selector : 0;
                r.offset = quant.tables[sel][t.quantIndex];
                r.contrast = uint8_t(quant.contrastBySelector[sel]);
            }
            r.symmetry = uint8_t(t.symmetry);
            r.classLabel = group.classLabel;
            r.present = 1;
            // The index is relative to the pass. Callers have to add blockColumns * rowOffset to
            // find the matching decoded record.
            out[size_t(member)] = r;
        }
    }
    return out;
}

// Fills a layout with random labels from `labelSet`, grouped the way an
// encoder would (whole tiles / quads share one transform), with domains that
// keep every grouped member inside the half-resolution plane.
void randomise(PassLayout &layout, const QuantParams &quant, const std::vector<uint8_t> &labelSet,
               std::mt19937 &rng) {
    const StreamGeometry &g = layout.geometry;
    // Labels have to be set before coded_groups is called, because the groups and their sides
    // follow from them.
    for (auto &label : layout.labels) label = labelSet[rng() % labelSet.size()];
    uint32_t templateCount = quant.templateGridColumns * quant.templateGridRows;
    for (const CodedGroup &group : coded_groups(layout)) {
        BlockTransform t;
        t.symmetry = rng() % 8;
        // Values below 16 fit into 4 bits, the narrowest index width used by the callers, so the
        // writer never has to cut an index short.
        t.quantIndex = rng() % 16;
        t.selector = rng() % 2;
        if (group.classLabel >= 4) {
            t.position = rng() % templateCount;
            t.templateIndex = rng() % (1u << quant.templateIndexBits);
        } else {
            // Grouped domains: positions whose block of side x 8 pixels fits.
            uint32_t limitColumns = uint32_t(g.gridColumns), limitRows = uint32_t(g.gridRows);
            if (group.side > 1) {
                // Keeps the group's 8 * side pixels inside the grid's extent. With 10 columns,
                // step 8 and side 2 the limit is (80 - 16) / 8 = 8, so the last start is column 7,
                // and 56 + 16 = 72 pixels fit into 80. For a grid smaller than the group the
                // result would be zero or negative; the minimum of 1 then leaves position 0 and
                // keeps the modulus valid.
                limitColumns = uint32_t(std::max(1, (g.gridColumns * g.domainStep - 8 * group.side) / g.domainStep));
                limitRows = uint32_t(std::max(1, (g.gridRows * g.domainStep - 8 * group.side) / g.domainStep));
            }
            t.position = (rng() % limitRows) * uint32_t(g.gridColumns) + rng() % limitColumns;
        }
        for (int32_t member : group.members) layout.transforms[size_t(member)] = t;
    }
}

// fivePass and finalLabel are handed to both the layout and the reader, which must agree on the
// partition form. labelSet has to match that form: labels 4 and up may appear only where fivePass
// and allowTemplates are set, since the reader refuses them otherwise.
struct RoundTrip {
    const char *name;
    int fivePass;
    int finalLabel;
    int allowTemplates;
    std::vector<uint8_t> labelSet;
    uint32_t indexMode;
    uint32_t selectorMode;
};

}  // namespace

TEST(TransformStream, RoundTripsEveryPartitionFormAndQuantizerCoding) {
    const RoundTrip cases[] = {
        {"variant I form", 0, 1, 0, {0, 1, 2}, 0, 1},
        {"four passes, final label 0", 0, 0, 0, {0, 1, 2}, 1, 2},
        {"five passes without templates", 1, 0, 0, {0, 1, 2}, 1, 1},
        {"five passes with templates", 1, 0, 1, {0, 1, 2, 4, 5, 6}, 2, 2},
        {"templates only", 1, 0, 1, {4, 5, 6}, 2, 1},
        {"single blocks only", 0, 1, 0, {0}, 0, 1},
    };
    std::mt19937 rng(1234);
    for (const RoundTrip &c : cases) {
        // Sizes such as 13 x 7 are not multiples of a group's side, so groups at the right and
        // bottom edges have members outside the picture. A size of 1 x 1 is the extreme, where a
        // group of any side has a single inside member.
        for (auto dims : {std::pair<int, int>{1, 1}, {3, 5}, {8, 8}, {13, 7}, {20, 17}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(dims.first) + "x" + std::to_string(dims.second));
            QuantParams quant{};
            quant.indexMode = c.indexMode;
            quant.selectorMode = c.selectorMode;
            quant.indexBits[0] = c.indexMode == 0 ? 7 : 4;
            quant.indexBits[1] = 5;
            quant.contrastBySelector[0] = 0x106;  // only the low byte counts
            quant.contrastBySelector[1] = 5;
            std::vector<int16_t> big0(128), big1(128);
            for (int k = 0; k < 128; ++k) {
                // The two tables use separate ranges, so an offset read through the wrong selector
                // differs by 1000 and cannot pass for a wrong index.
                big0[size_t(k)] = int16_t(2000 + k);
                big1[size_t(k)] = int16_t(3000 + k);
            }
            quant.tables[0] = big0.data();
            quant.tables[1] = big1.data();
            quant.templateGridColumns = 5;
            quant.templateGridRows = 3;
            quant.templateStep = 4;
            quant.templateIndexBits = 3;
            quant.templateOffsetStep = 16;
            quant.templateOffsetBase = 200;

            int32_t columns = dims.first, rows = dims.second, rowOffset = 2;
            // A block is 4 pixels wide and the grid step is 8, so the column count is the picture
            // width divided by 8 and rounded up: 13 blocks are 52 pixels and give 7 columns.
            StreamGeometry g = geometry(columns, rows, (columns * 4 + 7) / 8, (rows * 4 + 7) / 8 + 2, 8, rowOffset);
            PassLayout layout = make_pass_layout(g, c.fivePass, c.finalLabel);
            randomise(layout, quant, c.labelSet, rng);

            BitWriter out;
            write_transform_pass(out, quant, layout);
            // Holds rowOffset rows before the pass and one row after it, all filled with
            // sentinels, so that a write on either side becomes visible.
            std::vector<TransformRecord> records(size_t(columns) * size_t(rows + rowOffset + 1), sentinel_record());
            DecodeStats stats{};
            BitReader reader = exact_reader(out);
            // The half plane gets 16 extra pixels for groups larger than a tiny picture. With 1 x
            // 1 blocks, a member of a 4 x 4 group can have domain column 24, which is 12 at half
            // resolution; its 4 pixels end at 16, within the width of 18.
            ASSERT_EQ(read_transform_stream(&reader, &quant, &g, c.fivePass, c.finalLabel, c.allowTemplates,
                                            records.data(), columns * 2 + 16, (rows + rowOffset) * 2 + 16, &stats, 1),
                      1);
            EXPECT_EQ(reader.bitPos, out.bitCount);

            // Every inside block got exactly its record; rows outside the pass are untouched.
            std::vector<TransformRecord> expected = expected_records(layout, quant);
            for (int32_t i = 0; i < columns * rowOffset; ++i) EXPECT_TRUE(is_sentinel(records[size_t(i)]));
            for (size_t i = 0; i < expected.size(); ++i) {
                const TransformRecord &got = records[size_t(columns * rowOffset) + i];
                ASSERT_EQ(std::memcmp(&got, &expected[i], sizeof got), 0) << "block " << i;
            }
            for (size_t i = size_t(columns) * size_t(rows + rowOffset); i < records.size(); ++i)
                EXPECT_TRUE(is_sentinel(records[i]));

            // Counters: blocks per label, one record per coded group.
            int32_t blocks[8] = {}, groups[8] = {};
            for (uint8_t label : layout.labels) ++blocks[label];
            for (const CodedGroup &group : coded_groups(layout)) ++groups[group.classLabel];
            for (int label = 0; label < 8; ++label) {
                // The last argument of the read was 1, so only the second set of counters may
                // move. An edge group shows why blocks and records are counted apart: it adds one
                // record but only as many blocks as lie inside the picture.
                EXPECT_EQ(stats.blocksByClass[1][label], blocks[label]);
                EXPECT_EQ(stats.recordsByClass[1][label], groups[label]);
                EXPECT_EQ(stats.blocksByClass[0][label], 0);
            }
            EXPECT_EQ(stats.largestSweeps, 0);

            // The same stream one bit short fails.
            BitReader shortReader = reader_over(out, out.bitCount - 1);
            std::vector<TransformRecord> scratch(records.size());
            EXPECT_EQ(read_transform_stream(&shortReader, &quant, &g, c.fivePass, c.finalLabel, c.allowTemplates,
                                            scratch.data(), columns * 2 + 16, (rows + rowOffset) * 2 + 16, nullptr, 1),
                      0);
        }
    }
}

TEST(TransformStream, EmptyPassReadsNothing) {
    FixedQuant q;
    BitWriter none;
    for (auto g : {geometry(0, 4, 1, 1, 8), geometry(4, 0, 1, 1, 8)}) {
        BitReader reader = exact_reader(none);
        // The records pointer may be null here because a pass with no columns or no rows has no
        // block to write.
        EXPECT_EQ(read_transform_stream(&reader, &q.quant, &g, 0, 1, 0, nullptr, 8, 8, nullptr, 0), 1);
        EXPECT_EQ(reader.bitPos, 0u);
    }
}

// The position field is just wide enough for the number of grid positions: none for 1 position, 2
// bits for 3 and 3 bits for 6. In the bits below, the index 1011000 is 1 + 4 + 8 = 13 and the
// symmetry 110 is 1 + 2 = 3.
TEST(TransformStream, SingleDomainPositionReadsNoPositionBits) {
    FixedQuant q;
    StreamGeometry g = geometry(1, 1, 1, 1, 8);
    // Four partition passes over one candidate: polarity bit and run "0" each;
    // the last pass gives label 0 (polarity 1), then index 7 bits, symmetry 3 bits.
    BitWriter out = bits_from_text("1 0  1 0  1 0  1 0  1011000  110");
    std::vector<TransformRecord> records(1);
    BitReader reader = exact_reader(out);
    ASSERT_EQ(read_transform_stream(&reader, &q.quant, &g, 0, 1, 0, records.data(), 2, 2, nullptr, 0), 1);
    EXPECT_EQ(reader.bitPos, out.bitCount);
    EXPECT_EQ(records[0].classLabel, 0);
    EXPECT_EQ(records[0].offset, 1000 + 13);
    EXPECT_EQ(records[0].symmetry, 3);
    EXPECT_EQ(records[0].contrast, 6);
    EXPECT_EQ(records[0].domainX, 0);
    EXPECT_EQ(records[0].present, 1);
}

TEST(TransformStream, GroupMembersFollowTheSymmetryTable) {
    FixedQuant q;
    // A 2 x 2 group at block (0, 0) with base domain (16, 8) under every symmetry;
    // members in quad order (0,0), (1,0), (0,1), (1,1) take base + 8 * S(2; x, y).
    const int expectedOffsets[8][4][2] = {
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 0}, {0, 0}, {1, 1}, {0, 1}},
        {{0, 1}, {1, 1}, {0, 0}, {1, 0}}, {{1, 1}, {0, 1}, {1, 0}, {0, 0}},
        {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{1, 0}, {1, 1}, {0, 0}, {0, 1}},
        {{0, 1}, {0, 0}, {1, 1}, {1, 0}}, {{1, 1}, {1, 0}, {0, 1}, {0, 0}},
    };
    StreamGeometry g = geometry(2, 2, 4, 4, 8);
    // The table follows the bits of the symmetry number: bit 2 swaps x and y first, then bit 0
    // mirrors the column and bit 1 mirrors the row. For symmetry 5, member (1, 0) becomes (0, 1)
    // by the swap and (1, 1) by the mirror, so its domain is (24, 16).
    for (uint32_t s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        PassLayout layout = make_pass_layout(g, 0, 1, 1);
        // The fields are quantizer index, selector, position, symmetry and template index.
        // Position 1 * 4 + 2 is column 2, row 1 of the four-column grid, which is pixel (16, 8) at
        // step 8.
        for (auto &t : layout.transforms) t = BlockTransform{70, 0, 1 * 4 + 2, s, 0};
        BitWriter out;
        write_transform_pass(out, q.quant, layout);
        std::vector<TransformRecord> records(4);
        BitReader reader = exact_reader(out);
        ASSERT_EQ(read_transform_stream(&reader, &q.quant, &g, 0, 1, 0, records.data(), 16, 16, nullptr, 0), 1);
        const int memberBlock[4] = {0, 1, 2, 3};  // quad order equals row-major for a 2 x 2 picture
        for (int k = 0; k < 4; ++k) {
            const TransformRecord &r = records[size_t(memberBlock[k])];
            EXPECT_EQ(r.domainX, 16 + 8 * expectedOffsets[s][k][0]) << k;
            EXPECT_EQ(r.domainY, 8 + 8 * expectedOffsets[s][k][1]) << k;
            EXPECT_EQ(r.symmetry, s);
            EXPECT_EQ(r.classLabel, 1);
        }
    }
    // The worked case: symmetry 4 gives the top-right member the domain 8 rows
    // below the base and the bottom-left member the domain 8 columns right.
    EXPECT_EQ(expectedOffsets[4][1][1], 1);
    EXPECT_EQ(expectedOffsets[4][2][0], 1);
}

TEST(TransformStream, EdgeGroupCodesOneTransformForItsInsideMembers) {
    FixedQuant q;
    // 3 x 3 blocks: the quad at block (2, 2) has only its top-left member inside.
    StreamGeometry g = geometry(3, 3, 2, 2, 8);
    PassLayout layout = make_pass_layout(g, 0, 1, 0);
    layout.labels[8] = 1;
    // Position 3 is column 1, row 1 of the 2 x 2 grid, so the base is (8, 8). The one inside
    // member still gets its source from the full 2 x 2 mapping, as if the other three were there.
    layout.transforms[8] = BlockTransform{64, 0, 3, 5, 0};
    ASSERT_EQ(coded_groups(layout).size(), 9u);  // the quad, then eight single blocks
    BitWriter out;
    write_transform_pass(out, q.quant, layout);
    std::vector<TransformRecord> records(9);
    DecodeStats stats{};
    BitReader reader = exact_reader(out);
    ASSERT_EQ(read_transform_stream(&reader, &q.quant, &g, 0, 1, 0, records.data(), 16, 16, &stats, 0), 1);
    EXPECT_EQ(stats.recordsByClass[0][1], 1);
    EXPECT_EQ(stats.blocksByClass[0][1], 1);
    // Symmetry 5 maps member (0, 0) of a 2 x 2 group to (1, 0).
    EXPECT_EQ(records[8].domainX, 8 + 8);
    EXPECT_EQ(records[8].domainY, 8);
}

TEST(TransformStream, HalfPlaneBoundAppliesToReceivingMembersOnly) {
    FixedQuant q;
    // 3 x 1 blocks, grid step 4, half plane 8 x 8: a member's domain column / 2
    // must stay <= 4. The quad at block columns 2..3 has one inside member;
    // its outside member (1, 0) would reach column base + 8, which is never checked.
    StreamGeometry g = geometry(3, 1, 3, 1, 4);
    struct Case {
        uint32_t position;
        uint32_t symmetry;
        int ok;
    } cases[] = {
        {2, 0, 1},  // member (0, 0) at column 8: 8 / 2 = 4 is allowed
        {1, 0, 1},  // column 4
        {2, 1, 0},  // member (0, 0) takes source (1, 0): column 16 leaves the plane
        {1, 1, 0},  // column 12: 6 > 4
    };
    for (const Case &c : cases) {
        // A trace of 21 means position 2 with symmetry 1.
        SCOPED_TRACE(c.position * 10 + c.symmetry);
        PassLayout layout = make_pass_layout(g, 0, 1, 0);
        layout.labels[2] = 1;
        layout.transforms[2] = BlockTransform{64, 0, c.position, c.symmetry, 0};
        BitWriter out;
        write_transform_pass(out, q.quant, layout);
        std::vector<TransformRecord> records(3);
        BitReader reader = exact_reader(out);
        EXPECT_EQ(read_transform_stream(&reader, &q.quant, &g, 0, 1, 0, records.data(), 8, 8, nullptr, 0), c.ok);
    }
    // Single blocks are not bounded: position 2 at step 100 puts the domain far outside.
    StreamGeometry far = geometry(1, 1, 3, 1, 100);
    PassLayout layout = make_pass_layout(far, 0, 1, 0);
    layout.transforms[0] = BlockTransform{64, 0, 2, 0, 0};
    BitWriter out;
    write_transform_pass(out, q.quant, layout);
    std::vector<TransformRecord> records(1);
    BitReader reader = exact_reader(out);
    EXPECT_EQ(read_transform_stream(&reader, &q.quant, &far, 0, 1, 0, records.data(), 2, 2, nullptr, 0), 1);
    EXPECT_EQ(records[0].domainX, 200);
}

TEST(TransformStream, RejectsForbiddenLabelsAndPositionsOutsideTheGrid) {
    FixedQuant q;
    StreamGeometry g = geometry(4, 4, 3, 1, 8);  // 3 positions: 2 bits, value 3 is outside
    struct Case {
        const char *name;
        uint8_t label;
        uint32_t position;
        int fivePass;
        int allowTemplates;
        bool partitionRejected;  // then no counter may have moved
    } cases[] = {
        {"class 6 in the variant I form", 6, 0, 0, 0, true},
        {"template class without permission", 4, 0, 1, 0, true},
        {"position outside the grid", 0, 3, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PassLayout layout = make_pass_layout(g, c.fivePass, c.fivePass ? 0 : 1, 0);
        layout.labels[5] = c.label;
        // Gives the other blocks a valid position, so that block 9 with its value of 3 is the only
        // reason for the refusal.
        for (auto &t : layout.transforms) t.position = c.position == 3 ? 1 : 0;
        layout.transforms[9].position = c.position;
        QuantParams quant = q.quant;
        // FixedQuant leaves the template grid at 0 x 0. One position is enough here, because the
        // template block in these cases uses position 0.
        quant.templateGridColumns = quant.templateGridRows = 1;
        BitWriter out;
        write_transform_pass(out, quant, layout);
        std::vector<TransformRecord> records(16);
        DecodeStats stats{};
        BitReader reader = exact_reader(out);
        EXPECT_EQ(read_transform_stream(&reader, &quant, &g, c.fivePass, c.fivePass ? 0 : 1, c.allowTemplates,
                                        records.data(), 64, 64, &stats, 0),
                  0);
        // Counters start to move only once the whole partition has been accepted. A bad position
        // is found later, among the transforms, when blocks may already have been counted, so
        // nothing is asserted for that case.
        if (c.partitionRejected) {
            for (int label = 0; label < 8; ++label) EXPECT_EQ(stats.blocksByClass[0][label], 0);
        }
    }
    // A stream whose partition leaves a block unclassified: all passes say "stay".
    StreamGeometry one = geometry(1, 1, 1, 1, 8);
    BitWriter out = bits_from_text("1 0  1 0  1 0  1 0");
    std::vector<TransformRecord> records(1);
    BitReader reader = exact_reader(out);
    EXPECT_EQ(read_transform_stream(&reader, &q.quant, &one, 1, 0, 1, records.data(), 2, 2, nullptr, 0), 0);
}

TEST(TransformStream, TemplateOffsetArithmetic) {
    struct Case {
        uint32_t t;
        int32_t step;
        int32_t base;
        int16_t expected;
    } cases[] = {
        {0, 16, 256, 0},
        {3, 16, 200, 200 + 48 - 256},
        {0, 16, 0, -256},
        {0, 1, -300, -512},            // -556 is raised to -512
        {0, 1, -255, -511},            // -511 stays
        {2, 8, 4096, 4096 + 16 - 256 - 8192},
        {1, 40000, 0, int16_t(uint16_t(40000 - 256))},  // wraps in the 16-bit field
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t * 1000 + c.base);
        QuantParams quant{};
        quant.templateGridColumns = 4;
        quant.templateGridRows = 2;
        quant.templateStep = 3;
        quant.templateIndexBits = 2;
        quant.templateOffsetStep = c.step;
        quant.templateOffsetBase = c.base;
        StreamGeometry g = geometry(1, 1, 1, 1, 8);
        PassLayout layout = make_pass_layout(g, 1, 0, 4);
        // Position 6 in the grid of 4 columns is column 2, row 1, which at step 3 gives the domain
        // (6, 3). The symmetry does not move it, since the group is a single block.
        layout.transforms[0] = BlockTransform{0, 0, 6, 2, c.t};
        BitWriter out;
        write_transform_pass(out, quant, layout);
        std::vector<TransformRecord> records(1);
        BitReader reader = exact_reader(out);
        ASSERT_EQ(read_transform_stream(&reader, &quant, &g, 1, 0, 1, records.data(), 2, 2, nullptr, 0), 1);
        EXPECT_EQ(records[0].templateOffset, c.expected);
        EXPECT_EQ(records[0].fromTemplate, 1);
        EXPECT_EQ(records[0].contrast, 6);
        // Template records keep their brightness value in templateOffset, and the ordinary offset
        // stays 0.
        EXPECT_EQ(records[0].offset, 0);
        EXPECT_EQ(records[0].domainX, 2 * 3);
        EXPECT_EQ(records[0].domainY, 1 * 3);
    }
}

TEST(TransformStream, ArbitraryBitsNeverReachOutsideTheRecords) {
    // Valid streams with a few flipped bits, and plain random payloads, in both
    // partition forms: the reader may accept or refuse, but only ever writes
    // the records of its own pass (the sanitizer build checks the bounds; here
    // the rows around the pass must stay intact).
    std::mt19937 rng(99);
    std::vector<int16_t> table(128, 2048);
    QuantParams quant{};
    quant.indexMode = 2;
    quant.selectorMode = 2;
    quant.indexBits[0] = 4;
    quant.indexBits[1] = 7;
    quant.contrastBySelector[0] = quant.contrastBySelector[1] = 6;
    quant.tables[0] = quant.tables[1] = table.data();
    quant.templateGridColumns = 3;
    quant.templateGridRows = 3;
    quant.templateStep = 4;
    quant.templateIndexBits = 4;
    quant.templateOffsetStep = 8;
    quant.templateOffsetBase = 128;
    // The pass owns rows 1 to 3 of a five-row array, which are records 5 to 19. Rows 0 and 4 are
    // the guards checked after each trial.
    const StreamGeometry g = geometry(5, 3, 3, 5, 4, 1);
    int accepted = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        int fivePass = trial % 2;
        std::vector<uint8_t> payload(1 + rng() % 24);
        // The remainder by 4 is independent of the parity that selects fivePass, so both partition
        // forms see damaged valid streams as well as pure noise.
        if (trial % 4 < 2) {
            PassLayout layout = make_pass_layout(g, fivePass, 1 - fivePass);
            randomise(layout, quant, fivePass ? std::vector<uint8_t>{0, 1, 2, 4, 5, 6} : std::vector<uint8_t>{0, 1, 2},
                      rng);
            BitWriter out;
            write_transform_pass(out, quant, layout);
            payload = out.bytes;
            // The number of flips is 0, 1 or 2, so some of the written streams reach the reader
            // undamaged.
            for (uint32_t flips = rng() % 3; flips > 0; --flips) payload[rng() % payload.size()] ^= uint8_t(1u << (rng() % 8));
        } else {
            for (auto &b : payload) b = uint8_t(rng());
        }
        std::vector<TransformRecord> records(5 * 5, sentinel_record());
        BitReader reader;
        // Up to 15 zero bits may follow the payload, which also exercises reads beyond the data
        // but still below the limit.
        bit_reader_init(&reader, payload.data(), payload.size(), payload.size() * 8 + rng() % 16);
        accepted += read_transform_stream(&reader, &quant, &g, fivePass, 1 - fivePass, 1, records.data(), 12, 12,
                                          nullptr, 0);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(is_sentinel(records[size_t(i)]));
        for (int i = 20; i < 25; ++i) ASSERT_TRUE(is_sentinel(records[size_t(i)]));
    }
    // Guards against an empty test: if each stream were refused early, the intact rows would prove
    // little about the code that writes records.
    EXPECT_GT(accepted, 0);
}

TEST(TransformStream, QuantizerIndexAndSelectorOrderPerIndexMode) {
    // One single block on a 3 x 2 domain grid of step 2. The same payload bits
    // after the partition mean different things per index mode: mode 1 reads
    // indexBits[0] bits, then the selector; other modes read the selector
    // first, then indexBits[selector] bits.
    std::vector<int16_t> table0(16), table1(16);
    for (int k = 0; k < 16; ++k) {
        // The hundreds of the offset name the table and the rest names the index: 205 can only be
        // entry 5 of table 1. Sixteen entries are ample for indices of at most 3 bits.
        table0[size_t(k)] = int16_t(100 + k);
        table1[size_t(k)] = int16_t(200 + k);
    }
    struct Case {
        uint32_t indexMode;
        uint32_t payload;  // after the partition: 4 quantizer bits
        int16_t offset;
        uint8_t contrast;
    };
    // indexBits {3, 2}; contrasts {6, 0x107}: only the low byte counts.
    const Case cases[] = {
        {1, 0x5 | (1u << 3), 200 + 5, 7},  // index 101, selector 1
        {1, 0x5, 100 + 5, 6},              // index 101, selector 0
        {2, 0x1 | (0x3u << 1), 200 + 3, 7},  // selector 1, then a 2-bit index 11
        {7, 0x0 | (0x5u << 1), 100 + 5, 6},  // selector 0, index 101 (3 bits)
    };
    for (const Case &c : cases) {
        QuantParams quant{};
        quant.indexMode = c.indexMode;
        quant.selectorMode = 2;
        quant.indexBits[0] = 3;
        quant.indexBits[1] = 2;
        quant.contrastBySelector[0] = 6;
        quant.contrastBySelector[1] = 0x107;
        quant.tables[0] = table0.data();
        quant.tables[1] = table1.data();
        // This local hides the geometry helper within the loop, and its braces follow the struct's
        // order: 1 x 1 blocks, row offset 0, a grid of 3 x 2 and step 2.
        const StreamGeometry geometry{1, 1, 0, 3, 2, 2};
        BitWriter bits;
        for (int pass = 0; pass < 3; ++pass) put_bits(bits, 0x1, 2);  // polarity 1 (stays), run 1
        put_bits(bits, 0x1, 2);                                        // last pass, polarity 1: label 0
        // The payload width has to match what the reader will take, or the position and symmetry
        // behind it would shift. Mode 2 with selector 1 uses 1 + 2 bits; the other cases use 3
        // index bits and 1 selector bit.
        const int quantBits = c.indexMode == 2 ? 3 : 4;  // selector 1 in mode 2 has a 2-bit index
        put_bits(bits, c.payload, quantBits);
        put_bits(bits, 4, 3);  // position 4 of 6: column 1, row 1
        put_bits(bits, 5, 3);  // symmetry
        BitReader reader;
        bit_reader_init(&reader, bits.bytes.data(), bits.bytes.size(), bits.bitCount);
        reader.bitLength = bits.bitCount;
        TransformRecord record{};
        ASSERT_EQ(read_transform_stream(&reader, &quant, &geometry, 0, 1, 0, &record, 16, 16, nullptr, 0), 1)
            << "mode " << c.indexMode;
        EXPECT_EQ(reader.bitPos, bits.bitCount);
        EXPECT_EQ(record.offset, c.offset) << "mode " << c.indexMode;
        EXPECT_EQ(record.contrast, c.contrast) << "mode " << c.indexMode;
        EXPECT_EQ(record.domainX, 2);
        EXPECT_EQ(record.domainY, 2);
        EXPECT_EQ(record.symmetry, 5);
        EXPECT_EQ(record.classLabel, 0);
    }
}
