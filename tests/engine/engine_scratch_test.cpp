#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/engine_scratch.h"
#include "engine/reconstruct.h"
#include "support/engine_records.h"

namespace {

struct StageResult {
    std::vector<uint8_t> plane;
    int32_t sweeps;
};

// The attractor and refinement over a W x R plane of records, with their
// own working memory or (given one) in the scratch's block.
StageResult run_stages(const std::vector<TransformRecord> &records, int32_t W, int32_t R, EngineScratch *scratch) {
    StageResult result{std::vector<uint8_t>(size_t(W) * size_t(R), 0), 0};
    DecodeStats stats{};
    if (scratch) engine_scratch_plan(scratch, W, R);
    EXPECT_EQ(iterate_attractor(records.data(), W, R, nullptr, result.plane.data(), &stats, 1, nullptr, scratch), 1);
    EXPECT_EQ(refine_full_resolution(records.data(), W, R, result.plane.data(), 1, nullptr, scratch), 1);
    result.sweeps = stats.largestSweeps;
    return result;
}

}  // namespace

// One scratch kept over planes that shrink, grow and change shape, as the
// regions of one file do, its block filled with ones between the calls: the
// stages must not read anything a call before left there (the attractor's
// frozen flags start cleared on every call), and must give the bytes and
// sweep count of their own working memory.
TEST(EngineScratch, StagesInOneKeptBlockMatchTheirOwnMemory) {
    struct Plane {
        int32_t W, R;
        bool drift;
    } planes[] = {{64, 48, false}, {32, 24, true}, {96, 72, false}, {8, 4, false}, {4, 4, true},
                  {40, 36, true},  {128, 12, false}, {16, 96, true}};
    std::mt19937 rng(2207);
    EngineScratch scratch;
    for (const Plane &p : planes) {
        SCOPED_TRACE(testing::Message() << p.W << " x " << p.R);
        const std::vector<TransformRecord> records = near_stage_records(p.W, p.R, 16, p.drift, rng);
        if (scratch.block) memset(scratch.block.get() + scratch.skew, 0xff, scratch.room);
        const StageResult own = run_stages(records, p.W, p.R, nullptr);
        const StageResult shared = run_stages(records, p.W, p.R, &scratch);
        EXPECT_EQ(shared.plane, own.plane);
        EXPECT_EQ(shared.sweeps, own.sweeps);
    }
}

// The block is taken once for both stages and kept while it is large enough:
// refinement after the attractor, and a smaller plane after a larger one,
// work in the pages already touched.
TEST(EngineScratch, OneBlockServesBothStagesAndSmallerPlanes) {
    EngineScratch scratch;
    engine_scratch_plan(&scratch, 64, 96);
    ASSERT_GE(scratch.reserve, attractor_scratch_bytes(64, 96));
    ASSERT_GE(scratch.reserve, refine_scratch_bytes(64, 96));
    uint8_t *first = engine_scratch_take(&scratch, attractor_scratch_bytes(64, 96));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % kScratchAlignment, 0u);
    EXPECT_EQ(engine_scratch_take(&scratch, refine_scratch_bytes(64, 96)), first);
    engine_scratch_plan(&scratch, 32, 24);
    EXPECT_EQ(engine_scratch_take(&scratch, attractor_scratch_bytes(32, 24)), first);
    EXPECT_EQ(engine_scratch_take(&scratch, refine_scratch_bytes(32, 24)), first);
    // More than it holds: a new block, aligned, at least as large as asked.
    uint8_t *grown = engine_scratch_take(&scratch, refine_scratch_bytes(256, 192));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % kScratchAlignment, 0u);
    EXPECT_GE(scratch.room, refine_scratch_bytes(256, 192));
    // Sizes that do not fit a size_t are refused, not wrapped.
    EXPECT_EQ(engine_scratch_take(&scratch, 0), nullptr);
    uint64_t total = 0;
    EXPECT_FALSE(scratch_add(&total, SIZE_MAX / 2, 4));
}
