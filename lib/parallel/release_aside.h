// Gives large blocks back on a thread of their own while the calling thread
// goes on. Returning the pages of a block of tens of megabytes takes several
// milliseconds (more once the call has run threads on several cores, as
// every core that ran them is told of the unmapped pages), and on the
// threaded paths it would hold up every worker of the stage that follows.
//
// One block at a time is under way: handing over another first waits for
// the one before. The holder's destructor waits for the last, so nothing
// runs past the scope that owns it. When a thread cannot be started the
// block is released at once on the calling thread.
#ifndef IFSDECODE_RELEASE_ASIDE_H
#define IFSDECODE_RELEASE_ASIDE_H

#include <thread>

#include "heap.h"

struct AsideRelease {
    std::thread thread;
    AsideRelease() = default;
    AsideRelease(const AsideRelease &) = delete;
    AsideRelease &operator=(const AsideRelease &) = delete;
    ~AsideRelease() {
        if (thread.joinable()) thread.join();
    }
};

// Waits until the block under way, if any, has been released.
inline void release_aside_wait(AsideRelease *aside) {
    if (aside->thread.joinable()) aside->thread.join();
}

// Takes `block` (released and emptied in any case).
void release_aside_block(AsideRelease *aside, void *block);

template <typename T>
void release_aside(AsideRelease *aside, HeapArray<T> *block) {
    release_aside_block(aside, block->release());
}

#endif
