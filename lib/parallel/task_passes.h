// Runs passes over a graph of tasks on a group of threads started for the
// call and joined before it returns.
//
// Tasks are numbered 0 .. count - 1 and every edge goes from a lower task to
// a higher one, so running the tasks one after another in number order is
// always allowed; a task starts once every task with an edge into it has
// finished. After each pass the calling thread decides, with every task of
// the pass finished, whether another pass over the same graph follows.
#ifndef IFSDECODE_TASK_PASSES_H
#define IFSDECODE_TASK_PASSES_H

#include <cstdint>

// Tasks are grouped into lanes; the lanes are shared out among the workers
// in contiguous runs, and a task always runs on its lane's worker, so that
// tasks of one lane (which usually work on the same memory) stay on one
// processor from pass to pass.
struct TaskGraph {
    uint32_t count;
    const uint32_t *waitsFor;        // per task: the number of edges into it
    const uint64_t *firstSuccessor;  // count + 1 entries: task t's successors are
    const uint32_t *successors;      // successors[firstSuccessor[t] .. firstSuccessor[t + 1] - 1]
    uint32_t lanes;                  // at least 1
    const uint32_t *laneOf;          // per task: its lane, below lanes
};

// Runs task `task` on worker `worker` (below the worker count, one task per
// worker at a time). Must not throw.
typedef void (*TaskFunction)(void *context, uint32_t worker, uint32_t task);
// Called on the calling thread after each pass; returns true for another.
typedef bool (*PassEndFunction)(void *context);

// Runs passes with up to min(threads, 64, lanes) workers, the calling thread
// being one of them (fewer when threads cannot be started). Returns 1, or 0
// when its working memory cannot be obtained (then no task has run).
int run_task_passes(const TaskGraph *graph, uint32_t threads, TaskFunction taskFunction, PassEndFunction passEnd,
                    void *context);

#endif
