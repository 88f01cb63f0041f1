// When no helper thread can be started, the calling thread runs every unit
// (every task of a task graph's passes, every pass of a pipeline) itself and
// the result is what it would be on one thread; a block handed over to be
// released aside is released at once. Thread starts are
// made to fail in a fresh copy of the test program (a fresh one, since a
// process that has run threads keeps their stacks for reuse) whose address
// space is limited so tightly that no thread stack can be mapped.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "parallel/helper_threads.h"
#include "parallel/pass_pipeline.h"
#include "parallel/release_aside.h"
#include "parallel/task_passes.h"
#include "parallel/unit_pool.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define IFSDECODE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define IFSDECODE_TEST_SANITIZED 1
#endif
#endif

namespace {

#ifndef IFSDECODE_TEST_SANITIZED
constexpr uint64_t kUnits = 40;

struct Record {
    std::atomic<int> runs[kUnits];
    std::atomic<uint32_t> highestWorker{0};
};

int record_unit(void *opaque, uint32_t worker, uint64_t unit) {
    Record *record = static_cast<Record *>(opaque);
    ++record->runs[unit];
    uint32_t seen = record->highestWorker.load();
    while (worker > seen && !record->highestWorker.compare_exchange_weak(seen, worker)) {
    }
    // Units 25 and 31 fail; 25 comes first in unit order and decides.
    if (unit == 31) return -8;
    if (unit == 25) return -7;
    return 0;
}

// A chain of six tasks over three lanes, each waiting for the one before,
// run for two passes: every task must run on worker 0, in order.
struct Chain {
    uint32_t order[12];
    uint32_t ran = 0;
    uint32_t highestWorker = 0;
    int passes = 0;
};

void chain_task(void *opaque, uint32_t worker, uint32_t task) {
    Chain *chain = static_cast<Chain *>(opaque);
    if (chain->ran < 12) chain->order[chain->ran] = task;
    ++chain->ran;
    if (worker > chain->highestWorker) chain->highestWorker = worker;
}

bool chain_pass_end(void *opaque) { return ++static_cast<Chain *>(opaque)->passes < 2; }

bool chain_runs_in_order() {
    const uint32_t waitsFor[6] = {0, 1, 1, 1, 1, 1};
    const uint64_t firstSuccessor[7] = {0, 1, 2, 3, 4, 5, 5};
    const uint32_t successors[5] = {1, 2, 3, 4, 5};
    const uint32_t laneOf[6] = {0, 0, 1, 1, 2, 2};
    const TaskGraph graph = {6, waitsFor, firstSuccessor, successors, 3, laneOf};
    Chain chain;
    if (run_task_passes(&graph, 8, chain_task, chain_pass_end, &chain) != 1) return false;
    if (chain.ran != 12 || chain.highestWorker != 0 || chain.passes != 2) return false;
    for (uint32_t i = 0; i < 12; ++i)
        if (chain.order[i] != i % 6) return false;
    return true;
}

// A pipeline of passes over five rows, the first two passes changing
// something: all three passes must run on worker 0, one after another.
struct PipelineRecord {
    uint32_t calls = 0;
    uint32_t highestWorker = 0;
    bool inOrder = true;
};

bool pipeline_row(void *opaque, uint32_t worker, uint64_t row) {
    PipelineRecord *record = static_cast<PipelineRecord *>(opaque);
    if (row != record->calls % 5) record->inOrder = false;
    if (worker > record->highestWorker) record->highestWorker = worker;
    return record->calls++ < 10;
}

bool pipeline_runs_in_order() {
    const uint64_t after[5] = {1, 2, 3, 4, 4};
    PipelineRecord record;
    const int passes = run_pass_pipeline(5, after, 8, 64, pipeline_row, &record);
    return passes == 3 && record.calls == 15 && record.inOrder && record.highestWorker == 0;
}

void probe_helper(int *probed) { *probed = 1; }

// The bytes of address space the process has mapped now.
long long mapped_bytes() {
    FILE *statm = fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    long long pages = -1;
    if (fscanf(statm, "%lld", &pages) != 1) pages = -1;
    fclose(statm);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

// Runs in the child: returns 0 when the pool behaved as on one thread.
int run_without_threads() {
    // First check that the limit really stops thread starts, of the
    // library's helpers and of default threads.
    HelperThread probe{};
    int probed = 0;
    if (start_helper(&probe, probe_helper, &probed)) {
        pthread_join(probe.handle, nullptr);
        return 10;
    }
    try {
        std::thread other([] {});
        other.join();
        return 10;
    } catch (const std::system_error &) {
    }
    Record record;
    for (auto &r : record.runs) r = 0;
    uint64_t failed = 0;
    const int code = run_units(kUnits, 8, record_unit, &record, &failed);
    if (code != -7 || failed != 25) return 11;
    if (record.highestWorker.load() != 0) return 12;
    for (uint64_t unit = 0; unit < kUnits; ++unit) {
        // Units up to the failing one ran once; after it none started.
        if (record.runs[unit].load() != (unit <= 25 ? 1 : 0)) return 13;
    }
    if (!chain_runs_in_order()) return 14;
    if (!pipeline_runs_in_order()) return 15;
    // A block of its own mapping, so that its release shows in the mapped bytes.
    const long long before = mapped_bytes();
    HeapArray<uint8_t> block = heap_array<uint8_t>(2 * 1024 * 1024);
    if (!block || mapped_bytes() < before + 2 * 1024 * 1024) return 16;
    AsideRelease aside;
    release_aside(&aside, &block);
    if (block || aside.running || mapped_bytes() > before) return 17;
    return 0;
}

constexpr const char *kChildVariable = "IFSDECODE_THREAD_START_CHILD";
#endif

TEST(ThreadStart, UnitsRunOnTheCallingThreadWhenNoThreadStarts) {
#ifdef IFSDECODE_TEST_SANITIZED
    GTEST_SKIP() << "sanitizers reserve address space that the limit would take away";
#else
    if (getenv(kChildVariable)) {
        // The fresh copy: room for the pool's own few allocations and a
        // 2 MiB block, not for a helper's stack.
        const long long mapped = mapped_bytes();
        if (mapped < 0) _exit(20);
        struct rlimit limit;
        static_assert(kHelperStackBytes >= 4 * 1024 * 1024, "the limit leaves room for smaller stacks");
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mapped + 4 * 1024 * 1024);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(21);
        _exit(run_without_threads());
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(kChildVariable, "1", 1);
        execl("/proc/self/exe", "test_parallel",
              "--gtest_filter=ThreadStart.UnitsRunOnTheCallingThreadWhenNoThreadStarts", static_cast<char *>(nullptr));
        _exit(22);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: threads still start, 11: wrong code, 12: a helper ran, "
                                         "13: a unit ran a wrong number of times, 14: the task passes went wrong, "
                                         "15: the pipeline went wrong, 16: no block of its own, 17: not released, "
                                         "2x: the copy could not be set up";
#endif
}

}  // namespace
