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

}  // namespace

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
