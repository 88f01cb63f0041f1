// Passes over a task graph (see task_passes.h).
//
// Every worker has a list with one slot for each task of its lanes. Within a
// pass a task enters its worker's list once, when the last edge into it is
// released, and each worker runs the tasks of its list in the order they
// entered it. Counts and slots are plain words handled with atomic
// built-ins (the heap blocks hold plain records); a task's writes reach the
// tasks after it through the release of the count that frees them and of
// the slot that hands them out.
//
// No worker can wait for ever: the lowest unfinished task has all its
// predecessors finished, so it stands in its worker's list, behind tasks
// that are ready too.
#include "parallel/task_passes.h"

#include <atomic>
#include <thread>

#include "heap.h"
#include "parallel/helper_threads.h"
#include "parallel/unit_pool.h"

namespace {

constexpr uint32_t kEmptySlot = UINT32_MAX;
constexpr uint32_t kStopGeneration = UINT32_MAX;

struct alignas(64) WorkerList {
    std::atomic<uint32_t> tail;  // slots handed out so far this pass
    uint32_t first;              // the list's first slot
    uint32_t length;             // tasks of the worker's lanes
};

struct PassState {
    const TaskGraph *graph;
    TaskFunction taskFunction;
    void *context;
    uint32_t *remaining;         // per task: edges into it not yet released this pass
    uint32_t *slots;             // the workers' lists, one after another
    const uint32_t *laneWorker;  // per lane: its worker
    WorkerList lists[kMaxDecodeThreads];
    alignas(64) std::atomic<uint32_t> helpersInPass;
    alignas(64) std::atomic<uint32_t> generation;
};

struct HelperArgs {
    PassState *state;
    uint32_t worker;
};

inline void make_ready(PassState *s, uint32_t task) {
    WorkerList &list = s->lists[s->laneWorker[s->graph->laneOf[task]]];
    const uint32_t slot = list.first + list.tail.fetch_add(1, std::memory_order_relaxed);
    __atomic_store_n(&s->slots[slot], task, __ATOMIC_RELEASE);
}

// Runs every task of the worker's lanes once, in the order they become ready.
void run_own_tasks(PassState *s, uint32_t worker) {
    const TaskGraph *g = s->graph;
    const WorkerList &list = s->lists[worker];
    for (uint32_t k = 0; k < list.length; ++k) {
        uint32_t spins = 0;
        uint32_t task;
        while ((task = __atomic_load_n(&s->slots[list.first + k], __ATOMIC_ACQUIRE)) == kEmptySlot) back_off(&spins);
        s->taskFunction(s->context, worker, task);
        for (uint64_t e = g->firstSuccessor[task]; e < g->firstSuccessor[task + 1]; ++e) {
            const uint32_t next = g->successors[e];
            if (__atomic_sub_fetch(&s->remaining[next], 1, __ATOMIC_ACQ_REL) == 0) make_ready(s, next);
        }
    }
}

void helper(HelperArgs *args) {
    PassState *s = args->state;
    uint32_t seen = 0;
    for (;;) {
        uint32_t spins = 0;
        uint32_t generation;
        while ((generation = s->generation.load(std::memory_order_acquire)) == seen) back_off(&spins);
        if (generation == kStopGeneration) return;
        seen = generation;
        run_own_tasks(s, args->worker);
        s->helpersInPass.fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace

int run_task_passes(const TaskGraph *graph, uint32_t threads, TaskFunction taskFunction, PassEndFunction passEnd,
                    void *context) {
    const uint32_t count = graph->count;
    if (count == 0) {
        while (passEnd(context)) {}
        return 1;
    }
    HeapArray<uint32_t> remaining = heap_array<uint32_t>(count);
    HeapArray<uint32_t> slots = heap_array<uint32_t>(count);
    HeapArray<uint32_t> laneWorker = heap_array<uint32_t>(graph->lanes);
    if (!remaining || !slots || !laneWorker) return 0;

    PassState state{graph, taskFunction, context, remaining.get(), slots.get(), laneWorker.get(), {}, {0}, {0}};
    const uint32_t workers = unit_worker_count(threads, graph->lanes);
    HelperArgs args[kMaxDecodeThreads];
    HelperThread helpers[kMaxDecodeThreads];
    for (uint32_t w = 0; w < workers; ++w) args[w] = HelperArgs{&state, w};
    const uint32_t started = start_helper_threads(helpers, workers, helper, args);
    // The lanes in contiguous runs over the workers that run, and each
    // worker's share of the slots. The helpers read these once the first
    // pass is announced.
    for (uint32_t lane = 0; lane < graph->lanes; ++lane)
        laneWorker[lane] = uint32_t(uint64_t(lane) * started / graph->lanes);
    for (uint32_t w = 0; w < started; ++w) state.lists[w].length = 0;
    for (uint32_t t = 0; t < count; ++t) ++state.lists[laneWorker[graph->laneOf[t]]].length;
    uint32_t first = 0;
    for (uint32_t w = 0; w < started; ++w) {
        state.lists[w].first = first;
        first += state.lists[w].length;
    }

    for (uint32_t pass = 1;; ++pass) {
        for (uint32_t t = 0; t < count; ++t) {
            __atomic_store_n(&state.remaining[t], graph->waitsFor[t], __ATOMIC_RELAXED);
            __atomic_store_n(&state.slots[t], kEmptySlot, __ATOMIC_RELAXED);
        }
        for (uint32_t w = 0; w < started; ++w) state.lists[w].tail.store(0, std::memory_order_relaxed);
        state.helpersInPass.store(started - 1, std::memory_order_relaxed);
        for (uint32_t t = 0; t < count; ++t)
            if (graph->waitsFor[t] == 0) make_ready(&state, t);
        state.generation.store(pass, std::memory_order_release);
        run_own_tasks(&state, 0);
        uint32_t spins = 0;
        while (state.helpersInPass.load(std::memory_order_acquire) != 0) back_off(&spins);
        if (!passEnd(context)) break;
    }
    state.generation.store(kStopGeneration, std::memory_order_release);
    join_helper_threads(helpers, started);
    return 1;
}
