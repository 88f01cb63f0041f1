/*
 * Sizes are summed with overflow checks, the larger stage's sum becomes the reserve, and one
 * aligned block is then reused while it has room.
 */
#include "engine/engine_scratch.h"

#include <cstdint>

bool scratch_add(uint64_t *total, uint64_t count, size_t elementSize) {
    const size_t bytes = heap_bytes(count, elementSize);
    if (bytes == 0 || bytes > SIZE_MAX - kScratchAlignment) return false;
    // With alignment 64, 100 bytes become 163 & ~63 = 128; the check above keeps this addition
    // from overflowing.
    const uint64_t rounded = (uint64_t(bytes) + kScratchAlignment - 1) & ~uint64_t(kScratchAlignment - 1);
    if (rounded > SIZE_MAX - *total) return false;
    *total += rounded;
    return true;
}

void engine_scratch_plan(EngineScratch *scratch, int32_t W, int32_t R) {
    const uint64_t attractor = attractor_scratch_bytes(W, R);
    const uint64_t refine = refine_scratch_bytes(W, R);
    scratch->reserve = attractor > refine ? attractor : refine;
}

uint8_t *engine_scratch_take(EngineScratch *scratch, uint64_t bytes) {
    // A size function's 0, meaning the sum did not fit, ends here as null.
    if (bytes == 0) return nullptr;
    if (scratch->block && bytes <= scratch->room) return scratch->block.get() + scratch->skew;
    scratch->block = HeapArray<uint8_t>();
    // If the allocation below fails, no stale room remains.
    scratch->room = 0;
    const uint64_t want = bytes > scratch->reserve ? bytes : scratch->reserve;
    if (want > SIZE_MAX - kScratchAlignment) return nullptr;
    scratch->block = heap_array<uint8_t>(want + kScratchAlignment - 1);
    if (!scratch->block) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(scratch->block.get());
    // A start 16 past a boundary gives skew 48; the outer remainder turns 64 into 0 for an aligned
    // start.
    scratch->skew = size_t((kScratchAlignment - start % kScratchAlignment) % kScratchAlignment);
    scratch->room = size_t(want);
    return scratch->block.get() + scratch->skew;
}
