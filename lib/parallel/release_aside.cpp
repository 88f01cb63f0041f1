// Blocks released on a thread of their own (see release_aside.h).
#include "parallel/release_aside.h"

#include <cstdlib>

namespace {

// Touches only going and goingCount, so the owner can keep filling kept meanwhile.
void release_blocks(AsideRelease *aside) {
    for (uint32_t i = 0; i < aside->goingCount; ++i) std::free(aside->going[i]);
    aside->goingCount = 0;
}

}  // namespace

void release_aside_wait(AsideRelease *aside) {
    if (!aside->running) return;
    pthread_join(aside->thread.handle, nullptr);
    aside->running = false;
}

void release_aside_start(AsideRelease *aside) {
    if (aside->keptCount == 0) return;
    // Joining comes before the copy, as the earlier thread may still be reading going and zeroes
    // goingCount at its end.
    release_aside_wait(aside);
    for (uint32_t i = 0; i < aside->keptCount; ++i) aside->going[i] = aside->kept[i];
    aside->goingCount = aside->keptCount;
    aside->keptCount = 0;
    aside->running = start_helper(&aside->thread, release_blocks, aside);
    if (!aside->running) release_blocks(aside);
}

void release_aside_keep_block(AsideRelease *aside, void *block) {
    if (!block) return;
    // A ninth block first sends the eight kept ones off, which resets keptCount to 0, so it lands
    // in kept[0].
    if (aside->keptCount == kAsideBlocks) release_aside_start(aside);
    aside->kept[aside->keptCount++] = block;
}

AsideRelease::~AsideRelease() {
    // The thread reads this object's own arrays, so it must end before they do.
    release_aside_wait(this);
    for (uint32_t i = 0; i < keptCount; ++i) std::free(kept[i]);
}
