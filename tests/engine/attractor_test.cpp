#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/reconstruct.h"

namespace {

TransformRecord domain_record(int32_t x, int32_t y, int offset, int contrast, int symmetry) {
    TransformRecord r{};
    r.domainX = x;
    r.domainY = y;
    r.offset = int16_t(offset);
    r.contrast = uint8_t(contrast);
    r.symmetry = uint8_t(symmetry);
    r.present = 1;
    return r;
}

TransformRecord template_record(int32_t x, int32_t y, int templateOffset, int symmetry) {
    TransformRecord r = domain_record(x, y, 0, 6, symmetry);
    r.fromTemplate = 1;
    r.classLabel = 4;
    r.templateOffset = int16_t(templateOffset);
    return r;
}

}  // namespace

TEST(Attractor, SingleSelfMappedBlockSettlesAtTwo) {
    std::vector<TransformRecord> records = {domain_record(0, 0, 2048, 6, 0)};
    std::vector<uint8_t> plane(16, 77);
    DecodeStats stats{};
    ASSERT_EQ(iterate_attractor(records.data(), 4, 4, nullptr, plane.data(), &stats), 1);
    EXPECT_EQ(plane, std::vector<uint8_t>(16, 2));
    EXPECT_EQ(stats.largestSweeps, 1);
}

TEST(Attractor, ConstantTransformConvergesToItsFixedPointWhateverTheDomains) {
    // F(v) = ((800 + 8 v) * 4 + 32) / 64: from 128 the integer map settles at 101.
    const int32_t W = 64, R = 48;
    std::mt19937 rng(7);
    std::vector<TransformRecord> records;
    for (int i = 0; i < (W / 4) * (R / 4); ++i)
        records.push_back(domain_record(int32_t(rng() % (W + 8)) - 4, int32_t(rng() % (R + 8)) - 4, 2848, 4,
                                        int(rng() % 8)));
    std::vector<uint8_t> plane(size_t(W * R), 0);
    DecodeStats stats{};
    stats.largestSweeps = 0;
    ASSERT_EQ(iterate_attractor(records.data(), W, R, nullptr, plane.data(), &stats), 1);
    EXPECT_EQ(plane, std::vector<uint8_t>(size_t(W * R), 101));
    EXPECT_EQ(stats.largestSweeps, 1);

    // Refinement carries 8 fractional bits: the exact fixed point 100 of
    // v = 50 + v / 2 is reached.
    ASSERT_EQ(refine_full_resolution(records.data(), W, R, plane.data()), 1);
    EXPECT_EQ(plane, std::vector<uint8_t>(size_t(W * R), 100));
}

TEST(Attractor, DomainsOutsideThePlaneReadClampedPixels) {
    // One template block of constant 200 and one block that copies (contrast 8,
    // offset 2048: F is the identity) from a domain far outside the plane,
    // which clamps onto the template block.
    const uint8_t picture[16] = {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200};
    TemplateImage image{picture, 4, 4};
    struct Case {
        int32_t x, y;
        bool templateOnRight;
    } cases[] = {
        {1000000, 1000000, true},
        {2147483647, -2147483647 - 1, true},
        {-1000000, 3, false},
        {-2147483647 - 1, 2147483647, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        TransformRecord copy = domain_record(c.x, c.y, 2048, 8, 3);
        TransformRecord fixed = template_record(0, 0, 0, 0);
        std::vector<TransformRecord> records = c.templateOnRight ? std::vector<TransformRecord>{copy, fixed}
                                                                 : std::vector<TransformRecord>{fixed, copy};
        std::vector<uint8_t> plane(8 * 4, 0);
        ASSERT_EQ(iterate_attractor(records.data(), 8, 4, &image, plane.data(), nullptr), 1);
        EXPECT_EQ(plane, std::vector<uint8_t>(32, 200));
        ASSERT_EQ(refine_full_resolution(records.data(), 8, 4, plane.data()), 1);
        EXPECT_EQ(plane, std::vector<uint8_t>(32, 200));
    }
}

TEST(Attractor, TemplateBlocksRenderClampedTemplateSamples) {
    // A 3 x 5 template picture with distinct bytes; the record's patch starts
    // at (1, 2) so its last column and rows fall outside and are clamped.
    std::vector<uint8_t> picture(15);
    for (int i = 0; i < 15; ++i) picture[size_t(i)] = uint8_t(10 * i + 5);
    TemplateImage image{picture.data(), 3, 5};
    for (int symmetry = 0; symmetry < 8; ++symmetry) {
        for (int offset : {0, 37, -60, 300}) {
            SCOPED_TRACE(symmetry * 1000 + offset);
            std::vector<TransformRecord> records = {template_record(1, 2, offset, symmetry)};
            std::vector<uint8_t> plane(16, 0);
            ASSERT_EQ(iterate_attractor(records.data(), 4, 4, &image, plane.data(), nullptr), 1);
            for (int dy = 0; dy < 4; ++dy) {
                for (int dx = 0; dx < 4; ++dx) {
                    int c = 0, r = 0;
                    map_symmetry(symmetry, 4, dx, dy, &c, &r);
                    int x = std::min(1 + c, 2), y = std::min(2 + r, 4);
                    int expected = std::max(0, std::min(255, picture[size_t(y * 3 + x)] + offset));
                    EXPECT_EQ(plane[size_t(dy * 4 + dx)], expected) << dx << "," << dy;
                }
            }
            // Refinement leaves template blocks alone.
            std::vector<uint8_t> before = plane;
            ASSERT_EQ(refine_full_resolution(records.data(), 4, 4, plane.data()), 1);
            EXPECT_EQ(plane, before);
        }
    }
}

TEST(Attractor, ChangesAreCountedModulo256) {
    // Block 1 is a template block whose half-resolution pixels are 255, 0, 0, 0
    // (top-left 2 x 2 of the template is 255). Block 0 reads it: its first pixel
    // starts as F(255) from the single-sample map and becomes F(average 64) in
    // the first sweep; its other pixels do not move.
    const uint8_t picture[16] = {255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    TemplateImage image{picture, 4, 4};
    struct Case {
        int offset, contrast;
        int32_t sweeps;  // recorded sweep count
    } cases[] = {
        {1536, 255, 1},  // 255 -> 0: a difference of 1 modulo 256, not a change
        {2048, 8, 2},    // 255 -> 64: changed once, then settled
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contrast);
        std::vector<TransformRecord> records = {domain_record(4, 0, c.offset, c.contrast, 0),
                                                template_record(0, 0, 0, 0)};
        std::vector<uint8_t> plane(32, 0);
        DecodeStats stats{};
        ASSERT_EQ(iterate_attractor(records.data(), 8, 4, &image, plane.data(), &stats), 1);
        EXPECT_EQ(stats.largestSweeps, c.sweeps);
    }
}

TEST(Attractor, TinyPlanesRenderNothingAndRecordOneSweep) {
    std::vector<TransformRecord> records(4, domain_record(0, 0, 2048, 6, 0));
    for (auto dims : {std::pair<int32_t, int32_t>{4, 3}, {2, 8}, {0, 0}}) {
        std::vector<uint8_t> plane(32, 9);
        DecodeStats stats{};
        ASSERT_EQ(iterate_attractor(records.data(), dims.first, dims.second, nullptr, plane.data(), &stats), 1);
        EXPECT_EQ(plane, std::vector<uint8_t>(32, 9));
        EXPECT_EQ(stats.largestSweeps, 1);
        stats.largestSweeps = 5;  // a larger count from an earlier call stays
        ASSERT_EQ(iterate_attractor(records.data(), dims.first, dims.second, nullptr, plane.data(), &stats), 1);
        EXPECT_EQ(stats.largestSweeps, 5);
        EXPECT_EQ(refine_full_resolution(records.data(), dims.first, dims.second, plane.data()), 1);
        EXPECT_EQ(smooth_group_seams(records.data(), dims.first, dims.second, 0, 1, plane.data()), 1);
        EXPECT_EQ(plane, std::vector<uint8_t>(32, 9));
    }
}

TEST(Attractor, LongChainsAreCutWithoutOverrunningTheStack) {
    // One row of 1200 blocks, each taking its domain from the next block, so
    // the single-sample chain from the first pixel is far longer than 513.
    const int32_t blocks = 1200, W = 4 * blocks, R = 4;
    std::vector<TransformRecord> records;
    for (int32_t b = 0; b < blocks; ++b) records.push_back(domain_record(4 * (b + 1), 0, 2048 + 8 * (b % 3), 7, 0));
    std::vector<uint8_t> plane(size_t(W * R), 0), again(size_t(W * R), 1);
    DecodeStats stats{};
    ASSERT_EQ(iterate_attractor(records.data(), W, R, nullptr, plane.data(), &stats), 1);
    ASSERT_EQ(iterate_attractor(records.data(), W, R, nullptr, again.data(), nullptr), 1);
    EXPECT_EQ(plane, again);
    EXPECT_GE(stats.largestSweeps, 1);
    EXPECT_LE(stats.largestSweeps, 1000);
}

TEST(Attractor, OddHalfPlaneEdgesStayWithinTheirBuffers) {
    // W = 10 and R = 6: the half plane is 5 x 3, its last column and row
    // belong to no block and read as zero; rendering stops at 8 x 4.
    std::vector<TransformRecord> records(2, domain_record(6, 2, 2048 + 8 * 40, 8, 3));
    std::vector<uint8_t> plane(60, 33);
    ASSERT_EQ(iterate_attractor(records.data(), 10, 6, nullptr, plane.data(), nullptr), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            if (x >= 8 || y >= 4) {
                EXPECT_EQ(plane[size_t(y * 10 + x)], 33) << x << "," << y;
            }
    EXPECT_EQ(refine_full_resolution(records.data(), 10, 6, plane.data()), 1);
}
