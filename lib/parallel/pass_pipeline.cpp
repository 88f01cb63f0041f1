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
#include "parallel/pass_pipeline.h"

#include <thread>

#include "parallel/helper_threads.h"
#include "parallel/unit_pool.h"

namespace {

constexpr int kMostPasses = 64;

struct alignas(64) PassProgress {
    uint64_t rows;  // rows of the pass finished
};

struct Pipeline {
    uint64_t rows;
    const uint64_t *after;
    int passLimit;
    PipelineRowFunction rowFunction;
    void *context;
    PassProgress progress[kMostPasses];
    alignas(64) uint8_t changed[kMostPasses];
    alignas(64) uint32_t nextPass;
    alignas(64) uint32_t endPass;  // the first pass found not to run (passLimit while none)
};

struct WorkerArgs {
    Pipeline *pipeline;
    uint32_t worker;
};

inline void back_off(uint32_t *spins) {
    if (++*spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

inline uint64_t rows_done(const Pipeline *p, int pass) {
    return __atomic_load_n(&p->progress[pass].rows, __ATOMIC_ACQUIRE);
}

// Waits until pass `pass` (above 0) is known to run or not to run.
bool pass_runs(Pipeline *p, int pass) {
    uint32_t spins = 0;
    for (;;) {
        if (__atomic_load_n(&p->changed[pass - 1], __ATOMIC_RELAXED)) return true;
        if (__atomic_load_n(&p->endPass, __ATOMIC_ACQUIRE) <= uint32_t(pass - 1)) return false;
        if (rows_done(p, pass - 1) == p->rows) {
            if (__atomic_load_n(&p->changed[pass - 1], __ATOMIC_RELAXED)) return true;
            return false;
        }
        back_off(&spins);
    }
}

void run_pass(Pipeline *p, uint32_t worker, int pass) {
    for (uint64_t row = 0; row < p->rows; ++row) {
        if (pass > 0) {
            uint32_t spins = 0;
            while (rows_done(p, pass - 1) <= p->after[row]) back_off(&spins);
        }
        if (p->rowFunction(p->context, worker, row) && !__atomic_load_n(&p->changed[pass], __ATOMIC_RELAXED))
            __atomic_store_n(&p->changed[pass], 1, __ATOMIC_RELAXED);
        __atomic_store_n(&p->progress[pass].rows, row + 1, __ATOMIC_RELEASE);
    }
}

void run_worker(WorkerArgs *args) {
    Pipeline *p = args->pipeline;
    for (;;) {
        const uint32_t pass = __atomic_fetch_add(&p->nextPass, 1, __ATOMIC_RELAXED);
        if (pass >= uint32_t(p->passLimit)) return;
        if (pass > 0 && !pass_runs(p, int(pass))) {
            // Passes are taken in order, so every later pass is stopped too.
            uint32_t seen = __atomic_load_n(&p->endPass, __ATOMIC_RELAXED);
            while (pass < seen &&
                   !__atomic_compare_exchange_n(&p->endPass, &seen, pass, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {}
            return;
        }
        run_pass(p, args->worker, int(pass));
    }
}

}  // namespace

int run_pass_pipeline(uint64_t rows, const uint64_t *after, uint32_t threads, int passLimit,
                      PipelineRowFunction rowFunction, void *context) {
    if (passLimit > kMostPasses) passLimit = kMostPasses;
    if (passLimit < 1) passLimit = 1;
    Pipeline pipeline{rows, after, passLimit, rowFunction, context, {}, {}, 0, uint32_t(passLimit)};
    const uint32_t workers = unit_worker_count(threads, uint64_t(passLimit));
    WorkerArgs args[kMaxDecodeThreads];
    std::thread helpers[kMaxDecodeThreads];
    for (uint32_t w = 0; w < workers; ++w) args[w] = WorkerArgs{&pipeline, w};
    const uint32_t started = start_helper_threads(helpers, workers, run_worker, args);
    run_worker(&args[0]);
    join_helper_threads(helpers, started);
    int passes = 0;
    while (passes < passLimit && rows_done(&pipeline, passes) == rows && rows > 0) ++passes;
    return passes;
}
