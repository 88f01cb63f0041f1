// Gives large blocks back on a thread of their own while the calling thread
// goes on. Returning the pages of a block of tens of megabytes takes several
// milliseconds (more once the call has run threads on several cores, as
// every core that ran them is told of the unmapped pages), and on the
// threaded paths it would hold up every worker of the stage that follows.
//
// Blocks are either released at once (release_aside) or kept until
// release_aside_start, so that a stage can have them released while its
// workers compute rather than while they fault in fresh pages of their own
// (the two contend in the kernel). One thread at a time is under way:
// starting another first waits for the one before. The holder's destructor
// releases what is kept and waits, so nothing runs past the scope that owns
// it. When a thread cannot be started the blocks are released at once on
// the calling thread.
#ifndef IFSDECODE_RELEASE_ASIDE_H
#define IFSDECODE_RELEASE_ASIDE_H

#include <cstdint>

#include "heap.h"
#include "parallel/helper_threads.h"

constexpr uint32_t kAsideBlocks = 8;

struct AsideRelease {
    HelperThread thread{};
    bool running = false;  // `thread` is under way
    void *kept[kAsideBlocks] = {};  // waiting for release_aside_start
    uint32_t keptCount = 0;
    void *going[kAsideBlocks] = {};  // being released by `thread`
    uint32_t goingCount = 0;
    AsideRelease() = default;
    AsideRelease(const AsideRelease &) = delete;
    AsideRelease &operator=(const AsideRelease &) = delete;
    ~AsideRelease();
};

// Waits until the blocks under way, if any, have been released.
void release_aside_wait(AsideRelease *aside);

// Releases the kept blocks on a thread of their own.
void release_aside_start(AsideRelease *aside);

// Keeps `block` (the holder takes it) until release_aside_start. A null
// block is ignored; when kAsideBlocks are kept already, they are started.
void release_aside_keep_block(AsideRelease *aside, void *block);

template <typename T>
void release_aside_keep(AsideRelease *aside, HeapArray<T> *block) {
    release_aside_keep_block(aside, block->release());
}

// Releases `block` on a thread of its own at once (with any kept blocks).
template <typename T>
void release_aside(AsideRelease *aside, HeapArray<T> *block) {
    release_aside_keep(aside, block);
    release_aside_start(aside);
}

#endif
