// One working block for the attractor and then refinement on one thread.
//
// The attractor's working arrays are released just before refinement takes
// its work plane, and both are large enough that the C library maps each on
// its own: refinement then faults in fresh pages where the attractor's were
// just given back. A pipeline that runs both stages one after the other
// keeps one EngineScratch for them instead; each stage carves its arrays
// from the block, which is taken the first time a stage asks for room, large
// enough for both (the reserve), and kept across calls (regions of one file).
#ifndef IFSDECODE_ENGINE_SCRATCH_H
#define IFSDECODE_ENGINE_SCRATCH_H

#include <cstddef>
#include <cstdint>

#include "heap.h"

// Every array carved from the block starts on this boundary.
constexpr size_t kScratchAlignment = 64;

struct EngineScratch {
    HeapArray<uint8_t> block;  // aligned start at block + skew
    size_t skew = 0;
    size_t room = 0;           // usable bytes from the aligned start
    uint64_t reserve = 0;      // bytes taken at least when the block is taken
};

// Bytes of `count` elements of `elementSize` bytes rounded up to the
// alignment, added to *total; false when the sum does not fit a size_t.
bool scratch_add(uint64_t *total, uint64_t count, size_t elementSize);

// Sets the reserve to what both stages need on a plane of W x R.
void engine_scratch_plan(EngineScratch *scratch, int32_t W, int32_t R);

// The aligned start of at least `bytes` bytes (and at least the reserve the
// first time): the block held when it is large enough, a new one otherwise
// (the old one released first). Null when it cannot be had.
uint8_t *engine_scratch_take(EngineScratch *scratch, uint64_t bytes);

// Hands out consecutive aligned arrays from a block taken for their sum.
struct ScratchCarver {
    uint8_t *next;
};

template <typename T>
T *scratch_carve(ScratchCarver *carver, uint64_t count) {
    T *array = reinterpret_cast<T *>(carver->next);
    uint64_t bytes = 0;
    scratch_add(&bytes, count, sizeof(T));
    carver->next += bytes;
    return array;
}

// What each stage carves, in bytes (0 when it does not fit a size_t).
uint64_t attractor_scratch_bytes(int32_t W, int32_t R);
uint64_t refine_scratch_bytes(int32_t W, int32_t R);

#endif
