// Starting and joining the helper threads of one call.
#ifndef IFSDECODE_HELPER_THREADS_H
#define IFSDECODE_HELPER_THREADS_H

#include <pthread.h>

#include <cstdint>
#include <thread>

// A helper thread started with a stack of kHelperStackBytes. The C library
// keeps the stacks of joined threads for reuse up to a total of 40 MiB: the
// default stacks of 8 MiB leave the helpers of an 8-thread call beyond that,
// so every group of helpers mapped fresh stacks and unmapped others (dozens
// of each per call), and each such change of the address space waits for
// the release of a large block under way. Stacks of 4 MiB all stay kept, and
// a kept default stack serves one of them too. The helpers' deepest calls
// take a few tens of kilobytes.
struct HelperThread {
    pthread_t handle;
    void (*run)();  // the entry, as void (*)(Args *)
    void *args;
};

constexpr size_t kHelperStackBytes = size_t(4) << 20;

template <typename Args>
void *enter_helper(void *opaque) {
    const HelperThread *helper = static_cast<const HelperThread *>(opaque);
    reinterpret_cast<void (*)(Args *)>(helper->run)(static_cast<Args *>(helper->args));
    return nullptr;
}

// Starts one helper; false when it cannot be started.
template <typename Args>
bool start_helper(HelperThread *helper, void (*run)(Args *), Args *args) {
    helper->run = reinterpret_cast<void (*)()>(run);
    helper->args = args;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool started = pthread_attr_setstacksize(&attributes, kHelperStackBytes) == 0 &&
                   pthread_create(&helper->handle, &attributes, enter_helper<Args>, helper) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

// Starts run(&args[w]) on a thread of its own for w = 1 .. workers - 1 and
// returns how many workers there are, the calling thread (worker 0)
// included: fewer than asked when a thread cannot be started, whose share
// then falls to those that run.
template <typename Args>
uint32_t start_helper_threads(HelperThread *helpers, uint32_t workers, void (*run)(Args *), Args *args) {
    uint32_t started = 1;
    while (started < workers && start_helper(&helpers[started], run, &args[started])) ++started;
    return started;
}

inline void join_helper_threads(HelperThread *helpers, uint32_t started) {
    for (uint32_t w = 1; w < started; ++w) pthread_join(helpers[w].handle, nullptr);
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
