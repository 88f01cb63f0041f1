// Bands over the unit pool (see bands.h).
#include "parallel/bands.h"

#include "parallel/unit_pool.h"

namespace {

struct BandUnits {
    uint64_t length;
    uint64_t bandLength;
    BandFunction bandFunction;
    void *context;
};

// Turns a unit number into its range. The end is cut at the full length, since the last band may
// be shorter.
int run_band(void *opaque, uint32_t, uint64_t unit) {
    const BandUnits *bands = static_cast<const BandUnits *>(opaque);
    const uint64_t begin = unit * bands->bandLength;
    const uint64_t end = begin + bands->bandLength < bands->length ? begin + bands->bandLength : bands->length;
    bands->bandFunction(bands->context, begin, end);
    return 0;
}

}  // namespace

void run_bands(uint64_t length, uint32_t threads, uint64_t align, uint64_t minBand, BandFunction bandFunction,
               void *context) {
    if (length == 0) return;
    const uint32_t workers = unit_worker_count(threads, length);
    // Rounds up to a quarter of each worker's share. For 1000 positions, 4 workers, minBand 1 and
    // align 16 this gives 63, the rounding below makes it 64, and there are 16 bands, the last one
    // 40 long.
    uint64_t bandLength = (length + 4 * uint64_t(workers) - 1) / (4 * uint64_t(workers));
    if (bandLength < minBand) bandLength = minBand;
    // Aligning comes after the minimum, so the result can only grow and still meets both.
    bandLength = (bandLength + align - 1) / align * align;
    const uint64_t bandCount = (length + bandLength - 1) / bandLength;
    if (workers <= 1 || bandCount <= 1) {
        bandFunction(context, 0, length);
        return;
    }
    BandUnits bands{length, bandLength, bandFunction, context};
    uint64_t failedUnit = 0;
    run_units(bandCount, threads, run_band, &bands, &failedUnit);
}
