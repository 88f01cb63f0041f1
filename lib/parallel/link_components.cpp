// Components of a link map by a union-find shared by the threads (see
// link_components.h).
//
// Every position starts as its own root; each link joins the roots of its
// two ends, the higher root being hooked under the lower one with a
// compare-and-swap, so a component's root ends as its lowest position
// whatever the order of the joins. Finding a root halves the path on the
// way (a parent only ever moves to one of its ancestors, so concurrent
// halving keeps every path intact). The parent words are plain words
// handled with atomic built-ins, each holding its parent plus one and 0 for
// a root, so that the words start as a zeroed block.
#include "parallel/link_components.h"

#include <atomic>

#include "parallel/bands.h"
#include "parallel/unit_pool.h"

namespace {

constexpr uint64_t kBandPositions = 1 << 16;

inline uint32_t load_parent(const uint32_t *parent, uint32_t x) {
    const uint32_t word = __atomic_load_n(&parent[x], __ATOMIC_RELAXED);
    return word == 0 ? x : word - 1;
}

uint32_t find_root(uint32_t *parent, uint32_t x) {
    for (;;) {
        const uint32_t p = load_parent(parent, x);
        if (p == x) return x;
        const uint32_t grand = load_parent(parent, p);
        if (grand != p) __atomic_store_n(&parent[x], grand + 1, __ATOMIC_RELAXED);
        x = grand;
    }
}

}  // namespace

void join_link_components(uint32_t *parent, uint32_t a, uint32_t b) {
    for (;;) {
        a = find_root(parent, a);
        b = find_root(parent, b);
        if (a == b) return;
        if (a < b) {
            const uint32_t t = a;
            a = b;
            b = t;
        }
        // a is the higher root: it goes under b unless it got a parent meanwhile.
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n(&parent[a], &expected, b + 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;
    }
}

namespace {

constexpr uint32_t kMostParts = 256;

struct Split {
    uint32_t *parent;
    uint8_t *part;
    uint32_t parts;
    uint64_t count;
    std::atomic<uint64_t> sizes[kMostParts];
    std::atomic<uint64_t> ends[kMostParts];
};

inline uint32_t part_of_root(uint32_t root, uint32_t parts, uint64_t count) {
    return uint32_t(uint64_t(root) * parts / count);
}

void label_band(void *context, uint64_t begin, uint64_t end) {
    Split *s = static_cast<Split *>(context);
    uint64_t sizes[kMostParts] = {};
    uint64_t ends[kMostParts] = {};
    for (uint64_t p = begin; p < end; ++p) {
        const uint32_t k = part_of_root(find_root(s->parent, uint32_t(p)), s->parts, s->count);
        s->part[p] = uint8_t(k);
        ++sizes[k];
        ends[k] = p + 1;
    }
    for (uint32_t k = 0; k < s->parts; ++k) {
        if (!sizes[k]) continue;
        s->sizes[k].fetch_add(sizes[k], std::memory_order_relaxed);
        uint64_t seen = s->ends[k].load(std::memory_order_relaxed);
        while (ends[k] > seen && !s->ends[k].compare_exchange_weak(seen, ends[k], std::memory_order_relaxed)) {}
    }
}

}  // namespace

void label_link_components(uint32_t *parent, uint64_t count, uint32_t parts, uint32_t threads, uint8_t *part,
                           uint64_t *largestPart, uint64_t *partEnd) {
    if (parts < 1) parts = 1;
    if (parts > kMostParts) parts = kMostParts;
    Split s{parent, part, parts, count, {}, {}};
    run_bands(count, threads, 1, kBandPositions, label_band, &s);
    uint64_t largest = 0;
    for (uint32_t k = 0; k < parts; ++k) {
        const uint64_t size = s.sizes[k].load(std::memory_order_relaxed);
        largest = size > largest ? size : largest;
        partEnd[k] = s.ends[k].load(std::memory_order_relaxed);
    }
    *largestPart = largest;
}
