// Runs repeated in-place passes over rows on a group of threads started for
// the call and joined before it returns, with the result of running them one
// after another.
//
// A pass runs rows 0 .. rows - 1 in order; pass p + 1 follows when a row of
// pass p reported a change and p + 1 is below the pass limit. On threads,
// every pass runs its rows in order, one at a time (a run of its rows on one
// worker, the next run maybe on another), and the passes follow one another
// through the rows: row r of pass p + 1 starts once pass p has finished rows
// 0 .. after[r] (after[r] >= r, and after[r] no lower than any row r touches
// or that touches r, through reads or writes), and pass p + 1 starts only
// once a row of pass p has reported a change, so no row runs that the
// passes in order would not run. With rows that touch only rows near them,
// the passes run at the same time a few rows apart, over rows still in the
// cache, more of them than there are workers when they are many.
#ifndef IFSDECODE_PASS_PIPELINE_H
#define IFSDECODE_PASS_PIPELINE_H

#include <cstdint>

// Runs row `row` of a pass on worker `worker` (one row per worker at a time);
// returns true when the row changed something that calls for another pass.
// Must not throw.
typedef bool (*PipelineRowFunction)(void *context, uint32_t worker, uint64_t row);

// Runs at most passLimit passes (at least 1) with up to min(threads, 64,
// passLimit) workers, the calling thread being one of them (fewer when
// threads cannot be started). Returns the number of passes run.
int run_pass_pipeline(uint64_t rows, const uint64_t *after, uint32_t threads, int passLimit,
                      PipelineRowFunction rowFunction, void *context);

// The waits of rows that read rows firstRead[r] .. lastRead[r] (at any
// distance either side of r): after[r] becomes the last row that r reads or
// that may read r, plus `gap` rows, at most rows - 1. Returns the largest
// such row less r before the gap (how far a pass must lag the one before).
uint64_t pipeline_waits(uint64_t rows, const uint64_t *firstRead, const uint64_t *lastRead, uint64_t gap,
                        uint64_t *after);

#endif
