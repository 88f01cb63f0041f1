// Passes that follow one another through the rows (see pass_pipeline.h).
//
// Workers take passes in increasing order from a shared counter, so the
// pass a worker waits for has always been taken by another worker (or has
// been found not to run): pass 0 waits for nothing, and no worker can wait
// for ever. A pass's progress (rows finished) is a plain word handled with
// atomic built-ins, stored with release after each row and loaded with
// acquire by the next pass, which so sees everything the rows wrote (and,
// through that pass's own waits, what every earlier pass wrote). The change
// flag of a pass is set with a relaxed store before that release; a worker
// that finds it unset waits until the pass has finished or a change shows.
//
// Passes finish in order (each row waits for the same row of the pass
// before), and no more passes than workers are under way, so the progress
// words and change flags sit in a ring of twice the most workers: a word
// carries its pass number in its upper half (a flag holds its pass number
// plus one), so that what an earlier pass left in a slot is never taken for
// the progress of a later one.
#include "parallel/pass_pipeline.h"

#include <thread>

#include "parallel/helper_threads.h"
#include "parallel/unit_pool.h"

namespace {

constexpr uint32_t kRing = 2 * kMaxDecodeThreads;

struct alignas(64) PassProgress {
    uint64_t mark;  // pass << 32 | rows of the pass finished
};

struct Pipeline {
    uint64_t rows;
    const uint64_t *after;
    uint32_t passLimit;
    PipelineRowFunction rowFunction;
    void *context;
    PassProgress progress[kRing];
    alignas(64) uint32_t changed[kRing];  // pass + 1 once the pass has changed something
    alignas(64) uint32_t nextPass;
    alignas(64) uint32_t endPass;  // the first pass found not to run (passLimit while none)
    alignas(64) uint32_t passesRun;
};

struct WorkerArgs {
    Pipeline *pipeline;
    uint32_t worker;
};

inline uint64_t mark_of(uint32_t pass, uint64_t rows) { return uint64_t(pass) << 32 | rows; }

inline uint64_t progress_of(const Pipeline *p, uint32_t pass) {
    return __atomic_load_n(&p->progress[pass % kRing].mark, __ATOMIC_ACQUIRE);
}

inline bool changed(const Pipeline *p, uint32_t pass) {
    return __atomic_load_n(&p->changed[pass % kRing], __ATOMIC_RELAXED) == pass + 1;
}

// Waits until pass `pass` (above 0) is known to run or not to run.
bool pass_runs(Pipeline *p, uint32_t pass) {
    uint32_t spins = 0;
    for (;;) {
        if (changed(p, pass - 1)) return true;
        if (__atomic_load_n(&p->endPass, __ATOMIC_ACQUIRE) <= pass - 1) return false;
        if (progress_of(p, pass - 1) == mark_of(pass - 1, p->rows)) return changed(p, pass - 1);
        back_off(&spins);
    }
}

void run_pass(Pipeline *p, uint32_t worker, uint32_t pass) {
    for (uint64_t row = 0; row < p->rows; ++row) {
        if (pass > 0) {
            const uint64_t needed = mark_of(pass - 1, p->after[row] + 1);
            uint32_t spins = 0;
            while (progress_of(p, pass - 1) < needed) back_off(&spins);
        }
        if (p->rowFunction(p->context, worker, row) && !changed(p, pass))
            __atomic_store_n(&p->changed[pass % kRing], pass + 1, __ATOMIC_RELAXED);
        __atomic_store_n(&p->progress[pass % kRing].mark, mark_of(pass, row + 1), __ATOMIC_RELEASE);
    }
    uint32_t seen = __atomic_load_n(&p->passesRun, __ATOMIC_RELAXED);
    while (pass + 1 > seen &&
           !__atomic_compare_exchange_n(&p->passesRun, &seen, pass + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
}

void run_worker(WorkerArgs *args) {
    Pipeline *p = args->pipeline;
    for (;;) {
        const uint32_t pass = __atomic_fetch_add(&p->nextPass, 1, __ATOMIC_RELAXED);
        if (pass >= p->passLimit) return;
        if (pass > 0 && !pass_runs(p, pass)) {
            // Passes are taken in order, so every later pass is stopped too.
            uint32_t seen = __atomic_load_n(&p->endPass, __ATOMIC_RELAXED);
            while (pass < seen &&
                   !__atomic_compare_exchange_n(&p->endPass, &seen, pass, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {}
            return;
        }
        run_pass(p, args->worker, pass);
    }
}

}  // namespace

int run_pass_pipeline(uint64_t rows, const uint64_t *after, uint32_t threads, int passLimit,
                      PipelineRowFunction rowFunction, void *context) {
    if (passLimit < 1) passLimit = 1;
    Pipeline pipeline{rows, after, uint32_t(passLimit), rowFunction, context, {}, {}, 0, uint32_t(passLimit), 0};
    const uint32_t workers = unit_worker_count(threads, uint64_t(passLimit));
    WorkerArgs args[kMaxDecodeThreads];
    std::thread helpers[kMaxDecodeThreads];
    for (uint32_t w = 0; w < workers; ++w) args[w] = WorkerArgs{&pipeline, w};
    const uint32_t started = start_helper_threads(helpers, workers, run_worker, args);
    run_worker(&args[0]);
    join_helper_threads(helpers, started);
    return int(pipeline.passesRun);
}

uint64_t pipeline_waits(uint64_t rows, const uint64_t *firstRead, const uint64_t *lastRead, uint64_t gap,
                        uint64_t *after) {
    // after[x] first holds the last row whose reads start at row x; running
    // over the rows, `readers` is the last row whose reads start at or above
    // x: every row that may read x (and some that do not).
    const uint64_t none = UINT64_MAX;
    for (uint64_t r = 0; r < rows; ++r) after[r] = none;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t x = firstRead[r] < r ? firstRead[r] : r;
        if (after[x] == none || after[x] < r) after[x] = r;
    }
    uint64_t readers = 0, lag = 0;
    for (uint64_t x = 0; x < rows; ++x) {
        if (after[x] != none && after[x] > readers) readers = after[x];
        uint64_t last = lastRead[x] > x ? lastRead[x] : x;
        last = last > readers ? last : readers;
        lag = last - x > lag ? last - x : lag;
        last += gap;
        after[x] = last < rows - 1 ? last : rows - 1;
    }
    return lag;
}
