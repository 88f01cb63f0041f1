// Splits a range of rows or columns into bands and runs them on the unit
// pool: for kernels whose rows (or columns) do not depend on each other, so
// that any split and any order give the bytes of one pass over the range.
#ifndef IFSDECODE_BANDS_H
#define IFSDECODE_BANDS_H

#include <cstdint>

// Handles positions begin .. end - 1 of the range. Must not throw.
typedef void (*BandFunction)(void *context, uint64_t begin, uint64_t end);

// Runs bandFunction over 0 .. length - 1 in bands of a multiple of `align`
// positions (align > 0; the last band takes the rest), about four bands per
// thread and none below minBand positions, on up to `threads` threads. With
// threads 0 or 1, or a range too short to split, one call covers the range.
void run_bands(uint64_t length, uint32_t threads, uint64_t align, uint64_t minBand, BandFunction bandFunction,
               void *context);

#endif
