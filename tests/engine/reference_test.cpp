// The optimised stages against plain, line-by-line implementations of the
// same rules, on random records and planes (domains partly outside the plane,
// template blocks, every symmetry): the outputs must be byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/reconstruct.h"

namespace {

int clamp_to(int64_t v, int64_t limit) { return int(std::min<int64_t>(std::max<int64_t>(v, 0), limit - 1)); }

void reference_refine(const std::vector<TransformRecord> &records, int32_t W, int32_t R, std::vector<uint8_t> &plane) {
    std::vector<int32_t> work(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) work[i] = plane[i] * 256;
    for (int pass = 0; pass < 64 && R >= 4 && W >= 4; ++pass) {
        int32_t largest = 0;
        for (int i = 0; i < R / 4; ++i)
            for (int j = 0; j < W / 4; ++j) {
                const TransformRecord &rec = records[size_t(i * (W / 4) + j)];
                if (rec.fromTemplate) continue;
                for (int m = 0; m < 4; ++m)
                    for (int d = 0; d < 4; ++d) {
                        int c, r;
                        map_symmetry(rec.symmetry, 4, d, m, &c, &r);
                        int64_t col = int64_t(rec.domainX) + 2 * c, row = int64_t(rec.domainY) + 2 * r;
                        int64_t S = 0;
                        for (int dr = 0; dr < 2; ++dr)
                            for (int dc = 0; dc < 2; ++dc)
                                S += work[size_t(clamp_to(row + dr, R) * W + clamp_to(col + dc, W))];
                        int64_t x = (256 * int64_t(rec.offset) + 2 * S - 524288) * int64_t(rec.contrast);
                        int64_t q = x + 32;
                        int64_t v = q >= 0 ? q / 64 : -((-q + 63) / 64);
                        v = std::min<int64_t>(std::max<int64_t>(v, 0), 65280);
                        int32_t &old = work[size_t((4 * i + m) * W + 4 * j + d)];
                        largest = std::max(largest, int32_t(std::abs(v - old)));
                        old = int32_t(v);
                    }
            }
        if (largest < 8) break;
    }
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((work[i] + 128) / 256);
}

std::vector<TransformRecord> random_records(int32_t W, int32_t R, std::mt19937 &rng) {
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (TransformRecord &r : records) {
        r = TransformRecord{};
        r.domainX = int32_t(rng() % uint32_t(W + 16)) - 8;
        r.domainY = int32_t(rng() % uint32_t(R + 16)) - 8;
        r.offset = int16_t(rng() % 5000);
        r.contrast = uint8_t(rng() % 10);
        r.symmetry = uint8_t(rng() % 8);
        r.fromTemplate = rng() % 10 == 0;
    }
    return records;
}

// A domain column (or row) for block position `own` in a plane of `size`
// pixels, drawn from the cases the refinement treats differently: wholly
// inside, touching or crossing either border, far outside, and overlapping
// the block's own pixels.
int32_t domain_coordinate(int32_t own, int32_t size, uint32_t kind, std::mt19937 &rng) {
    switch (kind) {
    case 0: return size >= 8 ? int32_t(rng() % uint32_t(size - 7)) : 0;  // inside when the plane allows
    case 1: return int32_t(rng() % 9) - 8;                                // across or on the first border
    case 2: return size - 8 + int32_t(rng() % 9);                         // across or on the last border
    case 3: return own - 8 + int32_t(rng() % 13);                         // overlapping the block itself
    case 4: return int32_t(rng() % 2) ? -1000 - int32_t(rng() % 50) : size + 1000;
    default: return int32_t(rng() % uint32_t(size + 1));
    }
}

std::vector<TransformRecord> varied_records(int32_t W, int32_t R, std::mt19937 &rng) {
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (size_t i = 0; i < records.size(); ++i) {
        TransformRecord &r = records[i];
        r = TransformRecord{};
        // A quarter of the domains overlap their own block (or just miss it)
        // in both directions; the others pick each direction's case apart.
        const bool nearOwn = rng() % 4 == 0;
        r.domainX = domain_coordinate(int32_t(i % size_t(W / 4)) * 4, W, nearOwn ? 3 : rng() % 6, rng);
        r.domainY = domain_coordinate(int32_t(i / size_t(W / 4)) * 4, R, nearOwn ? 3 : rng() % 6, rng);
        // Mostly contrasts near one with little brightness, which settle
        // slowly enough that the last pass still moves values (so the visiting
        // order shows in the result); some anywhere in range, and the extreme
        // offsets whose products need 64 bits.
        switch (rng() % 8) {
        case 0: case 1: case 2: case 3:
            r.offset = int16_t(2048 + int32_t(rng() % 33) - 16);
            r.contrast = uint8_t(7 + rng() % 3);
            break;
        case 4: case 5:
            r.offset = int16_t(2048 + int32_t(rng() % 1201) - 600);
            r.contrast = uint8_t(rng() % 256);
            break;
        case 6:
            r.offset = int16_t(int32_t(rng() % 65536) - 32768);
            r.contrast = uint8_t(rng() % 256);
            break;
        default:
            r.offset = int16_t(rng() % 2 ? -32768 + int32_t(rng() % 2000) : 32767 - int32_t(rng() % 2000));
            r.contrast = uint8_t(255 - rng() % 16);
            break;
        }
        r.symmetry = uint8_t(rng() % 8);
        r.fromTemplate = rng() % 10 == 0;
    }
    return records;
}

}  // namespace

TEST(Reference, RefinementMatchesThePlainRulesOnEveryDomainCase) {
    // Planes of 4 to 40 pixels each way (odd sizes and odd block counts
    // included), every symmetry, contrasts 0 to 255, offsets around 2048 and
    // beyond the 32-bit range of the products.
    std::mt19937 rng(41);
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t W = 4 + int32_t(rng() % 37), R = 4 + int32_t(rng() % 37);
        std::vector<TransformRecord> records = varied_records(W, R, rng);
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
        std::vector<TransformRecord> records = random_records(W, R, rng);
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
