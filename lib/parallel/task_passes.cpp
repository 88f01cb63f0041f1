// Passes over a task graph (see task_passes.h).
//
// Within a pass every task enters a shared list once, when the last edge
// into it is released; the list has one slot per task, filled in the order
// the tasks become ready, and workers take slots in that order. Counts and
// slots are plain words handled with atomic built-ins (the heap blocks hold
// plain records); a task's writes reach the tasks after it through the
// release of the count that frees them and the slot that hands them out.
#include "parallel/task_passes.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "heap.h"
#include "parallel/unit_pool.h"

namespace {

constexpr uint32_t kEmptySlot = UINT32_MAX;
constexpr uint32_t kStopGeneration = UINT32_MAX;

struct PassState {
    const TaskGraph *graph;
    TaskFunction taskFunction;
    void *context;
    uint32_t *remaining;  // per task: edges into it not yet released this pass
    uint32_t *slots;      // ready tasks in the order they became ready
    alignas(64) std::atomic<uint32_t> head;
    alignas(64) std::atomic<uint32_t> tail;
    alignas(64) std::atomic<uint32_t> finished;
    alignas(64) std::atomic<uint32_t> helpersInPass;
    alignas(64) std::atomic<uint32_t> generation;
};

struct HelperArgs {
    PassState *state;
    uint32_t worker;
};

// Busy waiting that gives the processor away once it has lasted a while.
inline void back_off(uint32_t *spins) {
    if (++*spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

inline void make_ready(PassState *s, uint32_t task) {
    const uint32_t slot = s->tail.fetch_add(1, std::memory_order_relaxed);
    __atomic_store_n(&s->slots[slot], task, __ATOMIC_RELEASE);
}

// Takes ready tasks until every task of the pass has been taken.
void take_tasks(PassState *s, uint32_t worker) {
    const TaskGraph *g = s->graph;
    uint32_t spins = 0;
    for (;;) {
        uint32_t head = s->head.load(std::memory_order_acquire);
        if (head >= g->count) return;
        const uint32_t task = __atomic_load_n(&s->slots[head], __ATOMIC_ACQUIRE);
        if (task == kEmptySlot) {
            back_off(&spins);
            continue;
        }
        if (!s->head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel)) continue;
        spins = 0;
        s->taskFunction(s->context, worker, task);
        for (uint64_t e = g->firstSuccessor[task]; e < g->firstSuccessor[task + 1]; ++e) {
            const uint32_t next = g->successors[e];
            if (__atomic_sub_fetch(&s->remaining[next], 1, __ATOMIC_ACQ_REL) == 0) make_ready(s, next);
        }
        s->finished.fetch_add(1, std::memory_order_release);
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
        take_tasks(s, args->worker);
        s->helpersInPass.fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace

int run_task_passes(const TaskGraph *graph, uint32_t threads, TaskFunction taskFunction, PassEndFunction passEnd,
                    void *context) {
    const uint32_t count = graph->count;
    if (count == 0) {
        while (passEnd(context)) {
        }
        return 1;
    }
    HeapArray<uint32_t> remaining = heap_array<uint32_t>(count);
    HeapArray<uint32_t> slots = heap_array<uint32_t>(count);
    if (!remaining || !slots) return 0;

    PassState state{graph, taskFunction, context, remaining.get(), slots.get(), {0}, {0}, {0}, {0}, {0}};
    const uint32_t workers = unit_worker_count(threads, count);
    HelperArgs args[kMaxDecodeThreads];
    std::thread helpers[kMaxDecodeThreads];
    uint32_t started = 1;
    for (; started < workers; ++started) {
        args[started] = HelperArgs{&state, started};
        try {
            helpers[started] = std::thread(helper, &args[started]);
        } catch (const std::system_error &) {
            break;
        } catch (const std::bad_alloc &) {
            break;
        }
    }

    for (uint32_t pass = 1;; ++pass) {
        for (uint32_t t = 0; t < count; ++t) {
            __atomic_store_n(&state.remaining[t], graph->waitsFor[t], __ATOMIC_RELAXED);
            __atomic_store_n(&state.slots[t], kEmptySlot, __ATOMIC_RELAXED);
        }
        state.head.store(0, std::memory_order_relaxed);
        state.tail.store(0, std::memory_order_relaxed);
        state.finished.store(0, std::memory_order_relaxed);
        state.helpersInPass.store(started - 1, std::memory_order_relaxed);
        for (uint32_t t = 0; t < count; ++t)
            if (graph->waitsFor[t] == 0) make_ready(&state, t);
        state.generation.store(pass, std::memory_order_release);
        take_tasks(&state, 0);
        uint32_t spins = 0;
        while (state.finished.load(std::memory_order_acquire) < count ||
               state.helpersInPass.load(std::memory_order_acquire) != 0)
            back_off(&spins);
        if (!passEnd(context)) break;
    }
    state.generation.store(kStopGeneration, std::memory_order_release);
    for (uint32_t w = 1; w < started; ++w) helpers[w].join();
    return 1;
}
