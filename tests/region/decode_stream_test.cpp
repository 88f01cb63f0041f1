// Region stream decoding into records, for both entropy profiles: hand-built
// range-coded passes with known records, the -6 and -7 cases, the end rules
// and the statistics counters.
#include <gtest/gtest.h>

#include <memory>

#include "region/quant_tables.h"
#include "region/region_layout.h"
#include "region/region_stream.h"
#include "support/region_encoder.h"
#include "support/stream_writer.h"

namespace {

// A checked file with its quantizers, ready for decode_region_stream.
struct Prepared {
    // The bytes the layout was checked against stay in the same object as the layout and the
    // quantizers, so they live for as long as a test decodes with either.
    Bytes file;
    std::unique_ptr<RegionLayout> layout = std::make_unique<RegionLayout>();
    // One row per quantizer, indexed by the decoded index. A 12-bit quantizer is read up to entry
    // 4095, so a row needs at least 4096 entries.
    int16_t tables[2][kMaxQuantizerEntries] = {};
    QuantParams quant{};
};

// The spec comes in by value, so setting its streams leaves the caller's copy alone. The checks
// are EXPECT because ASSERT needs a void function. A failed check is therefore reported but the
// half-prepared object is still returned, and the test runs on with it.
std::unique_ptr<Prepared> prepare(RegionFileSpec fileSpec, const std::vector<Bytes> &streams) {
    auto p = std::make_unique<Prepared>();
    fileSpec.streams = streams;
    p->file = write_region_file(fileSpec);
    EXPECT_EQ(check_region_layout(p->file.data(), p->file.size(), p->layout.get()), 0);
    EXPECT_TRUE(build_region_quant_params(p->layout.get(), p->tables, &p->quant));
    return p;
}

// The records mean something only when code is 0, so tests assert the code before they read them.
struct Result {
    int code;
    std::vector<TransformRecord> records;
};

// Decodes the given stream against the prepared layout. The stream is a separate argument, not
// taken from p.file, so a test can prepare one good file and then decode many damaged variants
// against it.
Result decode(const Prepared &p, uint32_t region, const Bytes &stream, DecodeStats *stats = nullptr) {
    const RegionRect &rect = p.layout->regions[region];
    const int32_t rows = region_plane_rows(p.layout->chromaMode, rect.height);
    Result r;
    // One record per 4 x 4 block, with chroma rows following the luma rows: a 32 x 32 grayscale
    // region gives 8 x 8 = 64 records. The vector has exactly this size, so a decoder writing one
    // record too many leaves the allocation, where a sanitizer can see it.
    r.records.assign(size_t(rect.width / 4) * size_t(rows / 4), TransformRecord{});
    r.code = decode_region_stream(p.layout.get(), &p.quant, region, stream.data(), stream.size(), r.records.data(),
                                  stats);
    return r;
}

// 32 x 32 grayscale, one region, range coder, kind 6, 5-bit indices.
RegionFileSpec gray32_spec() {
    RegionFileSpec fileSpec;
    fileSpec.colourCode = 0x0101;
    fileSpec.entropyProfile = 2;
    fileSpec.width = fileSpec.height = 32;
    fileSpec.regions = {RegionRectSpec{0, 0, 32, 32}};
    // The fields are kind, index bits, step and base. Five bits allow the indices 0 to 31, which
    // is why mixed_plan reduces its indices modulo 32.
    fileSpec.quantizers = {QuantizerEntrySpec{6, 5, 20, 1800}};
    return fileSpec;
}

// Blocks are 4 samples wide, and domain positions lie on a grid of 2 samples: a width of 32 gives
// 8 block columns and 16 grid columns. The row offset stays 0, so callers building a chroma pass
// must set rowOffset and gridRows themselves.
StreamGeometry luma_geometry(int32_t w, int32_t h) {
    StreamGeometry g{};
    g.blockColumns = w / 4;
    g.blockRows = h / 4;
    g.gridColumns = (w + 1) / 2;
    g.gridRows = (h + 1) / 2;
    g.domainStep = 2;
    return g;
}

// Tile 0: one class-2 group; tile 1: a class-1 quad, then singles; tiles 2
// and 3: singles. Values chosen so each rule shows in a record.
RangePassPlan mixed_plan(uint32_t flags) {
    RangePassPlan plan;
    plan.geometry = luma_geometry(32, 32);
    plan.flags = flags;
    // Labels are in scan order, not row order: each run of 16 positions is one 4 x 4 tile of
    // blocks, and each run of 4 within it is one 2 x 2 quad. The 64 entries therefore cover four
    // tiles.
    plan.labels.assign(64, 0);
    for (int p = 0; p < 16; ++p) plan.labels[p] = 2;
    for (int p = 16; p < 20; ++p) plan.labels[p] = 1;
    if (flags & 2) plan.labels[1] = 1;  // per-position bits let a class-1 quad share quadrant 0 of tile 0
    plan.predictColumns = true;
    // Groups must be appended in the order of their start positions, because the writer pairs them
    // with the labels by that order. The labels have to be final before this loop. With flags 0
    // the starts are 0, 16 and then 20 to 63, which makes 46 groups.
    for (uint32_t start : range_group_starts(plan)) {
        RangeGroup g;
        g.classLabel = plan.labels[start];
        g.index = start % 32;
        g.symmetry = start % 8;
        // Only singles get spread-out positions. The class-2 group must keep base 0: its outermost
        // member lies 3 x 8 = 24 samples further on, which is 12 in the half plane, and 12 is the
        // last start that leaves room for 4 of 16 cells.
        g.column = g.classLabel == 0 ? (start * 3) % 16 : 0;
        g.row = g.classLabel == 0 ? start % 16 : 0;
        if (g.classLabel == 2) g.symmetry = 4;
        if (g.classLabel == 1) { g.symmetry = 1; g.column = 2; g.row = 3; }
        plan.groups.push_back(g);
    }
    return plan;
}

// One encoder runs through all passes and is finished once at the end, so a later pass continues
// the coder state of the earlier one. The tests pass selector mode 1 with one quantizer and 2 with
// two.
Bytes range_stream(const std::vector<RangePassPlan> &passes, uint32_t selectorMode, int indexBits) {
    RangeEncoder encoder;
    for (const RangePassPlan &plan : passes) write_range_pass(encoder, plan, selectorMode, indexBits);
    return finish(encoder);
}

TEST(DecodeRangeStream, RecordsFollowGroupsSymmetriesAndPrediction) {
    for (uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(flags);
        RangePassPlan plan = mixed_plan(flags);
        Bytes stream = range_stream({plan}, 1, 5);
        auto p = prepare(gray32_spec(), {stream});
        DecodeStats stats{};
        Result r = decode(*p, 0, stream, &stats);
        ASSERT_EQ(r.code, 0);
        // Records are in row order with 8 blocks per row, unlike the plan's scan order, so the
        // lambda takes block coordinates.
        auto at = [&](int column, int row) { return r.records[size_t(row) * 8 + column]; };
        // Tile group, symmetry 4 (transpose): member (1, 0) takes the domain
        // 8 rows below the base, member (0, 1) 8 columns to the right.
        EXPECT_EQ(at(1, 0).domainX, 0);
        EXPECT_EQ(at(1, 0).domainY, 8);
        // The transpose swaps the member's coordinates before they are scaled by 8: member (2, 3)
        // reads x = 3 x 8 = 24 and y = 2 x 8 = 16.
        EXPECT_EQ(at(2, 3).domainX, 24);
        EXPECT_EQ(at(2, 3).domainY, 16);
        EXPECT_EQ(at(3, 3).classLabel, 2);
        EXPECT_EQ(at(3, 3).offset, p->tables[0][0]);
        // The contrast of a record comes from the kind of its quantizer, here 6.
        EXPECT_EQ(at(3, 3).contrast, 6);
        // Class-1 quad at block (4, 0), mirrored: member (0, 0) reads the
        // right-hand domain cell; the base comes from the coded value 2, 3.
        EXPECT_EQ(at(4, 0).classLabel, 1);
        EXPECT_EQ(at(4, 0).domainX, 4 + 8);
        EXPECT_EQ(at(4, 0).domainY, 6);
        // The mirror affects x only: member (1, 1) takes the left cell at x = 4 but still the
        // lower one at y = 6 + 8.
        EXPECT_EQ(at(5, 1).domainX, 4);
        EXPECT_EQ(at(5, 1).domainY, 6 + 8);
        EXPECT_EQ(at(4, 0).offset, p->tables[0][16]);
        // Single at scan position 20 (block (6, 0)): column value (60 mod 16)
        // = 12 coded relative to block column 6, row 20 mod 16 = 4 absolute.
        EXPECT_EQ(at(6, 0).classLabel, 0);
        EXPECT_EQ(at(6, 0).domainX, 24);
        EXPECT_EQ(at(6, 0).domainY, 8);
        EXPECT_EQ(at(6, 0).symmetry, 20 % 8);
        EXPECT_EQ(at(6, 0).offset, p->tables[0][20]);
        for (const TransformRecord &record : r.records) {
            EXPECT_EQ(record.present, 1);
            EXPECT_EQ(record.fromTemplate, 0);
        }
        // Block counts go by member blocks and record counts by groups. The class-2 group gives 16
        // blocks but one record, and a quad gives 4 blocks and one record. With flags 2 one block
        // moves from class 2 to class 1 and brings a group of its own, hence 15 and 5 blocks, and
        // 2 class-1 records.
        const int quadMembers = flags ? 5 : 4;
        EXPECT_EQ(stats.blocksByClass[0][2], 16 - (flags ? 1 : 0));
        EXPECT_EQ(stats.blocksByClass[0][1], quadMembers);
        EXPECT_EQ(stats.blocksByClass[0][0], 64 - 16 - 4);
        EXPECT_EQ(stats.recordsByClass[0][2], 1);
        EXPECT_EQ(stats.recordsByClass[0][1], flags ? 2 : 1);
        EXPECT_EQ(stats.recordsByClass[0][0], 44);
        if (flags) {
            // Block (1, 0) became a one-member class-1 quad sharing quadrant 0.
            EXPECT_EQ(at(1, 0).classLabel, 1);
        }
    }
}

TEST(DecodeRangeStream, ColourRegionPredictsChromaRowsWithinThePass) {
    // 16 x 16 YUV: the chroma pass has 4 x 2 blocks; with row prediction the
    // reference row of the second chroma block row is 1, not 5.
    RegionFileSpec fileSpec = gray32_spec();
    fileSpec.colourCode = 0x0102;
    fileSpec.width = fileSpec.height = 16;
    fileSpec.regions = {RegionRectSpec{0, 0, 16, 16}};
    RangePassPlan luma;
    luma.geometry = luma_geometry(16, 16);
    luma.labels.assign(16, 0);
    luma.groups.resize(16);
    RangePassPlan chroma;
    chroma.geometry = luma_geometry(16, 8);
    // The pass is coded with its own block rows 0 and 1, while its records start at row 4 behind
    // the luma rows. The domain grid spans both planes: 8 luma rows plus 4 chroma rows.
    chroma.geometry.rowOffset = 4;
    chroma.geometry.gridRows = 8 + 4;
    // The labels fill a whole tile of 16 positions although the pass has only 4 x 2 blocks.
    // Positions 0 to 7 lie inside, so there are 8 group starts.
    chroma.labels.assign(16, 0);
    chroma.predictRows = true;
    for (uint32_t start : range_group_starts(chroma)) {
        RangeGroup g;
        g.row = 3 + start;  // distinct rows 3..10 of the 12-row grid
        g.column = start;
        chroma.groups.push_back(g);
    }
    Bytes stream = range_stream({luma, chroma}, 1, 5);
    auto p = prepare(fileSpec, {stream});
    Result r = decode(*p, 0, stream);
    ASSERT_EQ(r.code, 0);
    // Scan position 2 of the chroma pass is block (0, 1): record row 5.
    EXPECT_EQ(r.records[5 * 4 + 0].domainY, 2 * 5);
    EXPECT_EQ(r.records[5 * 4 + 0].domainX, 2 * 2);
    // Block (3, 0) is scan position 5, the second position of the second quad, so its row is 3 + 5
    // = 8 and its domainY 16.
    EXPECT_EQ(r.records[4 * 4 + 3].domainY, 2 * (3 + 5));
}

// Each file here passes the layout check inside prepare, so the -6 comes from the stream decoder
// and not from the file header.
TEST(DecodeRangeStream, UnsupportedFeaturesGiveMinusSix) {
    RangePassPlan plan = mixed_plan(0);
    {
        RangePassPlan flagged = plan;
        flagged.flags = 1;
        Bytes stream = range_stream({flagged}, 1, 5);
        auto p = prepare(gray32_spec(), {stream});
        EXPECT_EQ(decode(*p, 0, stream).code, -6) << "pass flag bit 0";
    }
    {
        RegionFileSpec fileSpec = gray32_spec();
        fileSpec.minorVersion = 3;
        Bytes stream = range_stream({plan}, 1, 5);
        auto p = prepare(fileSpec, {stream});
        EXPECT_EQ(decode(*p, 0, stream).code, -6) << "minor version 3";
    }
    {
        RegionFileSpec fileSpec = gray32_spec();
        // Both entries are valid by themselves. The range-coded form is refused because the two
        // index widths differ; two entries of 5 bits are accepted in the next test.
        fileSpec.quantizers = {QuantizerEntrySpec{6, 5, 20, 1800}, QuantizerEntrySpec{8, 4, 16, 2048}};
        Bytes stream = range_stream({plan}, 2, 5);
        auto p = prepare(fileSpec, {stream});
        EXPECT_EQ(decode(*p, 0, stream).code, -6) << "index widths 5 and 4";
    }
}

TEST(DecodeRangeStream, TwoQuantizersCarrySelectors) {
    RegionFileSpec fileSpec = gray32_spec();
    fileSpec.quantizers = {QuantizerEntrySpec{6, 5, 20, 1800}, QuantizerEntrySpec{8, 5, 16, 2048}};
    RangePassPlan plan = mixed_plan(0);
    // Alternating selectors give the tile group quantizer 0 and the quad quantizer 1, so
    // neighbouring groups must not inherit each other's choice.
    for (size_t i = 0; i < plan.groups.size(); ++i) plan.groups[i].selector = i % 2;
    Bytes stream = range_stream({plan}, 2, 5);
    auto p = prepare(fileSpec, {stream});
    Result r = decode(*p, 0, stream);
    ASSERT_EQ(r.code, 0);
    // Group 1 (the class-1 quad) uses quantizer 1: kind 8 and its table.
    EXPECT_EQ(r.records[4].contrast, 8);
    EXPECT_EQ(r.records[4].offset, p->tables[1][16]);
    EXPECT_EQ(r.records[0].contrast, 6);
}

TEST(DecodeRangeStream, WideIndicesSplitIntoHighAndLowParts) {
    RegionFileSpec fileSpec = gray32_spec();
    fileSpec.quantizers = {QuantizerEntrySpec{8, 12, 1, 0}};
    RangePassPlan plan = mixed_plan(0);
    // The indices step down by 97 from 4095, so both the upper and the lower bits vary between
    // groups. The added 4096 x 8 changes nothing modulo 4096 but keeps the difference positive:
    // for the last group 97 x 45 = 4365 is already more than 4095.
    for (size_t i = 0; i < plan.groups.size(); ++i) plan.groups[i].index = uint32_t((4095 + 4096 * 8 - 97 * i) % 4096);
    Bytes stream = range_stream({plan}, 1, 12);
    auto p = prepare(fileSpec, {stream});
    Result r = decode(*p, 0, stream);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.records[0].offset, p->tables[0][4095]);
    EXPECT_EQ(r.records[4].offset, p->tables[0][4095 - 97]);
}

TEST(DecodeRangeStream, DamagedStreamsGiveMinusSeven) {
    const RangePassPlan plan = mixed_plan(0);
    const Bytes good = range_stream({plan}, 1, 5);
    auto p = prepare(gray32_spec(), {good});
    // The undamaged stream has to decode first, otherwise the -7 results below would prove nothing
    // about the damage.
    ASSERT_EQ(decode(*p, 0, good).code, 0);

    Bytes plus3 = good;
    plus3.insert(plus3.end(), {0, 0, 0});
    EXPECT_EQ(decode(*p, 0, plus3).code, 0) << "three unread bytes are allowed";
    Bytes plus4 = plus3;
    plus4.push_back(0);
    EXPECT_EQ(decode(*p, 0, plus4).code, -7) << "four unread bytes";
    Bytes truncated(good.begin(), good.end() - 1);
    EXPECT_EQ(decode(*p, 0, truncated).code, -7);
    EXPECT_EQ(decode(*p, 0, Bytes{0, 0}).code, -7) << "shorter than three bytes";
    EXPECT_EQ(decode(*p, 0, Bytes{0xFF, 0xFF, 0xFF}).code, -7) << "three bytes run out at once";

    // A class-1 group whose right-hand member domain leaves the half plane.
    RangePassPlan outside = plan;
    // The row stays at 3, so the column alone puts the mirrored member outside.
    for (RangeGroup &g : outside.groups)
        if (g.classLabel == 1) g.column = 9;  // base 18, member at 26: 13 > 16 - 4
    Bytes stream = range_stream({outside}, 1, 5);
    EXPECT_EQ(decode(*p, 0, stream).code, -7);
    // The same base on single blocks is accepted: the engine clamps it.
    RangePassPlan singles = plan;
    for (RangeGroup &g : singles.groups) g.column = g.row = 15;
    singles.predictColumns = false;
    stream = range_stream({singles}, 1, 5);
    Result r = decode(*p, 0, stream);
    ASSERT_EQ(r.code, -7) << "the class-1 and class-2 members still leave the plane";
    RangePassPlan allSingles;
    allSingles.geometry = plan.geometry;
    allSingles.labels.assign(64, 0);
    // Column and row 15 are the last grid position. The record keeps the uncut value 2 x 15 = 30,
    // although 15 + 4 passes the 16 cells of the half plane.
    allSingles.groups.assign(64, RangeGroup{0, 0, 1, 0, 15, 15});
    stream = range_stream({allSingles}, 1, 5);
    r = decode(*p, 0, stream);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.records[63].domainX, 30);
    EXPECT_EQ(r.records[63].domainY, 30);
}

// Profile 1: the five-pass bit-coded form through the engine's writer.
RegionFileSpec bit_spec(uint32_t colourCode) {
    RegionFileSpec fileSpec;
    fileSpec.colourCode = colourCode;
    // An 8 x 8 picture has 2 x 2 luma blocks and, in colour, one more row of 2 chroma blocks.
    fileSpec.width = fileSpec.height = 8;
    fileSpec.regions = {RegionRectSpec{0, 0, 8, 8}};
    return fileSpec;
}

// Returns the writer without aligning it, so that each test can choose the padding after the luma
// pass. Every block carries its own index, domain position 5 and symmetry 1.
BitWriter bit_luma(const QuantParams &quant) {
    BitWriter out;
    StreamGeometry g = luma_geometry(8, 8);
    PassLayout layout = make_pass_layout(g, 1, 0, 0);
    for (size_t i = 0; i < layout.transforms.size(); ++i) layout.transforms[i] = BlockTransform{uint32_t(i), 0, 5, 1, 0};
    write_transform_pass(out, quant, layout);
    return out;
}

// Appends at the current bit position, so the caller must align the writer first.
void bit_chroma(BitWriter &out, const QuantParams &quant) {
    StreamGeometry g = luma_geometry(8, 4);
    g.rowOffset = 2;
    g.gridRows = 4 + 2;
    write_transform_pass(out, quant, make_pass_layout(g, 1, 0, 0));
}

TEST(DecodeBitStream, RealignmentAndEndRule) {
    SpecQuantizers q = spec_quantizers(bit_spec(0x0102));
    BitWriter luma = bit_luma(q.quant);
    // Were the pass to end on a byte boundary, there would be no padding to test, and setting the
    // top bit of the last byte further down would alter coded data instead.
    ASSERT_NE(luma.bitCount % 8, 0u) << "the fixture must end the luminance pass inside a byte";

    // Colour: zero padding to the byte boundary, then the chroma pass.
    BitWriter good = luma;
    align_to_byte(good);
    bit_chroma(good, q.quant);
    auto colour = prepare(bit_spec(0x0102), {good.bytes});
    Result r = decode(*colour, 0, good.bytes);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.records[0].offset, q.tables[0][0]);
    EXPECT_EQ(r.records[3].symmetry, 1);
    EXPECT_EQ(r.records[3].offset, q.tables[0][3]);
    EXPECT_EQ(r.records[3].domainX, 2);  // position 5 of the 4-column grid: column 1, row 1
    EXPECT_EQ(r.records[3].domainY, 2);

    BitWriter badPadding = luma;
    put_bit(badPadding, 1);
    align_to_byte(badPadding);
    bit_chroma(badPadding, q.quant);
    EXPECT_EQ(decode(*colour, 0, badPadding.bytes).code, -7) << "a 1 among the realignment bits";

    // Unlike the range-coded form, which tolerates three unread bytes, this form accepts no whole
    // unread byte, even a zero one.
    Bytes extra = good.bytes;
    extra.push_back(0);
    EXPECT_EQ(decode(*colour, 0, extra).code, -7) << "a whole unread byte";

    // Grayscale: the pass ends inside a byte; up to 7 zero bits may follow.
    auto gray = prepare(bit_spec(0x0101), {luma.bytes});
    EXPECT_EQ(decode(*gray, 0, luma.bytes).code, 0);
    Bytes grayExtra = luma.bytes;
    grayExtra.push_back(0);
    EXPECT_EQ(decode(*gray, 0, grayExtra).code, -7);
    Bytes grayOne = luma.bytes;
    grayOne.back() |= 0x80;
    EXPECT_EQ(decode(*gray, 0, grayOne).code, -7) << "a 1 among the trailing bits";
}

TEST(DecodeBitStream, TemplateClassesOnlyWithAReference) {
    RegionFileSpec fileSpec = bit_spec(0x0101);
    fileSpec.references = {TemplateRefSpec{}};
    SpecQuantizers q = spec_quantizers(fileSpec);
    StreamGeometry g = luma_geometry(8, 8);
    PassLayout layout = make_pass_layout(g, 1, 0, 4);
    // For a template the position counts along rows of 64 with step 1: 64 x 3 + 7 is column 7, row
    // 3. The coded offset 9 comes back as 9 - 256 = -247.
    layout.transforms[1] = BlockTransform{0, 0, 64 * 3 + 7, 2, 9};
    BitWriter out;
    write_transform_pass(out, q.quant, layout);
    auto with = prepare(fileSpec, {out.bytes});
    Result r = decode(*with, 0, out.bytes);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.records[1].fromTemplate, 1);
    EXPECT_EQ(r.records[1].domainX, 7);
    EXPECT_EQ(r.records[1].domainY, 3);
    EXPECT_EQ(r.records[1].templateOffset, 9 * 1 + 0 - 256);

    RegionFileSpec plain = bit_spec(0x0101);
    // The same bytes are decoded against a file that names no reference, so the result depends on
    // the header and not on the stream alone.
    auto without = prepare(plain, {out.bytes});
    EXPECT_EQ(decode(*without, 0, out.bytes).code, -7);
}

}  // namespace

namespace {

// Damaged range-coded data can steer the decoder anywhere; every outcome
// must be a code (the sanitizer build checks the memory accesses).
TEST(DecodeRangeStream, MutatedStreamsNeverMisbehave) {
    RegionFileSpec fileSpec = gray32_spec();
    fileSpec.colourCode = 0x0102;
    fileSpec.quantizers = {QuantizerEntrySpec{6, 12, 1, 0}, QuantizerEntrySpec{8, 12, 1, 0}};
    const CanvasPicture source = make_canvas_picture(1, 32, 32);
    const Bytes good = encode_region_streams(source, fileSpec)[0];
    auto p = prepare(fileSpec, {good});
    ASSERT_EQ(decode(*p, 0, good).code, 0);
    uint32_t state = 12345;
    // A fixed seed makes each run repeat the same damage. The low 8 bits are dropped because the
    // low bits of such a generator repeat after short periods.
    auto next = [&]() { return state = state * 1103515245u + 12345u, state >> 8; };
    int accepted = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Bytes stream = good;
        const int flips = 1 + int(next() % 4);
        // The value is between 1 and 255, never 0, so each step changes the byte it hits.
        for (int i = 0; i < flips; ++i) stream[next() % stream.size()] ^= uint8_t(1 + next() % 255);
        // Every fifth trial also changes the length, to between 3 and size + 2 bytes. It starts at
        // 3 because shorter streams are turned away at once, and the upper end can append up to
        // two zero bytes.
        if (trial % 5 == 0) stream.resize(3 + next() % stream.size());
        const int code = decode(*p, 0, stream).code;
        EXPECT_TRUE(code == 0 || code == -6 || code == -7) << code;
        accepted += code == 0;
    }
    // Some damaged streams may still decode to valid records, so the test asks only that at least
    // one of the 400 is rejected.
    EXPECT_LT(accepted, 400);
}

}  // namespace
