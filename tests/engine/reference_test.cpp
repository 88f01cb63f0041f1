// The optimised stages against plain, line-by-line implementations of the
// same rules, on random records and planes (domains partly outside the plane,
// template blocks, every symmetry): the outputs must be byte-identical.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/reconstruct.h"
#include "support/engine_models.h"
#include "support/engine_records.h"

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
        ASSERT_EQ(refine_full_resolution(records.data(), W, R, plane.data()), 1);
        ASSERT_EQ(plane, expected) << "trial " << trial << " " << W << "x" << R;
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
        ASSERT_EQ(refine_full_resolution(records.data(), W, R, plane.data()), 1);
        ASSERT_EQ(plane, expected) << "trial " << trial << " " << W << "x" << R;
    }
}

TEST(Reference, RefinementOfADomainJustTouchingOrOverlappingItsOwnBlock) {
    // A 24 x 24 plane whose records brighten their domain by one grey level
    // per pass, so no pass settles and the order of reads and writes inside
    // a block shows in the result. The block at pixels 8..11 takes every
    // domain position from fully left/above it to fully right/below it,
    // under every symmetry.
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
    for (int32_t y = 0; y <= 12; ++y)
        for (int32_t x = 0; x <= 12; ++x)
            for (uint8_t s = 0; s < 8; ++s) {
                own.domainX = x;
                own.domainY = y;
                own.symmetry = s;
                std::vector<uint8_t> plane = start, expected = start;
                reference_refine(records, W, R, expected);
                ASSERT_EQ(refine_full_resolution(records.data(), W, R, plane.data()), 1);
                ASSERT_EQ(plane, expected) << "domain " << x << "," << y << " symmetry " << int(s);
            }
}
