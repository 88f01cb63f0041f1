// Runs the independent units of one decode (regions, tiles) on a group of
// threads started for the call and joined before it returns.
//
// Units are handed out in increasing order from one shared counter. A unit
// returns 0 or a negative code; once a unit has failed, units after it that
// have not started are skipped, so every unit before the first failing one
// has run to its end. The result is the code of the first failing unit in
// unit order, exactly what running them one after another would give.
#ifndef IFSDECODE_UNIT_POOL_H
#define IFSDECODE_UNIT_POOL_H

#include <cstdint>

constexpr uint32_t kMaxDecodeThreads = 64;

// The number of workers a call with `threads` requested and `units` units
// uses at most: min(threads, 64, units), at least 1. Worker numbers handed to
// a unit are below it, so per-worker state can be sized by it.
uint32_t unit_worker_count(uint32_t threads, uint64_t units);

// Decodes unit `unit` on worker `worker` (no two units run on one worker at
// the same time). Must not throw.
typedef int (*UnitFunction)(void *context, uint32_t worker, uint64_t unit);

// Runs units 0 .. count - 1 with up to unit_worker_count(threads, count)
// workers, the calling thread being one of them; fewer when threads cannot
// be started. Returns 0 when every unit returned 0; otherwise the first
// failing unit's code, with its number in *failedUnit.
int run_units(uint64_t count, uint32_t threads, UnitFunction unitFunction, void *context, uint64_t *failedUnit);

#endif
