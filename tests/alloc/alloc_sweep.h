// Allocation-failure sweep. The test binary is linked with --wrap for malloc,
// calloc and realloc; while a sweep is armed, the n-th allocation fails.
#ifndef IFSDECODE_ALLOC_SWEEP_H
#define IFSDECODE_ALLOC_SWEEP_H

#include <cstdint>
#include <string>

// Counts the allocations of ifsdecode_process(fifPath, pngPath, modus), then
// reruns it once for every n failing the n-th allocation. Each failing run
// must return -9 (or the given successCode when the failure hit nothing that
// matters, which cannot happen for the library's own allocations) and leak
// nothing (LeakSanitizer in the sanitizer build). Returns the number of
// allocations of the unfailed run. Uses gtest assertions.
int sweep_allocations(const std::string &fifPath, const char *pngPath, uint32_t modus, int32_t successCode);

// Lower-level control for sweeping any library function: while armed, the
// failAt-th allocation (counted from arming) fails; failAt <= 0 fails none.
// disarm returns the number of allocations made while armed.
void alloc_failure_arm(long failAt);
long alloc_failure_disarm();

#endif
