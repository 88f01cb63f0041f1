// Huge-page advice for large heap blocks.
//
// A fresh block is backed page by page as it is first written, and each 4 KiB
// page costs a fault; the pictures, planes and compressor tables of a large
// conversion are tens of thousands of pages, and as many page-table entries
// to undo when they are freed. Asking for huge pages over the 2 MiB pages
// that lie wholly inside a block cuts both by 512 there. Only blocks of two
// huge pages or more are advised: a smaller block may hold no whole huge page,
// and the advice would only split the heap's mapping. Where the system has no
// huge pages, or they are switched off, the advice does nothing.
#include "heap.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

void advise_large_block(void *block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
    if (!block || bytes < 2 * kHugePage) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
    if (end > start) static_cast<void>(madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE));
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}
