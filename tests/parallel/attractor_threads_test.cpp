// The attractor with threads gives what it gives on one thread: the same
// plane bytes and sweep count for 2, 3, 8 and 64 threads, on every
// processor path, for planes with more and with fewer block rows than the
// bands the threads are handed (odd half sizes and template blocks
// included).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/reconstruct.h"
#include "support/cpu_paths.h"
#include "support/engine_records.h"

TEST(AttractorThreads, EveryThreadCountGivesTheBytesOfOneThread) {
    struct Case {
        int32_t W, R;
    } cases[] = {{8, 4}, {12, 10}, {44, 30}, {100, 258}, {256, 390}};
    std::mt19937 rng(31);
    for (const Case &c : cases) {
        std::vector<uint8_t> picture(9 * 7);
        for (auto &v : picture) v = uint8_t(rng());
        const TemplateImage image{picture.data(), 9, 7};
        std::vector<TransformRecord> records = random_stage_records(c.W, c.R, rng, true);
        std::vector<uint8_t> start(size_t(c.W * c.R));
        for (auto &v : start) v = uint8_t(rng());
        for (CpuPath path : available_cpu_paths()) {
            const std::string label = std::to_string(c.W) + "x" + std::to_string(c.R) + " " + cpu_path_name(path);
            std::vector<uint8_t> one = start;
            DecodeStats oneStats{};
            ASSERT_EQ(iterate_attractor_path(records.data(), c.W, c.R, &image, one.data(), &oneStats, path, 1), 1);
            for (int32_t threads : {2, 3, 8, 64}) {
                std::vector<uint8_t> out = start;
                DecodeStats stats{};
                ASSERT_EQ(iterate_attractor_path(records.data(), c.W, c.R, &image, out.data(), &stats, path, threads),
                          1);
                ASSERT_EQ(out, one) << label << " threads " << threads;
                EXPECT_EQ(stats.largestSweeps, oneStats.largestSweeps) << label << " threads " << threads;
            }
        }
    }
}
