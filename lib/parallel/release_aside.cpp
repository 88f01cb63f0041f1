// Blocks released on a thread of their own (see release_aside.h).
#include "parallel/release_aside.h"

#include <cstdlib>
#include <new>
#include <system_error>

namespace {

void release_block(void *block) { std::free(block); }

}  // namespace

void release_aside_block(AsideRelease *aside, void *block) {
    if (!block) return;
    release_aside_wait(aside);
    try {
        aside->thread = std::thread(release_block, block);
    } catch (const std::system_error &) {
        std::free(block);
    } catch (const std::bad_alloc &) {
        std::free(block);
    }
}
