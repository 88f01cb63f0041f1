// Passes that follow one another through the rows (see pass_pipeline.h).
//
// A pass is a chain of rows run in order, but not by one worker from start
// to end: a worker holds a pass for a run of rows (as many as are ready, up
// to kRunRows), then lets it go and takes whichever pass has a row ready
// next. So more passes than workers can be under way at once, and every
// worker stays busy while any pass can move, instead of the passes beyond
// the workers' number waiting for the first ones to end at the far side of
// the plane (on photographs: 12-13 refinement passes on 8 workers).
//
// Each pass under way has a slot in a ring: its progress (rows finished), a
// plain word handled with atomic built-ins, stored with release after each
// row and loaded with acquire by the next pass, which so sees everything
// the rows wrote (and, through that pass's own waits, what every earlier
// pass wrote); its change flag, set with a relaxed store before that
// release; and its hold word, taken by compare-and-swap with acquire and let
// go with release, so the worker taking over a pass sees what the one before
// it did. Every word carries its pass number (progress in its upper half,
// the flag as pass + 1, the hold as 2 pass or 2 pass + 1 while held), so
// that what an earlier pass left in a slot is never taken for a later one.
//
// Passes finish in order (each row waits for the same row of the pass
// before). A pass is started by the worker that wins the count of passes
// started, once the pass before has reported a change, and only while fewer
// than kWindow passes are unfinished, so a slot is reused only once the
// pass that held it and the one after are finished and no worker reads it
// for them any more. A finished pass stays held, so it is never taken again.
#include "parallel/pass_pipeline.h"

#include <thread>

#include "parallel/helper_threads.h"
#include "parallel/unit_pool.h"

namespace {

constexpr uint32_t kRing = 2 * kMaxDecodeThreads;
constexpr uint32_t kWindow = kRing - 2;
// Rows a worker runs of one pass before it looks for another (a row of a
// 4096-wide plane takes 10-40 microseconds).
constexpr uint64_t kRunRows = 64;

struct alignas(64) PassSlot {
    uint64_t mark;     // pass << 32 | rows of the pass finished
    uint32_t changed;  // pass + 1 once the pass has changed something
    uint32_t hold;     // 2 pass + 1 while a worker runs its rows (or once it is finished), 2 pass when free
};

struct Pipeline {
    uint64_t rows;
    const uint64_t *after;
    uint32_t passLimit;
    PipelineRowFunction rowFunction;
    void *context;
    PassSlot slot[kRing];
    alignas(64) uint32_t started;   // passes started
    alignas(64) uint32_t finished;  // passes finished (they finish in order)
};

struct WorkerArgs {
    Pipeline *pipeline;
    uint32_t worker;
};

inline uint64_t mark_of(uint32_t pass, uint64_t rows) { return uint64_t(pass) << 32 | rows; }

inline PassSlot &slot_of(Pipeline *p, uint32_t pass) { return p->slot[pass % kRing]; }

inline uint64_t progress_of(Pipeline *p, uint32_t pass) {
    return __atomic_load_n(&slot_of(p, pass).mark, __ATOMIC_ACQUIRE);
}

inline bool changed(Pipeline *p, uint32_t pass) {
    return __atomic_load_n(&slot_of(p, pass).changed, __ATOMIC_RELAXED) == pass + 1;
}

// Whether row `row` of pass `pass` may run: the pass before has finished
// every row it waits for.
inline bool row_ready(Pipeline *p, uint32_t pass, uint64_t row) {
    return pass == 0 || progress_of(p, pass - 1) >= mark_of(pass - 1, p->after[row] + 1);
}

// Runs the ready rows of a pass the worker holds, at most kRunRows (the
// first unfinished pass, which waits for nothing and which every other
// follows, as many as it has: handing it over costs its rows in the cache),
// then lets it go (or keeps it held for good when it is finished).
void run_rows(Pipeline *p, uint32_t worker, uint32_t pass) {
    PassSlot &s = slot_of(p, pass);
    uint64_t row = __atomic_load_n(&s.mark, __ATOMIC_RELAXED) & 0xFFFFFFFFu;
    const bool leading = __atomic_load_n(&p->finished, __ATOMIC_RELAXED) == pass;
    for (uint64_t ran = 0; (leading || ran < kRunRows) && row < p->rows && row_ready(p, pass, row); ++ran, ++row) {
        if (p->rowFunction(p->context, worker, row) && !changed(p, pass))
            __atomic_store_n(&s.changed, pass + 1, __ATOMIC_RELAXED);
        __atomic_store_n(&s.mark, mark_of(pass, row + 1), __ATOMIC_RELEASE);
    }
    if (row == p->rows)
        __atomic_fetch_add(&p->finished, 1, __ATOMIC_RELEASE);
    else
        __atomic_store_n(&s.hold, 2 * pass, __ATOMIC_RELEASE);
}

// Starts the next pass when it is due, held by the calling worker. Returns
// it, or UINT32_MAX.
uint32_t start_pass(Pipeline *p, uint32_t finished) {
    uint32_t next = __atomic_load_n(&p->started, __ATOMIC_ACQUIRE);
    if (next >= p->passLimit || next >= finished + kWindow || !changed(p, next - 1)) return UINT32_MAX;
    if (!__atomic_compare_exchange_n(&p->started, &next, next + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        return UINT32_MAX;
    PassSlot &s = slot_of(p, next);
    __atomic_store_n(&s.hold, 2 * next + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&s.changed, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s.mark, mark_of(next, 0), __ATOMIC_RELEASE);
    return next;
}

// Takes a pass under way whose next row is ready, the latest first (the
// passes behind catch up over rows still in the cache; the first ones are
// taken when nothing behind them can move; a pass due to start comes before
// them all). Returns it, or UINT32_MAX.
uint32_t take_pass(Pipeline *p, uint32_t finished, uint32_t started) {
    for (uint32_t pass = started; pass-- > finished;) {
        PassSlot &s = slot_of(p, pass);
        uint32_t free = 2 * pass;
        if (__atomic_load_n(&s.hold, __ATOMIC_RELAXED) != free) continue;
        // Another worker may take the pass and run it to its end between
        // the two loads: a finished pass has no row to look at (and stays
        // held, so the exchange below fails for it).
        const uint64_t mark = __atomic_load_n(&s.mark, __ATOMIC_RELAXED);
        const uint64_t row = mark & 0xFFFFFFFFu;
        if (mark >> 32 != pass || row >= p->rows || !row_ready(p, pass, row)) continue;
        if (__atomic_compare_exchange_n(&s.hold, &free, free + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return pass;
    }
    return UINT32_MAX;
}

void run_worker(WorkerArgs *args) {
    Pipeline *p = args->pipeline;
    uint32_t spins = 0;
    for (;;) {
        const uint32_t finished = __atomic_load_n(&p->finished, __ATOMIC_ACQUIRE);
        const uint32_t started = __atomic_load_n(&p->started, __ATOMIC_ACQUIRE);
        // Every pass started has finished, and the last one calls for no
        // other (or the limit is reached).
        if (finished == started && (started == p->passLimit || !changed(p, started - 1))) return;
        uint32_t pass = start_pass(p, finished);
        if (pass == UINT32_MAX) pass = take_pass(p, finished, started);
        if (pass == UINT32_MAX) {
            back_off(&spins);
            continue;
        }
        spins = 0;
        run_rows(p, args->worker, pass);
    }
}

}  // namespace

int run_pass_pipeline(uint64_t rows, const uint64_t *after, uint32_t threads, int passLimit,
                      PipelineRowFunction rowFunction, void *context) {
    if (passLimit < 1) passLimit = 1;
    Pipeline pipeline{rows, after, uint32_t(passLimit), rowFunction, context, {}, 1, 0};
    // Pass 0 is started, free, and waits for nothing.
    pipeline.slot[0] = PassSlot{mark_of(0, 0), 0, 0};
    const uint32_t workers = unit_worker_count(threads, uint64_t(passLimit));
    WorkerArgs args[kMaxDecodeThreads];
    HelperThread helpers[kMaxDecodeThreads];
    for (uint32_t w = 0; w < workers; ++w) args[w] = WorkerArgs{&pipeline, w};
    const uint32_t started = start_helper_threads(helpers, workers, run_worker, args);
    run_worker(&args[0]);
    join_helper_threads(helpers, started);
    return int(pipeline.started);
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
