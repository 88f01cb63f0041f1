// The attractor with threads gives what it gives on one thread: the same
// plane bytes and sweep count for 2, 3, 8 and 64 threads, on every
// processor path, for planes with more and with fewer block rows than the
// bands the threads are handed (odd half sizes and template blocks
// included), and for domains near their blocks, whose components of links
// the fixed point walks on several threads, with chains that reach the chain
// limit and planes that form one component.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/reconstruct.h"
#include "support/cpu_paths.h"
#include "support/engine_records.h"

namespace {

// Records of each case: domains anywhere (one large component of links),
// near their blocks (many small ones, split over the threads), drifting up
// and left (chains across the plane, cut at the chain limit), or all on the
// top-left block (one component, walked in one piece).
enum class Domains { anywhere, near, drift, corner };

std::vector<TransformRecord> case_records(Domains domains, int32_t W, int32_t R, std::mt19937 &rng) {
    switch (domains) {
    case Domains::anywhere:
        return random_stage_records(W, R, rng, true);
    case Domains::near:
        return near_stage_records(W, R, 12, false, rng);
    case Domains::drift:
        return near_stage_records(W, R, 0, true, rng);
    case Domains::corner:
        break;
    }
    std::vector<TransformRecord> records = near_stage_records(W, R, 0, false, rng);
    for (TransformRecord &r : records) r.domainX = r.domainY = 0;
    return records;
}

}  // namespace

TEST(AttractorThreads, EveryThreadCountGivesTheBytesOfOneThread) {
    struct Case {
        int32_t W, R;
        Domains domains;
    } cases[] = {{8, 4, Domains::anywhere},     {12, 10, Domains::anywhere},   {44, 30, Domains::anywhere},
                 {100, 258, Domains::anywhere}, {256, 390, Domains::anywhere}, {8, 4, Domains::near},
                 {14, 18, Domains::near},       {202, 150, Domains::near},     {512, 384, Domains::near},
                 {36, 1400, Domains::drift},    {40, 700, Domains::near},      {64, 48, Domains::corner}};
    std::mt19937 rng(31);
    for (const Case &c : cases) {
        std::vector<uint8_t> picture(9 * 7);
        for (auto &v : picture) v = uint8_t(rng());
        const TemplateImage image{picture.data(), 9, 7};
        std::vector<TransformRecord> records = case_records(c.domains, c.W, c.R, rng);
        std::vector<uint8_t> start(size_t(c.W * c.R));
        for (auto &v : start) v = uint8_t(rng());
        for (CpuPath path : available_cpu_paths()) {
            const std::string label = std::to_string(c.W) + "x" + std::to_string(c.R) + " domains " +
                                      std::to_string(int(c.domains)) + " " + cpu_path_name(path);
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
