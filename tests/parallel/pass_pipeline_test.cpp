// The pass pipeline's promise on rows that read random ranges of rows near
// them, in place: every row of every pass sees exactly the values that
// running the passes one after another gives it, the same passes run (the
// change reports stop them, or the limit does), and no worker runs two rows
// at once. Passes far beyond the workers' number (and beyond the ring of
// passes under way) must come out the same.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "parallel/pass_pipeline.h"
#include "parallel/unit_pool.h"

namespace {

struct Rows {
    std::vector<uint64_t> firstRead, lastRead;
    std::vector<uint32_t> changingPasses;  // row r reports a change in its first changingPasses[r] passes
    std::vector<uint64_t> value;
    std::vector<uint32_t> runs;
    std::vector<std::atomic<int>> busy;  // per worker
    std::atomic<bool> overlapped{false};

    // The same seed gives the same rows and start values.
    Rows(uint64_t rows, uint64_t reach, uint32_t mostChanging, uint32_t seed) : busy(kMaxDecodeThreads) {
        std::mt19937 rng(seed);
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t back = rng() % (reach + 1), ahead = rng() % (reach + 1);
            firstRead.push_back(r > back ? r - back : 0);
            lastRead.push_back(r + ahead < rows ? r + ahead : rows - 1);
            changingPasses.push_back(uint32_t(rng() % (mostChanging + 1)));
            value.push_back(rng());
        }
        if (rows > 0) changingPasses[rng() % rows] = mostChanging;
        runs.assign(rows, 0);
    }
};

// The new value depends on every value read and on where it sits, so any
// row run against values of the wrong pass changes the outcome.
bool run_row(Rows *rows, uint32_t worker, uint64_t r) {
    if (rows->busy[worker].fetch_add(1) != 0) rows->overlapped = true;
    uint64_t mixed = rows->value[r] * 0x9E3779B97F4A7C15u;
    for (uint64_t x = rows->firstRead[r]; x <= rows->lastRead[r]; ++x)
        mixed = (mixed ^ (rows->value[x] + x)) * 0xBF58476D1CE4E5B9u;
    rows->value[r] = mixed ^ (mixed >> 29);
    const bool changed = rows->runs[r]++ < rows->changingPasses[r];
    rows->busy[worker].fetch_sub(1);
    return changed;
}

bool pipeline_row(void *context, uint32_t worker, uint64_t row) {
    return run_row(static_cast<Rows *>(context), worker, row);
}

TEST(PassPipeline, MatchesPassesInOrder) {
    const struct {
        uint64_t rows, reach, gap;
        uint32_t changingPasses;
        int passLimit;
    } cases[] = {
        {300, 3, 0, 200, 1000},  // 201 passes
        {3000, 1, 0, 300, 1000},  // rows enough for more passes under way than the ring holds
        {64, 4, 2, 9, 64},       // rows barely enough for passes to overlap
        {900, 8, 8, 1000, 13},   // stopped by the limit
        {40, 2, 1, 0, 64},       // no change: one pass only
        {1, 0, 0, 5, 64},        // one row
        {17, 16, 0, 3, 64},      // every row reads nearly every row
    };
    uint32_t seed = 20;
    for (const auto &c : cases) {
        ++seed;
        Rows serial(c.rows, c.reach, c.changingPasses, seed);
        int serialPasses = 0;
        for (bool changed = true; changed && serialPasses < c.passLimit; ++serialPasses) {
            changed = false;
            for (uint64_t r = 0; r < c.rows; ++r) changed |= run_row(&serial, 0, r);
        }
        for (uint32_t threads : {2u, 3u, 8u, 64u}) {
            Rows rows(c.rows, c.reach, c.changingPasses, seed);
            std::vector<uint64_t> after(c.rows);
            pipeline_waits(c.rows, rows.firstRead.data(), rows.lastRead.data(), c.gap, after.data());
            const int passes = run_pass_pipeline(c.rows, after.data(), threads, c.passLimit, pipeline_row, &rows);
            EXPECT_EQ(passes, serialPasses) << c.rows << " rows, " << threads << " threads";
            EXPECT_TRUE(rows.value == serial.value) << c.rows << " rows, " << threads << " threads";
            EXPECT_TRUE(rows.runs == serial.runs) << c.rows << " rows, " << threads << " threads";
            EXPECT_FALSE(rows.overlapped) << c.rows << " rows, " << threads << " threads";
        }
    }
}

}  // namespace
