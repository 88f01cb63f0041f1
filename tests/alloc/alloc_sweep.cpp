#include "alloc/alloc_sweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "ifsdecode.h"

// The linker sends the program's malloc, calloc and realloc to the __wrap_
// functions below and the __real_ names to the C library's own.
extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *pointer, size_t size);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *pointer, size_t size);
}

namespace {
// Test-only counters; the library itself keeps no global state. Atomic, as
// decodes on several threads allocate from all of them.
std::atomic<bool> gArmed{false};
std::atomic<long> gCount{0};
std::atomic<long> gFailAt{-1};

bool should_fail() {
    if (!gArmed) return false;
    return ++gCount == gFailAt;
}
}  // namespace

extern "C" {
void *__wrap_malloc(size_t size) { return should_fail() ? nullptr : __real_malloc(size); }
void *__wrap_calloc(size_t count, size_t size) { return should_fail() ? nullptr : __real_calloc(count, size); }
void *__wrap_realloc(void *pointer, size_t size) { return should_fail() ? nullptr : __real_realloc(pointer, size); }
}

void alloc_failure_arm(long failAt) {
    gCount = 0;
    gFailAt = failAt;
    gArmed = true;
}

long alloc_failure_disarm() {
    gArmed = false;
    return gCount;
}

int sweep_allocations(const std::string &fifPath, const char *pngPath, uint32_t modus, int32_t successCode) {
    gCount = 0;
    gFailAt = -1;
    gArmed = true;
    ifsdecode_result *result = ifsdecode_process(fifPath.c_str(), pngPath, modus);
    gArmed = false;
    long total = gCount;
    EXPECT_NE(result, nullptr);
    if (result) {
        EXPECT_EQ(result->code, successCode) << fifPath << " modus " << modus;
    }
    free(result);
    for (long n = 1; n <= total; ++n) {
        gCount = 0;
        gFailAt = n;
        gArmed = true;
        result = ifsdecode_process(fifPath.c_str(), pngPath, modus);
        gArmed = false;
        if (!result) continue;  // the fixed record itself failed: null is the documented answer
        EXPECT_TRUE(result->code == -9) << fifPath << " modus " << modus << ": allocation " << n << " of " << total
                                        << " failed, code " << result->code;
        free(result);
    }
    return static_cast<int>(total);
}
