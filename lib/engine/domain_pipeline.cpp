// The rows each row of blocks reads, found by bands on the threads, and the
// pass pipeline over them.
#include "engine/domain_pipeline.h"

#include <algorithm>

#include "heap.h"
#include "integer.h"
#include "parallel/bands.h"

namespace {

// Passes overlap when each lags the one before by at most this share of the
// rows.
constexpr uint64_t kLeastPipelineDepth = 16;
// Rows of blocks that a pass keeps behind what it needs of the pass before:
// right behind it, it fetches lines that the pass before is still writing
// (eight rows were 5-10 % quicker than none on photographs).
constexpr uint64_t kPipelineGap = 8;
// Rows of blocks per band at least when the read ranges are found on threads
// (a 4096 wide row of blocks takes a few microseconds).
constexpr uint64_t kLeastReadBand = 16;

struct ReadRanges {
    const DomainRows *rows;
    uint64_t *firstRead;
    uint64_t *lastRead;
};

void read_range_band(void *context, uint64_t begin, uint64_t end) {
    const ReadRanges *ranges = static_cast<const ReadRanges *>(context);
    const DomainRows &d = *ranges->rows;
    for (int64_t br = int64_t(begin); br < int64_t(end); ++br) {
        int64_t first = br, last = br;
        for (int64_t bc = 0; bc < d.blockColumns; ++bc) {
            const TransformRecord &record = d.records[br * d.blockColumns + bc];
            if (record.fromTemplate) continue;
            const int64_t domainY = int64_t(record.domainY) / d.domainScale;
            first = std::min(first, clamp_index(domainY, d.planeRows) / d.blockHeight);
            last = std::max(last, std::min(clamp_index(domainY + d.domainSpan, d.planeRows) / d.blockHeight,
                                           d.blockRows - 1));
        }
        ranges->firstRead[size_t(br)] = uint64_t(first);
        ranges->lastRead[size_t(br)] = uint64_t(last);
    }
}

}  // namespace

int run_domain_pipeline(const DomainRows &rows, uint32_t threads, int passLimit, PipelineRowFunction rowFunction,
                        void *context) {
    const uint64_t count = uint64_t(rows.blockRows);
    HeapArray<uint64_t> firstRead = heap_array<uint64_t>(count);
    HeapArray<uint64_t> lastRead = heap_array<uint64_t>(count);
    HeapArray<uint64_t> after = heap_array<uint64_t>(count);
    if (!firstRead || !lastRead || !after) return 0;
    ReadRanges ranges{&rows, firstRead.get(), lastRead.get()};
    run_bands(count, threads, 1, kLeastReadBand, read_range_band, &ranges);
    const uint64_t lag = pipeline_waits(count, firstRead.get(), lastRead.get(), kPipelineGap, after.get());
    if ((lag + 1) * kLeastPipelineDepth > count) return -1;
    return run_pass_pipeline(count, after.get(), threads, passLimit, rowFunction, context);
}
