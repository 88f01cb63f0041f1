// The unit pool's promise, with units that finish in an order of the test's
// choosing: every unit runs once on a worker below the worker count, and the
// first failing unit in unit order decides even when a later one fails first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "parallel/unit_pool.h"

namespace {

struct Units {
    std::atomic<int> runs[100];
    std::atomic<uint32_t> highestWorker{0};
    std::atomic<bool> laterFailed{false};
    uint64_t slowFailure = 100;   // fails with -7 once laterFailed is set
    uint64_t quickFailure = 100;  // fails with -8 at once
};

int unit(void *opaque, uint32_t worker, uint64_t index) {
    Units *units = static_cast<Units *>(opaque);
    ++units->runs[index];
    uint32_t seen = units->highestWorker.load();
    while (worker > seen && !units->highestWorker.compare_exchange_weak(seen, worker)) {
    }
    if (index == units->quickFailure) {
        units->laterFailed = true;
        return -8;
    }
    if (index == units->slowFailure) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!units->laterFailed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return -7;
    }
    return 0;
}

TEST(UnitPool, WorkerCountIsCappedByThreadsUnitsAndSixtyFour) {
    const struct {
        uint32_t threads;
        uint64_t units;
        uint32_t workers;
    } cases[] = {{0, 5, 1}, {1, 5, 1}, {2, 5, 2}, {8, 5, 5}, {8, 0, 1}, {1000, 1000, 64}, {64, 64, 64}};
    for (const auto &c : cases) EXPECT_EQ(unit_worker_count(c.threads, c.units), c.workers) << c.threads;
}

TEST(UnitPool, EveryUnitRunsOnceOnAKnownWorker) {
    for (uint32_t threads : {1u, 3u, 64u}) {
        Units units;
        for (auto &r : units.runs) r = 0;
        uint64_t failed = 0;
        EXPECT_EQ(run_units(100, threads, unit, &units, &failed), 0);
        EXPECT_EQ(failed, 100u);
        for (auto &r : units.runs) EXPECT_EQ(r.load(), 1);
        EXPECT_LT(units.highestWorker.load(), unit_worker_count(threads, 100));
    }
}

TEST(UnitPool, FirstFailureInUnitOrderDecides) {
    Units units;
    for (auto &r : units.runs) r = 0;
    units.slowFailure = 2;
    units.quickFailure = 5;
    uint64_t failed = 0;
    EXPECT_EQ(run_units(100, 8, unit, &units, &failed), -7);
    EXPECT_EQ(failed, 2u);
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(units.runs[i].load(), 1) << "unit " << i;
}

}  // namespace
