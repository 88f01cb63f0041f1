// Peak heap accounting for the benchmarks. malloc, calloc, realloc and free
// are replaced for the whole program, so include this header in exactly one
// source file of a benchmark. Blocks are counted by their usable size while
// counting is on; the peak is relative to the moment counting started.
#ifndef IFSDECODE_BENCH_HEAP_COUNTER_H
#define IFSDECODE_BENCH_HEAP_COUNTER_H

#include <malloc.h>

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

struct HeapCounter {
    bool counting;
    long long current;
    long long peak;
};

// The benchmark programs have one thread.
inline HeapCounter gHeapCounter = {false, 0, 0};

inline void heap_counting_start() {
    gHeapCounter.current = 0;
    gHeapCounter.peak = 0;
    gHeapCounter.counting = true;
}

// Stops counting and returns the peak in bytes since the start.
inline long long heap_counting_stop() {
    gHeapCounter.counting = false;
    return gHeapCounter.peak;
}

inline void heap_counter_add(long long bytes) {
    if (!gHeapCounter.counting) return;
    gHeapCounter.current += bytes;
    if (gHeapCounter.current > gHeapCounter.peak) gHeapCounter.peak = gHeapCounter.current;
}

inline long long heap_block_size(void *p) { return p ? static_cast<long long>(malloc_usable_size(p)) : 0; }

extern "C" {
void *malloc(size_t size) {
    void *p = __libc_malloc(size);
    heap_counter_add(heap_block_size(p));
    return p;
}
void *calloc(size_t count, size_t size) {
    void *p = __libc_calloc(count, size);
    heap_counter_add(heap_block_size(p));
    return p;
}
void *realloc(void *old, size_t size) {
    // The old size must be taken before the block may be released.
    long long oldSize = heap_block_size(old);
    void *p = __libc_realloc(old, size);
    if (p || size == 0) heap_counter_add(heap_block_size(p) - oldSize);
    return p;
}
void free(void *p) {
    heap_counter_add(-heap_block_size(p));
    __libc_free(p);
}
}

#endif
