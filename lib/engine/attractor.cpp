// Attractor iteration at half resolution.
//
// Input: the record array (W/4 per row, R/4 rows), plane width W and rows R,
// an optional template picture (for records with fromTemplate set) and stats.
// Output: rows 0 .. 4*(R/4)-1, columns 0 .. 4*(W/4)-1 of the plane, rendered
// from the converged half-resolution plane; stats->largestSweeps raised to
// the sweep count. Returns 1, or 0 when the working arrays cannot be
// allocated (the plane is then untouched). Domain and template accesses are
// clamped, so no record can make it read outside its buffers.
//
// Phases: (1) set-up of the single-sample successor map, (2) its exact fixed
// point by following dependency chains, (3) in-place 2 x 2 averaging sweeps
// with block freezing, at most 1000, (4) rendering at full resolution.
#include <algorithm>
#include <cstring>

#include "engine/domain_pipeline.h"
#include "engine/engine_scratch.h"
#include "engine/reconstruct.h"
#include "heap.h"
#include "integer.h"
#include "parallel/bands.h"
#include "parallel/link_components.h"
#include "parallel/release_aside.h"
#include "parallel/pass_pipeline.h"
#include "parallel/unit_pool.h"

#if IFSDECODE_HAVE_X86_PATHS
#include <immintrin.h>
#endif

namespace {

constexpr int kChainLimit = 513;
constexpr int kChainStackRoom = 600;
constexpr int kCycleLength = 32;
constexpr int kSweepLimit = 1000;

// The link word of a half-plane pixel during set-up and the fixed point:
// an open pixel holds its successor (>= 0); a pixel on the chain being
// followed holds kOnChain - its place on the chain stack; a resolved pixel
// holds kResolved + its value, so one load tells the state and, once
// resolved, the value. Every chain pixel is resolved before the next chain
// starts, so no mark outlives its chain.
constexpr int32_t kOnChain = -1;
constexpr int32_t kResolved = INT32_MIN;
constexpr int32_t kResolvedEnd = kResolved + 256;

// The fixed point fetches the link of a start's successor this many starts
// ahead, and that of the successor's successor half as far ahead: far
// enough for the loads to arrive before the chain gets there.
constexpr size_t kStartLookahead = 32;

// The transfer function: t = offset + 8 v; 0 below 2048, else
// ((t - 2048) * contrast + 32) / 64 limited to 255.
inline int transfer(int offset, int contrast, int v) {
    const int t = offset + 8 * v;
    if (t < 2048) return 0;
    const int value = ((t - 2048) * contrast + 32) >> 6;
    return value > 255 ? 255 : value;
}

inline int transfer(const TransformRecord &record, int v) { return transfer(record.offset, record.contrast, v); }

// A record's transfer parameters, four bytes per block, for the fixed
// point's scattered look-ups (a fifth of the record array's size).
struct BlockTransfer {
    int16_t offset;
    uint8_t contrast;
    uint8_t unused;
};

// Template sample at (column, row) clamped to the picture, plus the record's
// offset, limited to 0..255. A missing or empty template reads as zeros.
inline int template_sample(const TemplateImage *image, const TransformRecord &record, int64_t column, int64_t row) {
    int value = 0;
    if (image && image->pixels && image->width > 0 && image->height > 0) {
        int64_t x = clamp_index(column, int64_t(image->width));
        int64_t y = clamp_index(row, int64_t(image->height));
        value = image->pixels[size_t(y) * size_t(image->width) + size_t(x)];
    }
    return clamp_byte(value + record.templateOffset);
}

// Byte k of the 4 x 4 domain block (rows 4 bytes apart) that output pixel k
// reads under each symmetry.
struct DomainShuffles {
    alignas(16) int8_t index[8][16];
};

// The sizes, the working arrays and the symmetry offset tables of one
// call, shared by the phases.
struct Attractor {
    const TransformRecord *records;
    const TemplateImage *templateImage;
    int64_t halfWidth;
    int64_t halfRows;
    int64_t blockColumns;
    int64_t blockRows;
    size_t pixelCount;
    HeapArray<uint8_t> half;
    HeapArray<int32_t> link;
    HeapArray<BlockTransfer> transfers;
    HeapArray<int32_t> chain;
    HeapArray<uint8_t> frozen;
    // On threads, where the fixed point is walked by components: the
    // union-find's parent words (see link_components.h), joined while the
    // links are set up.
    HeapArray<uint32_t> parent;
    // Source position of each of a block's 16 full-resolution pixels per
    // symmetry, as a column and row offset from the domain corner and as an
    // offset in the half plane.
    int pixelColumn[8][16];
    int pixelRow[8][16];
    int64_t pixelOffset[8][16];
    DomainShuffles shuffles;
    // Most domains lie far from their blocks (see domains_lie_far).
    bool domainsFar;
};

// The working arrays' bytes carved from one block, in the order they are carved.
uint64_t work_bytes(uint64_t n, uint64_t blocks) {
    uint64_t total = 0;
    const bool fits = scratch_add(&total, n, sizeof(uint8_t)) && scratch_add(&total, n, sizeof(int32_t)) &&
                      scratch_add(&total, blocks, sizeof(BlockTransfer)) &&
                      scratch_add(&total, kChainStackRoom, sizeof(int32_t)) && scratch_add(&total, blocks, 1);
    return fits ? total : 0;
}

// Holds the working arrays carved from an EngineScratch in the Attractor's
// owners for the length of one call, and hands them back to the scratch
// (released from the owners, never freed) on every way out.
struct BorrowedWork {
    Attractor *attractor = nullptr;
    BorrowedWork() = default;
    BorrowedWork(const BorrowedWork &) = delete;
    BorrowedWork &operator=(const BorrowedWork &) = delete;
    ~BorrowedWork() {
        if (!attractor) return;
        static_cast<void>(attractor->half.release());
        static_cast<void>(attractor->link.release());
        static_cast<void>(attractor->transfers.release());
        static_cast<void>(attractor->chain.release());
        static_cast<void>(attractor->frozen.release());
    }
};

bool carve_work(Attractor *a, EngineScratch *scratch, BorrowedWork *borrowed) {
    const size_t n = a->pixelCount;
    const uint64_t blocks = uint64_t(a->blockColumns * a->blockRows);
    uint8_t *block = engine_scratch_take(scratch, work_bytes(n, blocks));
    if (!block) return false;
    ScratchCarver carver{block};
    borrowed->attractor = a;
    a->half.reset(scratch_carve<uint8_t>(&carver, n));
    a->link.reset(scratch_carve<int32_t>(&carver, n));
    a->transfers.reset(scratch_carve<BlockTransfer>(&carver, blocks));
    a->chain.reset(scratch_carve<int32_t>(&carver, kChainStackRoom));
    a->frozen.reset(scratch_carve<uint8_t>(&carver, blocks));
    memset(a->frozen.get(), 0, size_t(blocks));
    return true;
}

bool allocate_work(Attractor *a) {
    const size_t n = a->pixelCount;
    const uint64_t blocks = uint64_t(a->blockColumns * a->blockRows);
    a->half = heap_array<uint8_t>(n);
    a->link = heap_array<int32_t>(n);
    a->transfers = heap_array<BlockTransfer>(blocks);
    a->chain = heap_array<int32_t>(kChainStackRoom);
    a->frozen = heap_array_zeroed<uint8_t>(blocks);
    return a->half && a->link && a->transfers && a->chain && a->frozen;
}

void fill_symmetry_tables(Attractor *a) {
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 16; ++k) {
            int c = 0, r = 0;
            map_symmetry(s, 4, k % 4, k / 4, &c, &r);
            a->pixelColumn[s][k] = c;
            a->pixelRow[s][k] = r;
            a->pixelOffset[s][k] = r * a->halfWidth + c;
            a->shuffles.index[s][k] = int8_t(4 * r + c);
        }
}

// The successor of a non-template block pixel (dx, dy): the top-left pixel
// of the matching 2 x 2 cell of the domain, clamped.
inline int32_t domain_successor(const Attractor *a, const TransformRecord &record, int dx, int dy) {
    const int s = record.symmetry & 7;
    const int k = 8 * dy + 2 * dx;
    const int64_t x = clamp_index(int64_t(record.domainX / 2) + a->pixelColumn[s][k], a->halfWidth);
    const int64_t y = clamp_index(int64_t(record.domainY / 2) + a->pixelRow[s][k], a->halfRows);
    return int32_t(y * a->halfWidth + x);
}

// Phase 1: links (successors, or resolved values for template pixels) and
// the blocks' transfer parameters. Half-plane pixels outside every block
// (an odd half width or height) are resolved zeros; they never change.
void set_up_uncovered_links(Attractor *a) {
    const int64_t halfWidth = a->halfWidth;
    int32_t *link = a->link.get();
    for (int64_t y = 0; y < 2 * a->blockRows; ++y)
        for (int64_t x = 2 * a->blockColumns; x < halfWidth; ++x) link[y * halfWidth + x] = kResolved;
    for (size_t p = size_t(2 * a->blockRows * halfWidth); p < a->pixelCount; ++p) link[p] = kResolved;
}

// The blocks of block rows firstRow .. endRow - 1 (they write only their own
// pixels and transfer entries, so bands of rows may run at the same time).
// With kJoin, each pixel is also joined with its successor in the
// union-find.
template <bool kJoin>
void set_up_block_links(Attractor *a, int64_t firstRow, int64_t endRow) {
    const int64_t halfWidth = a->halfWidth;
    const int64_t blockColumns = a->blockColumns;
    int32_t *link = a->link.get();
    uint32_t *parent = a->parent.get();
    for (int64_t br = firstRow; br < endRow; ++br) {
        for (int64_t bc = 0; bc < blockColumns; ++bc) {
            const TransformRecord &record = a->records[br * blockColumns + bc];
            a->transfers[size_t(br * blockColumns + bc)] = BlockTransfer{record.offset, record.contrast, 0};
            const int s = record.symmetry & 7;
            int32_t *pixel = link + (2 * br) * halfWidth + 2 * bc;
            const int64_t domainX = record.domainX / 2, domainY = record.domainY / 2;
            if (!record.fromTemplate && domainX >= 0 && domainX + 4 <= halfWidth && domainY >= 0 &&
                domainY + 4 <= a->halfRows) {
                // No successor needs clamping.
                const int64_t corner = domainY * halfWidth + domainX;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        pixel[dy * halfWidth + dx] = int32_t(corner + a->pixelOffset[s][8 * dy + 2 * dx]);
                        if (kJoin)
                            join_link_components(parent, uint32_t(pixel - link + dy * halfWidth + dx),
                                                 uint32_t(pixel[dy * halfWidth + dx]));
                    }
                continue;
            }
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    if (record.fromTemplate) {
                        int sum = 0;
                        for (int j = 0; j < 2; ++j) {
                            for (int i = 0; i < 2; ++i) {
                                const int k = 4 * (2 * dy + j) + 2 * dx + i;
                                sum += template_sample(a->templateImage, record,
                                                       int64_t(record.domainX) + a->pixelColumn[s][k],
                                                       int64_t(record.domainY) + a->pixelRow[s][k]);
                            }
                        }
                        pixel[dy * halfWidth + dx] = kResolved + ((sum + 2) >> 2);
                    } else {
                        pixel[dy * halfWidth + dx] = domain_successor(a, record, dx, dy);
                        if (kJoin)
                            join_link_components(parent, uint32_t(pixel - link + dy * halfWidth + dx),
                                                 uint32_t(pixel[dy * halfWidth + dx]));
                    }
                }
            }
        }
    }
}

// Whether the domains lie so far from their blocks that the fixed point's
// chains and the sweeps' domain reads leave the cache at nearly every step:
// more than half of a sample of every 16th block take their domain over
// 256 KiB of links away (rows apart). Fetching ahead pays only then; when
// domains are near their blocks, as in photographs, the data stays in cache
// and the extra loads only cost.
bool domains_lie_far(const Attractor *a) {
    const int64_t blocks = a->blockColumns * a->blockRows;
    const int64_t farRows = (int64_t(256) * 1024 / 4) / a->halfWidth;
    int64_t sampled = 0, far = 0;
    for (int64_t b = 0; b < blocks; b += 16) {
        const int64_t rowsApart = int64_t(a->records[b].domainY / 2) - 2 * (b / a->blockColumns);
        far += rowsApart > farRows || rowsApart < -farRows;
        ++sampled;
    }
    return 2 * far > sampled;
}

// Phase 2: follow every unresolved pixel's chain to a resolved pixel or a
// cycle (or the chain limit), then resolve the chain backwards, starts in
// index order. With kOnePart, only the starts whose part (see
// split_link_components) is `which`: a chain only ever follows links, so it
// meets only pixels of its start's component, and the pixels of one
// component see the same walk whether or not other components' starts are
// taken between theirs.
template <bool kOnePart>
void walk_chains(Attractor *a, int32_t *chain, const uint8_t *part, uint8_t which, size_t first, size_t end) {
    int32_t *link = a->link.get();
    const BlockTransfer *transfers = a->transfers.get();
    const TransformRecord *records = a->records;
    // A pixel's block follows from its position; the row comes from a
    // multiplication by the reciprocal of the width, corrected to the exact
    // quotient (the product is off by at most one), which spares both a
    // scattered load of a per-pixel owner and an integer division.
    const uint32_t hw = uint32_t(a->halfWidth);
    const double reciprocal = 1.0 / double(hw);
    const uint32_t coveredColumns = uint32_t(2 * a->blockColumns);
    const uint32_t coveredRows = uint32_t(2 * a->blockRows);
    const size_t blockColumns = size_t(a->blockColumns);
    const size_t noBlock = SIZE_MAX;
    auto block_of = [&](int32_t pixel, int *dx, int *dy) {
        const uint32_t position = uint32_t(pixel);
        uint32_t y = uint32_t(double(position) * reciprocal);
        if (uint64_t(y) * hw > position)
            --y;
        else if (uint64_t(y + 1) * hw <= position)
            ++y;
        const uint32_t x = position - y * hw;
        *dx = int(x & 1);
        *dy = int(y & 1);
        if (x >= coveredColumns || y >= coveredRows) return noBlock;
        return size_t(y >> 1) * blockColumns + (x >> 1);
    };
    // A pixel of no block keeps its zero: contrast 0 gives 0 whatever the
    // value.
    auto transfer_of = [&](int32_t pixel) {
        int dx = 0, dy = 0;
        const size_t b = block_of(pixel, &dx, &dy);
        return b == noBlock ? BlockTransfer{0, 0, 0} : transfers[b];
    };
    auto apply = [&](int32_t pixel, int v) {
        const BlockTransfer t = transfer_of(pixel);
        return transfer(t.offset, t.contrast, v);
    };
    // The successor whatever the pixel's state (the link of a resolved or
    // chain pixel no longer holds it); a pixel of no block or of a template
    // block is its own.
    auto successor_of = [&](int32_t pixel) {
        int dx = 0, dy = 0;
        const size_t b = block_of(pixel, &dx, &dy);
        if (b == noBlock || records[b].fromTemplate) return pixel;
        return domain_successor(a, records[b], dx, dy);
    };
    const size_t n = a->pixelCount;
    // Looking ahead reads other starts' links, which other parts may be
    // writing: only the walk over every start does it.
    const bool fetchAhead = !kOnePart && a->domainsFar;
    for (size_t start = first; start < end; ++start) {
        if (kOnePart && part[start] != which) continue;
        if (fetchAhead && start + 2 * kStartLookahead < n) {
            const int32_t ahead = link[start + 2 * kStartLookahead];
            if (ahead >= 0) __builtin_prefetch(link + ahead);
        }
        if (fetchAhead && start + kStartLookahead < n) {
            const int32_t ahead = link[start + kStartLookahead];
            if (ahead >= 0) {
                const int32_t second = link[ahead];
                if (second >= 0) __builtin_prefetch(link + second);
            }
        }
        int32_t q = link[start];
        if (q < 0) continue;
        // Most chains are the start alone, its successor resolved already
        // (photos average about 1.5 pixels a chain): resolved at once, as
        // the walk below would, without marking it on the chain stack.
        const int32_t successorWord = link[size_t(q)];
        if (successorWord < kResolvedEnd) {
            link[start] = kResolved + apply(int32_t(start), successorWord - kResolved);
            continue;
        }
        int depth = 0;
        chain[depth] = int32_t(start);
        link[start] = kOnChain - depth++;
        int v = 0;
        for (;;) {
            const int32_t next = link[size_t(q)];
            if (next < kResolvedEnd) {
                v = next - kResolved;
                break;
            }
            if (next < 0 || depth >= kChainLimit) {
                // The 32 pixels from q along the successors.
                int32_t members[kCycleLength];
                members[0] = q;
                if (next < 0) {
                    // q is on the chain, at place kOnChain - next: the
                    // pixels from there to the top of the stack follow one
                    // another, and the top one is followed by q.
                    const int place = kOnChain - next;
                    for (int i = 1, at = place + 1; i < kCycleLength; ++i, ++at) {
                        if (at == depth) at = place;
                        members[i] = chain[at];
                    }
                } else {
                    // The chain was cut. A pixel on the chain is followed by
                    // the next one on the stack, the top one by q; an open
                    // pixel's link is its successor; only a resolved pixel's
                    // successor is worked out again.
                    for (int i = 1; i < kCycleLength; ++i) {
                        const int32_t m = members[i - 1];
                        const int32_t word = link[size_t(m)];
                        if (word >= 0)
                            members[i] = word;
                        else if (word >= kResolvedEnd)
                            members[i] = kOnChain - word + 1 < depth ? chain[kOnChain - word + 1] : q;
                        else
                            members[i] = successor_of(m);
                    }
                }
                // Once the list comes back to q it repeats itself (the
                // successors are a function): each transfer of a cycle
                // shorter than 32 is looked up once.
                int period = 1;
                while (period < kCycleLength && members[period] != q) ++period;
                BlockTransfer memberTransfers[kCycleLength];
                for (int i = 0; i < period; ++i) memberTransfers[i] = transfer_of(members[i]);
                // The transfers of members 31 down to 0 (member i's is that
                // of i mod period) from 128. Once a value equals the one a
                // period before it, the values repeat with the period from
                // there on (the same transfers follow), so the last one is
                // that of the first multiple of the period at or after it.
                int seen[kCycleLength + 1];
                seen[kCycleLength] = v = 128;
                for (int i = kCycleLength - 1, phase = i % period; i >= 0;
                     --i, phase = phase ? phase - 1 : period - 1) {
                    v = transfer(memberTransfers[phase].offset, memberTransfers[phase].contrast, v);
                    seen[i] = v;
                    if (i + period <= kCycleLength && seen[i + period] == v) {
                        v = seen[(i + period - 1) / period * period];
                        break;
                    }
                }
                break;
            }
            chain[depth] = q;
            link[size_t(q)] = kOnChain - depth++;
            q = next;
        }
        while (depth > 0) {
            const int32_t pixel = chain[--depth];
            v = apply(pixel, v);
            link[size_t(pixel)] = kResolved + v;
        }
    }
}

// The values of the resolved links into the half plane, pixels begin .. end - 1.
void take_values(Attractor *a, uint64_t begin, uint64_t end) {
    const int32_t *link = a->link.get();
    uint8_t *half = a->half.get();
    for (uint64_t p = begin; p < end; ++p) half[p] = uint8_t(link[p] - kResolved);
}

// The fixed point on several threads: the components of the links are
// split into parts by where they start (a few parts per thread), and each
// part's starts are walked in index order on one thread, so every pixel
// gets the value of the ordered walk. The half plane holds each pixel's part
// until the values replace it.
struct PartWalks {
    Attractor *attractor;
    uint32_t parts;
    const uint64_t *partEnd;
    int32_t *chains;  // kChainStackRoom per worker
};

int walk_part(void *context, uint32_t worker, uint64_t part) {
    PartWalks *w = static_cast<PartWalks *>(context);
    const size_t first = size_t(w->attractor->pixelCount * part / w->parts);
    walk_chains<true>(w->attractor, w->chains + uint64_t(worker) * kChainStackRoom, w->attractor->half.get(),
                      uint8_t(part), first, size_t(w->partEnd[part]));
    return 0;
}

void take_values_band(void *context, uint64_t begin, uint64_t end) {
    take_values(static_cast<Attractor *>(context), begin, end);
}

// Parts of the components per worker: handed out in order as workers come
// free, they even out parts that take longer than others.
constexpr uint64_t kPartsPerWorker = 4;
// Pixels of the half plane per band when the values are taken on threads.
constexpr uint64_t kValueBand = 1 << 16;

// Bytes per band at least when a block is cleared on threads.
constexpr uint64_t kLeastClearBytes = uint64_t(1) << 20;

void clear_bytes_band(void *context, uint64_t begin, uint64_t end) {
    std::memset(static_cast<uint8_t *>(context) + begin, 0, size_t(end - begin));
}

// Whether the fixed point is tried by components on threads. Domains far
// from their blocks join nearly every pixel into one component (a random
// map's largest holds about three quarters), so the split is not tried
// there.
bool walks_by_components(const Attractor *a, uint32_t threads) {
    return unit_worker_count(threads, a->pixelCount) > 1 && !a->domainsFar;
}

// Returns false when working memory cannot be obtained. With the parent
// words joined, the walks run by components; the parent words are then kept
// aside, to be released with the links while the sweeps leave threads idle.
bool resolve_fixed_point(Attractor *a, uint32_t threads, AsideRelease *aside) {
    const uint32_t workers = unit_worker_count(threads, a->pixelCount);
    if (a->parent) {
        const uint32_t parts =
            uint32_t(std::min<uint64_t>(kPartsPerWorker * workers, std::min<uint64_t>(256, a->pixelCount)));
        HeapArray<int32_t> chains = heap_array<int32_t>(uint64_t(workers) * kChainStackRoom);
        HeapArray<uint64_t> partEnd = heap_array<uint64_t>(parts);
        if (!chains || !partEnd) return false;
        uint64_t largest = 0;
        label_link_components(a->parent.get(), a->pixelCount, parts, threads, a->half.get(), &largest,
                              partEnd.get());
        release_aside_keep(aside, &a->parent);
        // One part holding most pixels would leave the others nothing to do.
        if (2 * largest <= a->pixelCount) {
            PartWalks walks{a, parts, partEnd.get(), chains.get()};
            uint64_t failedUnit = 0;
            run_units(parts, threads, walk_part, &walks, &failedUnit);
            run_bands(a->pixelCount, threads, 1, kValueBand, take_values_band, a);
            return true;
        }
    }
    walk_chains<false>(a, a->chain.get(), nullptr, 0, 0, a->pixelCount);
    take_values(a, 0, a->pixelCount);
    return true;
}

#if IFSDECODE_HAVE_X86_PATHS
// The transfer of eight values (0..255 in 16-bit lanes), giving eight
// 16-bit results in 0..255. t - 2048 is formed with saturation: a value
// below -32768 stays negative (result 0), one above 32767 gives at least
// 32767 * contrast / 64 >= 255 for any non-zero contrast (result 255) and 0
// for contrast 0, as exact arithmetic does. The products are then taken in
// 32 bits, and the packs limit to 0..255.
inline __m128i transfer8_sse2(const TransformRecord &record, __m128i v) {
    const __m128i zero = _mm_setzero_si128();
    const int lowered = int(record.offset) - 2048;
    const __m128i base = _mm_set1_epi16(int16_t(lowered < -32768 ? -32768 : lowered));
    const __m128i contrast = _mm_set1_epi16(int16_t(record.contrast));
    const __m128i round = _mm_set1_epi32(32);
    const __m128i u = _mm_max_epi16(_mm_adds_epi16(base, _mm_slli_epi16(v, 3)), zero);
    const __m128i low = _mm_mullo_epi16(u, contrast);
    const __m128i high = _mm_mulhi_epi16(u, contrast);
    const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high), round), 6);
    const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(low, high), round), 6);
    return _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(p0, p1), _mm_set1_epi16(255)), zero);
}

// The transfer of 16 half-plane values (one byte each).
inline __m128i transfer16_sse2(const TransformRecord &record, __m128i values) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(transfer8_sse2(record, _mm_unpacklo_epi8(values, zero)),
                            transfer8_sse2(record, _mm_unpackhi_epi8(values, zero)));
}

// A sweep of a block whose domain lies apart from it: the four 2 x 2 cell
// sums of the 4 x 4 domain (rows halfWidth apart), averaged and
// transferred; byte 2 cy + cx of the result is cell (cx, cy).
inline uint32_t sweep_cells_sse2(const TransformRecord &record, const uint8_t *source, int64_t halfWidth) {
    int32_t rows[4];
    for (int r = 0; r < 4; ++r) std::memcpy(&rows[r], source + r * halfWidth, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i even = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(rows[0]), _mm_cvtsi32_si128(rows[2])), zero);
    const __m128i odd = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(rows[1]), _mm_cvtsi32_si128(rows[3])), zero);
    const __m128i sums = _mm_madd_epi16(_mm_add_epi16(even, odd), _mm_set1_epi16(1));
    const __m128i averages = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(2)), 2);
    const __m128i values = transfer8_sse2(record, _mm_packs_epi32(averages, averages));
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(values, values)));
}
#endif

// Bytes 0 + 1 and 2 + 3 of a row of four, in the low and high 16 bits.
inline uint32_t pair_sums(const uint8_t *row) {
    return uint32_t(row[0]) + row[1] + ((uint32_t(row[2]) + row[3]) << 16);
}

// The same without vectors: four rows of four bytes, the 2 x 2 sums formed
// two at a time in 16-bit halves.
inline uint32_t sweep_cells(const TransformRecord &record, const uint8_t *source, int64_t halfWidth) {
    const uint32_t top = pair_sums(source) + pair_sums(source + halfWidth);
    const uint32_t bottom = pair_sums(source + 2 * halfWidth) + pair_sums(source + 3 * halfWidth);
    const uint32_t sums[4] = {top & 0xffffu, top >> 16, bottom & 0xffffu, bottom >> 16};
    uint32_t values = 0;
    for (int cell = 0; cell < 4; ++cell) values |= uint32_t(transfer(record, int((sums[cell] + 2) >> 2))) << (8 * cell);
    return values;
}

// Source cell of each of a block's four pixels per symmetry, as a column
// and row offset from the domain corner and as an offset in the half plane
// (for domains that need no clamping).
constexpr int kCellX[4] = {0, 1, 0, 1};
constexpr int kCellY[4] = {0, 0, 1, 1};

struct SweepTables {
    int cellColumn[8][4], cellRow[8][4], cellIndex[8][4];
    int64_t cellOffset[8][4];
};

void fill_sweep_tables(const Attractor *a, SweepTables *t) {
    for (int s = 0; s < 8; ++s)
        for (int cell = 0; cell < 4; ++cell) {
            int cx = 0, cy = 0;
            map_symmetry(s, 2, kCellX[cell], kCellY[cell], &cx, &cy);
            t->cellIndex[s][cell] = 2 * cy + cx;
            t->cellColumn[s][cell] = 2 * cx;
            t->cellRow[s][cell] = 2 * cy;
            t->cellOffset[s][cell] = 2 * cy * a->halfWidth + 2 * cx;
        }
}

// Phase 3, one sweep of block row br, in place, freezing settled blocks.
// Returns true when a block of the row changed.
inline bool sweep_block_row(Attractor *a, const SweepTables &t, CpuPath path, int64_t br) {
    const int64_t halfWidth = a->halfWidth;
    const int64_t halfRows = a->halfRows;
    const auto &cellColumn = t.cellColumn;
    const auto &cellRow = t.cellRow;
    const auto &cellIndex = t.cellIndex;
    const auto &cellOffset = t.cellOffset;
    uint8_t *half = a->half.get();
    uint8_t *frozen = a->frozen.get();
    const TransformRecord *records = a->records;
    bool rowChanged = false;
    for (int64_t bc = 0; bc < a->blockColumns; ++bc) {
        const size_t b = size_t(br * a->blockColumns + bc);
        if (frozen[b]) continue;
        const TransformRecord &record = records[b];
        if (record.fromTemplate) {
            frozen[b] = 1;
            continue;
        }
        const int s = record.symmetry & 7;
        const int64_t domainX = record.domainX / 2;
        const int64_t domainY = record.domainY / 2;
        const bool inside = domainX >= 0 && domainX + 4 <= halfWidth && domainY >= 0 && domainY + 4 <= halfRows;
        uint8_t *range = half + 2 * br * halfWidth + 2 * bc;
        bool blockChanged = false;
        auto settle_value = [&](int cell, int value) {
            uint8_t *target = range + kCellY[cell] * halfWidth + kCellX[cell];
            const unsigned difference = unsigned(value - *target) & 255u;
            if (difference > 4 && difference < 252) blockChanged = true;
            *target = uint8_t(value);
        };
        auto settle = [&](int cell, int sum) { settle_value(cell, transfer(record, (sum + 2) >> 2)); };
        if (a->domainsFar && inside &&
            (domainX + 4 <= 2 * bc || domainX >= 2 * bc + 2 || domainY + 4 <= 2 * br || domainY >= 2 * br + 2)) {
            // The domain lies apart from the block: its 4 x 4 pixels
            // are read before any of the block's are written, so
            // four rows that are likely out of cache are fetched at
            // once. (Domains near their blocks are in cache, and
            // there the pixel by pixel reading below is quicker.)
            const uint8_t *source = half + domainY * halfWidth + domainX;
#if IFSDECODE_HAVE_X86_PATHS
            const uint32_t values = path != CpuPath::portable ? sweep_cells_sse2(record, source, halfWidth)
                                                              : sweep_cells(record, source, halfWidth);
#else
            (void)path;
            const uint32_t values = sweep_cells(record, source, halfWidth);
#endif
            for (int cell = 0; cell < 4; ++cell) settle_value(cell, int((values >> (8 * cellIndex[s][cell])) & 255u));
        } else {
            // Each pixel is written before the next is computed: the
            // domain covers the block itself (or is clamped).
            if (inside) {
                const uint8_t *domain = half + domainY * halfWidth + domainX;
#pragma GCC unroll 4
                for (int cell = 0; cell < 4; ++cell) {
                    const uint8_t *source = domain + cellOffset[s][cell];
                    settle(cell, source[0] + source[1] + source[halfWidth] + source[halfWidth + 1]);
                }
            } else {
                for (int cell = 0; cell < 4; ++cell) {
                    const int64_t x0 = clamp_index(domainX + cellColumn[s][cell], halfWidth);
                    const int64_t x1 = clamp_index(domainX + cellColumn[s][cell] + 1, halfWidth);
                    const int64_t y0 = clamp_index(domainY + cellRow[s][cell], halfRows);
                    const int64_t y1 = clamp_index(domainY + cellRow[s][cell] + 1, halfRows);
                    const uint8_t *row0 = half + y0 * halfWidth;
                    const uint8_t *row1 = half + y1 * halfWidth;
                    settle(cell, row0[x0] + row0[x1] + row1[x0] + row1[x1]);
                }
            }
        }
        if (blockChanged)
            rowChanged = true;
        else
            frozen[b] = 1;
    }
    return rowChanged;
}

// The sweeps on several threads (see pass_pipeline.h), rows of blocks as the
// rows. Returns the number of sweeps run, 0 when working memory cannot be
// obtained, or -1 when the domains reach too far for sweeps to overlap
// (nothing has run).
struct SweepRows {
    Attractor *attractor;
    const SweepTables *tables;
    CpuPath path;
};

bool sweep_pipeline_row(void *context, uint32_t, uint64_t row) {
    const SweepRows *r = static_cast<const SweepRows *>(context);
    return sweep_block_row(r->attractor, *r->tables, r->path, int64_t(row));
}

// The sweeps as a pass pipeline: a block reads the half-plane rows
// domainY / 2 .. + 3 of its domain, and a row of blocks covers two of them.
int sweep_in_pipeline(Attractor *a, const SweepTables &t, CpuPath path, uint32_t threads) {
    const DomainRows rows{a->records, a->blockColumns, a->blockRows, 2, 3, a->halfRows, 2};
    SweepRows sweepRows{a, &t, path};
    return run_domain_pipeline(rows, threads, kSweepLimit, sweep_pipeline_row, &sweepRows);
}

// Phase 3: sweeps with 2 x 2 averaging, in place, freezing settled blocks.
// Returns the number of sweeps that changed something (on threads, the
// sweeps run less one, which gives the same sweep count), or -1 when working
// memory cannot be obtained.
int run_sweeps(Attractor *a, CpuPath path, uint32_t threads) {
    SweepTables t;
    fill_sweep_tables(a, &t);
    if (threads > 1) {
        const int ran = sweep_in_pipeline(a, t, path, threads);
        if (ran == 0) return -1;
        if (ran > 0) return ran - 1;
    }
    int changedSweeps = 0;
    for (int sweep = 0; sweep < kSweepLimit; ++sweep) {
        bool sweepChanged = false;
        for (int64_t br = 0; br < a->blockRows; ++br) sweepChanged |= sweep_block_row(a, t, path, br);
        if (!sweepChanged) break;
        ++changedSweeps;
    }
    return changedSweeps;
}

#if IFSDECODE_HAVE_X86_PATHS
inline void store_block_rows(__m128i bytes, uint8_t *out, size_t W) {
    alignas(16) uint8_t rows[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rows), bytes);
    for (int r = 0; r < 4; ++r) std::memcpy(out + size_t(r) * W, rows + 4 * r, 4);
}

// SSE2 has no byte shuffle: the 16 source values are gathered one by one.
void render_inside_sse2(const Attractor *a, const TransformRecord &record, const uint8_t *source, uint8_t *out,
                        size_t W) {
    const int s = record.symmetry & 7;
    alignas(16) uint8_t gathered[16];
    for (int k = 0; k < 16; ++k) gathered[k] = source[a->pixelOffset[s][k]];
    store_block_rows(transfer16_sse2(record, _mm_load_si128(reinterpret_cast<const __m128i *>(gathered))), out, W);
}

IFSDECODE_TARGET_AVX2 void render_inside_avx2(const DomainShuffles &shuffles, const TransformRecord &record,
                                              const uint8_t *source, int64_t halfWidth, uint8_t *out, size_t W) {
    int32_t rows[4];
    for (int r = 0; r < 4; ++r) std::memcpy(&rows[r], source + r * halfWidth, 4);
    const __m128i block = _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i *>(shuffles.index[record.symmetry & 7]));
    store_block_rows(transfer16_sse2(record, _mm_shuffle_epi8(block, order)), out, W);
}
#endif

// Phase 4: render every full-resolution range pixel into the plane (rows W
// bytes apart).
// Block rows firstRow .. endRow - 1 (each writes only its own plane rows).
void render_rows(const Attractor *a, int32_t W, uint8_t *plane, CpuPath path, int64_t firstRow, int64_t endRow) {
    const int64_t halfWidth = a->halfWidth;
    const int64_t halfRows = a->halfRows;
    const uint8_t *half = a->half.get();
#if IFSDECODE_HAVE_X86_PATHS
    const DomainShuffles &shuffles = a->shuffles;
#else
    (void)path;
#endif
    for (int64_t br = firstRow; br < endRow; ++br) {
        for (int64_t bc = 0; bc < a->blockColumns; ++bc) {
            const TransformRecord &record = a->records[br * a->blockColumns + bc];
            const int s = record.symmetry & 7;
            uint8_t *out = plane + size_t(4 * br) * size_t(W) + size_t(4 * bc);
            if (record.fromTemplate) {
                for (int k = 0; k < 16; ++k)
                    out[size_t(k / 4) * size_t(W) + size_t(k % 4)] = uint8_t(
                        template_sample(a->templateImage, record, int64_t(record.domainX) + a->pixelColumn[s][k],
                                        int64_t(record.domainY) + a->pixelRow[s][k]));
                continue;
            }
            const int64_t domainX = record.domainX / 2;
            const int64_t domainY = record.domainY / 2;
            if (domainX >= 0 && domainX + 4 <= halfWidth && domainY >= 0 && domainY + 4 <= halfRows) {
                const uint8_t *source = half + domainY * halfWidth + domainX;
#if IFSDECODE_HAVE_X86_PATHS
                if (path == CpuPath::avx2) {
                    render_inside_avx2(shuffles, record, source, halfWidth, out, size_t(W));
                    continue;
                }
                if (path == CpuPath::sse2) {
                    render_inside_sse2(a, record, source, out, size_t(W));
                    continue;
                }
#endif
                for (int k = 0; k < 16; ++k)
                    out[size_t(k / 4) * size_t(W) + size_t(k % 4)] =
                        uint8_t(transfer(record, source[a->pixelOffset[s][k]]));
            } else {
                for (int k = 0; k < 16; ++k) {
                    const int64_t x = clamp_index(domainX + a->pixelColumn[s][k], halfWidth);
                    const int64_t y = clamp_index(domainY + a->pixelRow[s][k], halfRows);
                    out[size_t(k / 4) * size_t(W) + size_t(k % 4)] =
                        uint8_t(transfer(record, half[size_t(y * halfWidth + x)]));
                }
            }
        }
    }
}

// The phases that work block row by block row, run by bands of rows on
// several threads: every band writes only its own rows, so the bytes do not
// depend on the number of threads.
enum class BandPhase { setUp, render };

struct BandWork {
    Attractor *attractor;
    BandPhase phase;
    int32_t W;
    uint8_t *plane;
    CpuPath path;
};

void run_band(void *context, uint64_t first, uint64_t end) {
    const BandWork *work = static_cast<const BandWork *>(context);
    if (work->phase == BandPhase::setUp && work->attractor->parent)
        set_up_block_links<true>(work->attractor, int64_t(first), int64_t(end));
    else if (work->phase == BandPhase::setUp)
        set_up_block_links<false>(work->attractor, int64_t(first), int64_t(end));
    else
        render_rows(work->attractor, work->W, work->plane, work->path, int64_t(first), int64_t(end));
}

void run_phase(Attractor *a, BandPhase phase, int32_t W, uint8_t *plane, CpuPath path, uint32_t threads) {
    BandWork work{a, phase, W, plane, path};
    run_bands(uint64_t(a->blockRows), threads, 1, 1, run_band, &work);
}

}  // namespace

int iterate_attractor(const TransformRecord *records, int32_t W, int32_t R, const TemplateImage *templateImage,
                      uint8_t *plane, DecodeStats *stats, uint32_t threads, AsideRelease *aside,
                      EngineScratch *scratch) {
    return iterate_attractor_path(records, W, R, templateImage, plane, stats, cpu_best_path(), threads, aside,
                                  scratch);
}

uint64_t attractor_scratch_bytes(int32_t W, int32_t R) {
    if (R < 4 || W < 4) return 0;
    const uint64_t halfCount = uint64_t(W / 2) * uint64_t(R / 2);
    return work_bytes(halfCount, uint64_t(W / 4) * uint64_t(R / 4));
}

int iterate_attractor_path(const TransformRecord *records, int32_t W, int32_t R, const TemplateImage *templateImage,
                           uint8_t *plane, DecodeStats *stats, CpuPath path, uint32_t threads, AsideRelease *aside,
                           EngineScratch *scratch) {
    if (!cpu_path_available(path)) path = CpuPath::portable;
    if (R < 4 || W < 4) {
        if (stats && stats->largestSweeps <= 1) stats->largestSweeps = 1;
        return kStageDone;
    }
    AsideRelease linkRelease;  // the links, released during the sweeps on threads
    Attractor state{};
    Attractor *a = &state;
    BorrowedWork borrowed;  // after the state: its arrays go back to the scratch before the state goes
    a->records = records;
    a->templateImage = templateImage;
    a->halfWidth = W / 2;
    a->halfRows = R / 2;
    a->blockColumns = W / 4;
    a->blockRows = R / 4;
    // Half-plane positions are kept in 32 bits.
    if (a->halfWidth * a->halfRows > INT32_MAX) return kStageNoMemory;
    a->pixelCount = size_t(a->halfWidth * a->halfRows);
    const bool carved = scratch && threads <= 1;
    if (carved ? !carve_work(a, scratch, &borrowed) : !allocate_work(a)) return kStageNoMemory;
    fill_symmetry_tables(a);

    a->domainsFar = domains_lie_far(a);
    if (walks_by_components(a, threads)) {
        // Cleared by bands, so that each thread faults in pages of its own
        // in order: the joins' scattered first touches of a fresh zeroed
        // block take its page table locks by turns, and a page first read
        // (as the shared zero page) and then written is copied with every
        // thread's processor told to forget it.
        a->parent = heap_array<uint32_t>(a->pixelCount);
        if (!a->parent) return kStageNoMemory;
        run_bands(a->pixelCount * sizeof(uint32_t), threads, 4096, kLeastClearBytes, clear_bytes_band,
                  a->parent.get());
    }
    set_up_uncovered_links(a);
    run_phase(a, BandPhase::setUp, W, plane, path, threads);
    if (!resolve_fixed_point(a, threads, &linkRelease)) return kStageNoMemory;
    if (threads > 1) release_aside(&linkRelease, &a->link);
    const int changedSweeps = run_sweeps(a, path, threads);
    if (changedSweeps < 0) return kStageNoMemory;
    if (stats) {
        const int32_t sweeps = (changedSweeps < kSweepLimit - 1 ? changedSweeps : kSweepLimit - 1) + 1;
        if (sweeps >= stats->largestSweeps) stats->largestSweeps = sweeps;
    }
    run_phase(a, BandPhase::render, W, plane, path, threads);
    if (threads > 1 && aside) {
        release_aside_keep(aside, &a->half);
        release_aside_keep(aside, &a->transfers);
        release_aside_keep(aside, &a->frozen);
    }
    return kStageDone;
}
