// The optimised stages against plain, line-by-line implementations of the
// same rules, on random records and planes (domains partly outside the plane,
// template blocks, every symmetry): the outputs must be byte-identical.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/reconstruct.h"
#include "support/cpu_paths.h"
#include "support/engine_models.h"
#include "support/engine_records.h"

namespace {

// Refines a copy of plane on every processor path; each must give expected.
::testing::AssertionResult refined_on_every_path(const std::vector<TransformRecord> &records, int32_t W, int32_t R,
                                                 const std::vector<uint8_t> &plane,
                                                 const std::vector<uint8_t> &expected) {
    for (CpuPath path : available_cpu_paths()) {
        std::vector<uint8_t> out = plane;
        if (refine_full_resolution_path(records.data(), W, R, out.data(), path) != 1)
            return ::testing::AssertionFailure() << cpu_path_name(path) << " failed";
        if (out != expected) return ::testing::AssertionFailure() << cpu_path_name(path) << " differs";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Reference, RefinementMatchesThePlainRulesOnEveryDomainCase) {
    // Planes of 4 to 40 pixels each way (odd sizes and odd block counts
    // included), every symmetry, contrasts 0 to 255, offsets around 2048 and
    // beyond the 32-bit range of the products.
    std::mt19937 rng(41);
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t W = 4 + int32_t(rng() % 37), R = 4 + int32_t(rng() % 37);
        std::vector<TransformRecord> records = varied_refinement_records(W, R, rng);
        std::vector<uint8_t> plane(size_t(W * R));
        for (auto &v : plane) v = uint8_t(rng());
        std::vector<uint8_t> expected = plane;
        reference_refine(records, W, R, expected);
        ASSERT_TRUE(refined_on_every_path(records, W, R, plane, expected)) << "trial " << trial << " " << W << "x" << R;
    }
}

TEST(Reference, RefinementMatchesThePlainRules) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 40; ++trial) {
        int32_t W = 4 * int32_t(1 + rng() % 12), R = 4 * int32_t(1 + rng() % 12);
        std::vector<TransformRecord> records = random_refinement_records(W, R, rng);
        std::vector<uint8_t> plane(size_t(W * R));
        for (auto &v : plane) v = uint8_t(rng());
        std::vector<uint8_t> expected = plane;
        reference_refine(records, W, R, expected);
        ASSERT_TRUE(refined_on_every_path(records, W, R, plane, expected)) << "trial " << trial << " " << W << "x" << R;
    }
}

TEST(Reference, RefinementOfADomainJustTouchingOrOverlappingItsOwnBlock) {
    // A 24 x 24 plane whose records brighten their domain by one grey level
    // per pass, so no pass settles and the order of reads and writes inside
    // a block shows in the result. The block at pixels 8..11 takes every
    // domain position from fully left/above it to fully right/below it,
    // under every symmetry, with each transfer below: the same brightening,
    // one that drives its values to both ends of the range (so mended
    // values are clamped), and one that damps them to small moves.
    struct Transfer {
        int16_t offset;
        uint8_t contrast;
    } transfers[] = {{2048 + 8, 8}, {2048 - 394, 13}, {2048 + 150, 3}};
    const int32_t W = 24, R = 24;
    std::mt19937 rng(43);
    std::vector<TransformRecord> records(36);
    for (TransformRecord &r : records) {
        r = TransformRecord{};
        r.domainX = int32_t(rng() % 17);
        r.domainY = int32_t(rng() % 17);
        r.offset = 2048 + 8;
        r.contrast = 8;
        r.symmetry = uint8_t(rng() % 8);
    }
    std::vector<uint8_t> start(size_t(W * R));
    for (auto &v : start) v = uint8_t(rng() % 128);
    TransformRecord &own = records[2 * 6 + 2];
    for (const Transfer &t : transfers) {
        own.offset = t.offset;
        own.contrast = t.contrast;
        for (int32_t y = 0; y <= 12; ++y)
            for (int32_t x = 0; x <= 12; ++x)
                for (uint8_t s = 0; s < 8; ++s) {
                    own.domainX = x;
                    own.domainY = y;
                    own.symmetry = s;
                    std::vector<uint8_t> plane = start, expected = start;
                    reference_refine(records, W, R, expected);
                    ASSERT_TRUE(refined_on_every_path(records, W, R, plane, expected))
                        << "contrast " << int(t.contrast) << " domain " << x << "," << y << " symmetry " << int(s);
                }
    }
}

TEST(Reference, RefinementStopsOnlyAfterAPassThatMovesNoValueByEightOrMore) {
    // A 24 x 8 plane of template blocks but two: block C (columns 8..11)
    // copies a flat domain of grey 8 (columns 16..23) at contrast 1/8 and moves its values
    // (initially grey 1) by 8 or by 4 in the first pass; block A (columns
    // 0..3), visited before C, reads C at contrast 255/8 through its
    // top-left pixels, which settle in the first pass and jump by almost a
    // grey level in the second. So A's top-left pixels show whether a second
    // pass ran: it must after a largest move of exactly 8, not after 4.
    const int32_t W = 24, R = 8;
    struct Case {
        int16_t offsetOfC;
        uint8_t topLeftOfA;
    } cases[] = {{2050, 1}, {2049, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offsetOfC);
        std::vector<TransformRecord> records(12, TransformRecord{});
        for (TransformRecord &r : records) r.fromTemplate = 1;
        TransformRecord &a = records[0];
        a = TransformRecord{};
        a.domainX = 8;
        a.offset = 2040;
        a.contrast = 255;
        TransformRecord &cBlock = records[2];
        cBlock = TransformRecord{};
        cBlock.domainX = 16;
        cBlock.offset = c.offsetOfC;
        cBlock.contrast = 1;
        // Grey 255 everywhere else: A's other pixels read it and stay at the
        // top of the range.
        std::vector<uint8_t> plane(size_t(W * R), 255);
        for (int y = 0; y < R; ++y)
            for (int x = 16; x < W; ++x) plane[size_t(y * W + x)] = 8;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                if (x < 2 && y < 2) plane[size_t(y * W + x)] = 0;
                plane[size_t(y * W + 8 + x)] = 1;
            }
        std::vector<uint8_t> expected = plane;
        reference_refine(records, W, R, expected);
        ASSERT_EQ(expected[0], c.topLeftOfA);
        EXPECT_TRUE(refined_on_every_path(records, W, R, plane, expected));
    }
}
