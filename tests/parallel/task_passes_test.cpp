// The task graph scheduler's promise on graphs of random forward edges and
// random lanes: in every pass each task runs once, on its lane's worker (one
// below the worker count, the same in every pass), after every task with an
// edge into it has finished; passes follow each other
// until the pass-end function says stop, and no task of a pass starts before
// the previous pass has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "parallel/task_passes.h"
#include "parallel/unit_pool.h"

namespace {

struct Graph {
    std::vector<uint32_t> waitsFor;
    std::vector<uint64_t> firstSuccessor;
    std::vector<uint32_t> successors;
    std::vector<std::vector<uint32_t>> predecessors;
    uint32_t lanes;
    std::vector<uint32_t> laneOf;
};

// Each task gets up to `fanIn` edges from tasks at most `reach` before it,
// and one of `lanes` lanes.
Graph random_graph(uint32_t count, uint32_t fanIn, uint32_t reach, uint32_t lanes, std::mt19937 &rng) {
    Graph g;
    g.lanes = lanes;
    for (uint32_t t = 0; t < count; ++t) g.laneOf.push_back(rng() % lanes);
    g.predecessors.resize(count);
    std::vector<std::vector<uint32_t>> out(count);
    for (uint32_t t = 1; t < count; ++t)
        for (uint32_t k = rng() % (fanIn + 1); k > 0; --k) {
            const uint32_t from = t - 1 - rng() % std::min(t, reach);
            out[from].push_back(t);
            g.predecessors[t].push_back(from);
        }
    g.waitsFor.assign(count, 0);
    g.firstSuccessor.assign(count + 1, 0);
    for (uint32_t t = 0; t < count; ++t) {
        for (uint32_t to : out[t]) {
            ++g.waitsFor[to];
            g.successors.push_back(to);
        }
        g.firstSuccessor[t + 1] = g.successors.size();
    }
    return g;
}

struct Passes {
    const Graph *graph;
    uint32_t workers;
    int passLimit;
    int pass = 0;
    std::vector<std::atomic<int>> finishedInPass;  // per task: the last pass it finished
    std::vector<std::atomic<uint32_t>> laneWorker;  // per lane: the worker seen, or UINT32_MAX
    std::atomic<int> faults{0};
    Passes(size_t count, size_t lanes) : finishedInPass(count), laneWorker(lanes) {
        for (auto &w : laneWorker) w = UINT32_MAX;
    }
};

void task(void *opaque, uint32_t worker, uint32_t t) {
    Passes *p = static_cast<Passes *>(opaque);
    const int pass = p->pass + 1;
    if (worker >= p->workers) ++p->faults;
    uint32_t expected = UINT32_MAX;
    if (!p->laneWorker[p->graph->laneOf[t]].compare_exchange_strong(expected, worker) && expected != worker)
        ++p->faults;
    if (p->finishedInPass[t].load() != pass - 1) ++p->faults;  // twice in a pass, or a pass skipped
    for (uint32_t from : p->graph->predecessors[t])
        if (p->finishedInPass[from].load() != pass) ++p->faults;
    p->finishedInPass[t].store(pass);
}

bool pass_end(void *opaque) {
    Passes *p = static_cast<Passes *>(opaque);
    ++p->pass;
    for (auto &finished : p->finishedInPass)
        if (finished.load() != p->pass) ++p->faults;
    return p->pass < p->passLimit;
}

}  // namespace

TEST(TaskPasses, TasksRunAfterTheirPredecessorsInEveryPass) {
    const struct {
        uint32_t count, fanIn, reach, lanes;
    } shapes[] = {{1, 0, 1, 1}, {2, 1, 1, 2}, {40, 0, 1, 40}, {300, 3, 30, 16}, {500, 1, 1, 3}, {1000, 4, 1000, 100}};
    std::mt19937 rng(23);
    for (const auto &shape : shapes) {
        const Graph g = random_graph(shape.count, shape.fanIn, shape.reach, shape.lanes, rng);
        const TaskGraph graph{shape.count, g.waitsFor.data(), g.firstSuccessor.data(), g.successors.data(),
                              g.lanes,     g.laneOf.data()};
        for (uint32_t threads : {1u, 2u, 3u, 8u, 64u}) {
            Passes passes(shape.count, shape.lanes);
            passes.graph = &g;
            passes.workers = unit_worker_count(threads, shape.lanes);
            passes.passLimit = 3;
            ASSERT_EQ(run_task_passes(&graph, threads, task, pass_end, &passes), 1);
            const std::string what = std::to_string(shape.count) + " tasks, " + std::to_string(threads) + " threads";
            EXPECT_EQ(passes.pass, 3) << what;
            EXPECT_EQ(passes.faults.load(), 0) << what;
        }
    }
}
