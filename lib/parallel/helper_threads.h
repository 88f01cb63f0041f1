// Starting and joining the helper threads of one call.
#ifndef IFSDECODE_HELPER_THREADS_H
#define IFSDECODE_HELPER_THREADS_H

#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

// Starts run(&args[w]) on a thread of its own for w = 1 .. workers - 1 and
// returns how many workers there are, the calling thread (worker 0)
// included: fewer than asked when a thread cannot be started, whose share
// then falls to those that run.
template <typename Args>
uint32_t start_helper_threads(std::thread *helpers, uint32_t workers, void (*run)(Args *), Args *args) {
    uint32_t started = 1;
    for (; started < workers; ++started) {
        try {
            helpers[started] = std::thread(run, &args[started]);
        } catch (const std::system_error &) {
            break;
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    return started;
}

inline void join_helper_threads(std::thread *helpers, uint32_t started) {
    for (uint32_t w = 1; w < started; ++w) helpers[w].join();
}

// Busy waiting that gives the processor away once it has lasted a while.
inline void back_off(uint32_t *spins) {
    if (++*spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

#endif
