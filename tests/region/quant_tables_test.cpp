// Quantizer tables: the brightness offsets of each kind, the scaled form of
// transform minor version 1, the 0..8191 limit, and the QuantParams block a
// file's layout yields.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "region/quant_tables.h"
#include "region/region_layout.h"
#include "support/region_writer.h"

namespace {

// The builder is given no buffer size, so the table must hold 2^bits entries before the call. They
// start at -1, which lies outside 0..8191, so an entry the builder left unwritten can't match an
// expected value. When failure is expected, callers ignore the contents.
std::vector<int16_t> table_of(bool scaled, uint32_t kind, uint32_t bits, uint32_t step, int32_t base,
                              bool expectOk = true) {
    std::vector<int16_t> table(size_t(1) << bits, -1);
    EXPECT_EQ(build_quantizer_table(scaled, kind, bits, step, base, table.data()), expectOk);
    return table;
}

// 8x/kind rounded half up, never below -2048, plus the 2048 bias, computed
// the slow way with exact rationals.
int32_t reference_entry(uint32_t kind, int64_t x) {
    int64_t numerator = 16 * x + int64_t(kind);  // (8x/k + 1/2) * 2k
    int64_t denominator = 2 * int64_t(kind);
    // C++ division rounds toward zero, so a negative quotient with a remainder is lowered by one
    // to get the floor. For kind 6 and x = -3 the numerator is -42 and the denominator 12: -42 /
    // 12 gives -3, corrected to -4.
    int64_t floorDiv = numerator / denominator - ((numerator % denominator != 0) && (numerator < 0) ? 1 : 0);
    // The clamp comes before the bias, which makes 0 the lowest possible entry.
    return int32_t((floorDiv < -2048 ? -2048 : floorDiv) + 2048);
}

TEST(QuantizerTable, WorkedExamples) {
    std::vector<int16_t> expected;
    // Kind 8 makes the factor 8/8, so x passes through. The unscaled base already contains the
    // bias: x = 2048 - 2048 + 16i, and adding 2048 back gives these values.
    for (int i = 0; i < 16; ++i) expected.push_back(int16_t(2048 + 16 * i));
    EXPECT_EQ(table_of(false, 8, 4, 16, 2048), expected);

    EXPECT_EQ(table_of(false, 4, 1, 1, 1000), (std::vector<int16_t>{0, 0}));  // both clamped to -2048
    EXPECT_EQ(table_of(false, 6, 1, 1, 2045)[0], 2044);                      // x = -3: -53/12 = -4
    EXPECT_EQ(table_of(false, 5, 1, 2, 2051), (std::vector<int16_t>{2053, 2056}));  // x = 3: 5, x = 5: 8
    // 8191 is the last value allowed; raising the base by one, as below, makes the whole build
    // fail instead of clamping at the top.
    EXPECT_EQ(table_of(false, 8, 1, 1, 8190), (std::vector<int16_t>{8190, 8191}));
    table_of(false, 8, 1, 1, 8191, false);  // second entry 8192
}

TEST(QuantizerTable, EveryKindRoundsHalfUpAndClamps) {
    for (uint32_t kind = 4; kind <= 8; ++kind) {
        SCOPED_TRACE(kind);
        // x from -4096 to 2047 in unit steps, across the clamp and through zero.
        std::vector<int16_t> low = table_of(false, kind, 12, 1, -2048);
        std::vector<int16_t> high = table_of(false, kind, 11, 1, 2048);
        // The clamp applies below x = -256 * kind, that is below -1024 for kind 4 and below -2048
        // for kind 8. Both points lie inside the low table, so each kind is compared on either
        // side of it.
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(low[i], reference_entry(kind, -4096 + i)) << i;
        for (int i = 0; i < 2048; ++i) ASSERT_EQ(high[i], reference_entry(kind, i)) << i;
    }
}

TEST(QuantizerTable, ScaledFormMultipliesStepAndBaseByEight) {
    // step 3, base 260 scaled: x = 2080 - 2048 + 24i.
    std::vector<int16_t> scaled = table_of(true, 8, 3, 3, 260);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(scaled[i], 2048 + 32 + 24 * i);
    // A negative base must keep its sign when scaled. Here x runs from -2056 to -2032, which kind
    // 6 clamps to 0 in all four entries.
    std::vector<int16_t> scaledKind6 = table_of(true, 6, 2, 1, -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(scaledKind6[i], reference_entry(6, -8 - 2048 + 8 * i));

    // Step 1, 12 bits, kind 8: the last entry is 8 base + 32760; it fits only for base <= -3072.
    std::vector<int16_t> fits = table_of(true, 8, 12, 1, -3072);
    // 8 * -3072 + 8 * 4095 = 8184. Raising the base by one adds 8 and gives 8192, just past the
    // limit.
    EXPECT_EQ(fits[4095], 8191 - 7);
    EXPECT_EQ(fits[0], 0);
    table_of(true, 8, 12, 1, -3071, false);
}

TEST(QuantizerTable, LargestInputsStayInRange) {
    // The widest range of x (scaled step 255 from the smallest base) stays
    // within 32-bit arithmetic and fails cleanly at the high end.
    table_of(true, 5, 12, 255, -32768, false);
    // x starts at 8 * -32768 - 2048 = -264192, far below the clamp, so the first entry is 0.
    std::vector<int16_t> smallest = table_of(true, 5, 1, 1, -32768);
    EXPECT_EQ(smallest[0], 0);
}

// Goes through the real file check instead of filling a layout by hand, so the rules for shared
// quantizer values have already been applied when the tables are built. The file's bytes are freed
// on return; the layout is what the tests go on using.
std::unique_ptr<RegionLayout> layout_of(const RegionFileSpec &fileSpec) {
    auto layout = std::make_unique<RegionLayout>();
    Bytes file = write_region_file(fileSpec);
    EXPECT_EQ(check_region_layout(file.data(), file.size(), layout.get()), 0);
    return layout;
}

TEST(RegionQuantParams, OneQuantizerSharesItsTableAndNoTemplate) {
    RegionFileSpec fileSpec;
    fileSpec.fttOffsetBits = 5;
    fileSpec.fttOffsetStep = 3;
    fileSpec.fttOffsetBase = -7;
    auto layout = layout_of(fileSpec);
    // Two rows, one for each possible quantizer. quant.tables will point into this block, so it
    // must live as long as quant is used.
    auto tables = std::make_unique<int16_t[][kMaxQuantizerEntries]>(2);
    QuantParams quant;
    ASSERT_TRUE(build_region_quant_params(layout.get(), tables.get(), &quant));
    EXPECT_EQ(quant.indexMode, 2u);
    EXPECT_EQ(quant.selectorMode, 1u);
    EXPECT_EQ(quant.indexBits[0], 4);
    EXPECT_EQ(quant.indexBits[1], 0);
    EXPECT_EQ(quant.contrastBySelector[0], 8);
    EXPECT_EQ(quant.contrastBySelector[1], 0);
    EXPECT_EQ(quant.tables[0], tables[0]);
    // Both selectors lead to the first row, so a lookup through selector 1 still finds a valid
    // table although its index bits and contrast are 0.
    EXPECT_EQ(quant.tables[1], tables[0]);
    EXPECT_EQ(tables[0][15], 2048 + 240);
    // Without a template reference the grid falls back to a single cell with step 1, while the
    // offset bits, step and base still come from the file.
    EXPECT_EQ(quant.templateGridColumns, 1u);
    EXPECT_EQ(quant.templateGridRows, 1u);
    EXPECT_EQ(quant.templateStep, 1);
    EXPECT_EQ(quant.templateIndexBits, 5);
    EXPECT_EQ(quant.templateOffsetStep, 3);
    EXPECT_EQ(quant.templateOffsetBase, -7);
}

TEST(RegionQuantParams, TwoScaledQuantizersAndTemplateGrid) {
    RegionFileSpec fileSpec;
    fileSpec.minorVersion = 1;
    // The second quantizer takes bits 2, step 3 and base 256 from the first. 8 * 256 = 2048
    // cancels the bias, so x starts at 0, and kind 4 doubles each x: 24 becomes 48 in the second
    // table.
    fileSpec.quantizers = {QuantizerEntrySpec{8, 2, 3, 256}, QuantizerEntrySpec{4, 0, 0, 0}};
    fileSpec.references = {TemplateRefSpec{}};
    auto layout = layout_of(fileSpec);
    auto tables = std::make_unique<int16_t[][kMaxQuantizerEntries]>(2);
    QuantParams quant;
    ASSERT_TRUE(build_region_quant_params(layout.get(), tables.get(), &quant));
    EXPECT_EQ(quant.indexMode, 1u);
    EXPECT_EQ(quant.selectorMode, 2u);
    EXPECT_EQ(quant.indexBits[1], 2);
    EXPECT_EQ(quant.contrastBySelector[1], 4);
    EXPECT_EQ(quant.tables[1], tables[1]);
    // Shared step 3 and base 256, scaled: x = 0, 24, 48, 72.
    EXPECT_EQ(std::vector<int16_t>(tables[0], tables[0] + 4), (std::vector<int16_t>{2048, 2072, 2096, 2120}));
    EXPECT_EQ(std::vector<int16_t>(tables[1], tables[1] + 4), (std::vector<int16_t>{2048, 2096, 2144, 2192}));
    // With a template the grid takes the reference's size, here the default 64 x 32.
    EXPECT_EQ(quant.templateGridColumns, 64u);
    EXPECT_EQ(quant.templateGridRows, 32u);
}

TEST(RegionQuantParams, FailsWhenEitherTableLeavesTheRange) {
    RegionFileSpec fileSpec;
    // The first table ends at 2288 and fits. The second has 4096 entries and ends at 100 + 2 *
    // 4095 = 8290, past 8191. The file check accepts this layout, so it is the table build that
    // has to report it.
    fileSpec.quantizers = {QuantizerEntrySpec{8, 4, 16, 2048}, QuantizerEntrySpec{8, 12, 2, 100}};
    auto layout = layout_of(fileSpec);
    auto tables = std::make_unique<int16_t[][kMaxQuantizerEntries]>(2);
    QuantParams quant;
    EXPECT_FALSE(build_region_quant_params(layout.get(), tables.get(), &quant));
    // With base -100 the last entry is 8090, and the negative start is clamped to 0, so a second
    // build into the same tables succeeds.
    layout->quantizers[1].base = -100;
    EXPECT_TRUE(build_region_quant_params(layout.get(), tables.get(), &quant));
}

}  // namespace
