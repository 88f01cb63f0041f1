// Thread group over a shared unit counter (see unit_pool.h).
#include "parallel/unit_pool.h"

#include <atomic>
#include <thread>

#include "parallel/helper_threads.h"

namespace {

struct UnitQueue {
    uint64_t count;
    UnitFunction unitFunction;
    void *context;
    std::atomic<uint64_t> next;
    std::atomic<uint64_t> firstFailure;  // count while no unit has failed
};

// The code of the first failing unit is read after the join: each unit keeps
// its own, and only the first failure's number is shared.
struct WorkerArgs {
    UnitQueue *queue;
    uint32_t worker;
    int code;         // code of the lowest unit this worker saw fail
    uint64_t failed;  // that unit, or queue->count
};

void lower_failure(std::atomic<uint64_t> *firstFailure, uint64_t unit) {
    uint64_t seen = firstFailure->load(std::memory_order_relaxed);
    while (unit < seen && !firstFailure->compare_exchange_weak(seen, unit, std::memory_order_relaxed)) {
    }
}

void work(WorkerArgs *args) {
    UnitQueue *queue = args->queue;
    for (;;) {
        const uint64_t unit = queue->next.fetch_add(1, std::memory_order_relaxed);
        if (unit >= queue->count || unit > queue->firstFailure.load(std::memory_order_relaxed)) return;
        const int code = queue->unitFunction(queue->context, args->worker, unit);
        if (code != 0) {
            if (unit < args->failed) {
                args->failed = unit;
                args->code = code;
            }
            lower_failure(&queue->firstFailure, unit);
        }
    }
}

}  // namespace

uint32_t unit_worker_count(uint32_t threads, uint64_t units) {
    uint64_t workers = threads < kMaxDecodeThreads ? threads : kMaxDecodeThreads;
    if (workers > units) workers = units;
    return workers > 1 ? uint32_t(workers) : 1;
}

int run_units(uint64_t count, uint32_t threads, UnitFunction unitFunction, void *context, uint64_t *failedUnit) {
    *failedUnit = count;
    UnitQueue queue{count, unitFunction, context, {0}, {count}};
    const uint32_t workers = unit_worker_count(threads, count);
    WorkerArgs args[kMaxDecodeThreads];
    HelperThread helpers[kMaxDecodeThreads];
    for (uint32_t w = 0; w < workers; ++w) args[w] = WorkerArgs{&queue, w, 0, count};
    const uint32_t started = start_helper_threads(helpers, workers, work, args);
    work(&args[0]);
    join_helper_threads(helpers, started);

    int code = 0;
    for (uint32_t w = 0; w < started; ++w)
        if (args[w].failed < *failedUnit) {
            *failedUnit = args[w].failed;
            code = args[w].code;
        }
    return code;
}
