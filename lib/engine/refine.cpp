// Full-resolution refinement.
//
// Input: the record array (W/4 per row, R/4 rows) and the rendered plane of
// width W and R rows. Keeps applying the transforms at full resolution with
// 8 fractional bits (value x 256), in place, blocks in row-major order and
// template blocks skipped, until a pass moves no value by 8 or more, at most
// 64 passes; then rounds every value back to a byte. Returns 1, or 0 when the
// work copy cannot be allocated (the plane is then unchanged). Domain reads
// are clamped to the plane.
#include <algorithm>

#include "engine/reconstruct.h"
#include "heap.h"

namespace {

constexpr int kPassLimit = 64;
constexpr int32_t kSettledChange = 8;
constexpr int32_t kMaxValue = 255 * 256;

inline int64_t clamp_index(int64_t value, int64_t limit) {
    return value < 0 ? 0 : (value >= limit ? limit - 1 : value);
}

// Domains are scattered over the plane, so the passes are bound by memory
// latency; fetching the rows of a later block's domain early hides most of it.
constexpr int64_t kPrefetchDistance = 4;

inline void prefetch_domain(const TransformRecord &record, const int32_t *work, int64_t W, int64_t R) {
    const int64_t x = record.domainX;
    const int64_t y = record.domainY;
    if (x < 0 || y < 0 || x + 8 > W || y + 8 > R) return;
    const int32_t *p = work + y * W + x;
    for (int row = 0; row < 8; ++row) {
        __builtin_prefetch(p + row * W);
        __builtin_prefetch(p + row * W + 7);
    }
}

// One block whose domain lies inside the plane and apart from the block:
// the 4 x 4 cell sums of the 8 x 8 domain, the transfer in 32 bits, then
// the values stored through the symmetry. Equal to the pixel-by-pixel order
// because nothing the block writes is read by it.
inline void refine_block_apart(const int32_t *domain, int32_t *out, int64_t W, int32_t base, int32_t contrast,
                               const uint8_t *cellIndex, int32_t *largestChange) {
    int32_t value[16];
    for (int r = 0; r < 4; ++r) {
        const int32_t *row0 = domain + 2 * r * W;
        const int32_t *row1 = row0 + W;
        for (int c = 0; c < 4; ++c) {
            const int32_t sum = row0[2 * c] + row0[2 * c + 1] + row1[2 * c] + row1[2 * c + 1];
            int32_t v = ((base + 2 * sum) * contrast + 32) >> 6;  // floor division by 64
            v = v < 0 ? 0 : v;
            value[4 * r + c] = v > kMaxValue ? kMaxValue : v;
        }
    }
    int32_t largest = *largestChange;
    for (int m = 0; m < 4; ++m) {
        int32_t *target = out + m * W;
        for (int d = 0; d < 4; ++d) {
            const int32_t v = value[cellIndex[4 * m + d]];
            const int32_t change = v - target[d];
            const int32_t magnitude = change < 0 ? -change : change;
            largest = magnitude > largest ? magnitude : largest;
            target[d] = v;
        }
    }
    *largestChange = largest;
}

}  // namespace

int refine_full_resolution(const TransformRecord *records, int32_t W, int32_t R, uint8_t *plane) {
    // Without a pass the conversion to 8 fractional bits and back is exact.
    if (R < 4 || W < 4) return 1;
    const size_t pixelCount = size_t(W) * size_t(R);
    HeapArray<int32_t> work = heap_array<int32_t>(pixelCount);
    if (!work) return 0;
    for (size_t i = 0; i < pixelCount; ++i) work[i] = int32_t(plane[i]) << 8;

    // Offset of every range pixel's source cell from the domain's top-left
    // pixel, per symmetry, for domains that lie wholly inside the plane.
    int64_t cellOffset[8][16];
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 16; ++k) {
            int c = 0, r = 0;
            map_symmetry(s, 4, k % 4, k / 4, &c, &r);
            cellOffset[s][k] = int64_t(2 * r) * W + 2 * c;
        }

    // Source cell of every range pixel (row-major, 0..15) per symmetry, as an
    // index into the 4 x 4 cell sums of the domain.
    uint8_t cellIndex[8][16];
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 16; ++k) {
            int c = 0, r = 0;
            map_symmetry(s, 4, k % 4, k / 4, &c, &r);
            cellIndex[s][k] = uint8_t(4 * r + c);
        }

    const int64_t blockColumns = W / 4;
    const int64_t blockRows = R / 4;
    const int64_t blockCount = blockColumns * blockRows;
    for (int pass = 0; pass < kPassLimit; ++pass) {
        int32_t largestChange = 0;
        for (int64_t br = 0; br < blockRows; ++br) {
            for (int64_t bc = 0; bc < blockColumns; ++bc) {
                const int64_t index = br * blockColumns + bc;
                if (index + kPrefetchDistance < blockCount) prefetch_domain(records[index + kPrefetchDistance], work.get(), W, R);
                const TransformRecord &record = records[index];
                if (record.fromTemplate) continue;
                const int64_t base = 256 * int64_t(record.offset) - 524288;
                const int64_t contrast = record.contrast;
                const int64_t domainX = record.domainX;
                const int64_t domainY = record.domainY;
                const bool inside = domainX >= 0 && domainX + 8 <= W && domainY >= 0 && domainY + 8 <= R;
                // A domain that does not overlap its own range block is not
                // written while the block is computed, so its 16 values are
                // independent and can be computed together. The products fit
                // 32 bits when |base + 2 S| * contrast stays below 2^31 for every
                // possible sum S (0 .. 4 * 65280).
                const int64_t reach = std::max(base < 0 ? -base : base, base + 8 * int64_t(kMaxValue));
                const bool apart = domainX >= 4 * bc + 4 || domainX + 8 <= 4 * bc || domainY >= 4 * br + 4 ||
                                   domainY + 8 <= 4 * br;
                const int32_t *domain = inside ? work.get() + domainY * W + domainX : nullptr;
                if (inside && apart && reach * contrast < (int64_t(1) << 31) - 64) {
                    refine_block_apart(domain, work.get() + 4 * br * W + 4 * bc, W,
                                       int32_t(base), int32_t(contrast), cellIndex[record.symmetry & 7],
                                       &largestChange);
                    continue;
                }
                const int64_t *offsets = cellOffset[record.symmetry & 7];
                for (int m = 0; m < 4; ++m) {
                    int32_t *out = work.get() + (4 * br + m) * W + 4 * bc;
                    for (int d = 0; d < 4; ++d) {
                        int64_t sum;
                        if (inside) {
                            const int32_t *cell = domain + offsets[4 * m + d];
                            sum = int64_t(cell[0]) + cell[1] + cell[W] + cell[W + 1];
                        } else {
                            int c = 0, r = 0;
                            map_symmetry(record.symmetry, 4, d, m, &c, &r);
                            const int64_t x0 = clamp_index(domainX + 2 * c, W);
                            const int64_t x1 = clamp_index(domainX + 2 * c + 1, W);
                            const int32_t *row0 = work.get() + clamp_index(domainY + 2 * r, R) * W;
                            const int32_t *row1 = work.get() + clamp_index(domainY + 2 * r + 1, R) * W;
                            sum = int64_t(row0[x0]) + row0[x1] + row1[x0] + row1[x1];
                        }
                        int64_t value = ((base + 2 * sum) * contrast + 32) >> 6;  // floor division by 64
                        if (value < 0) value = 0;
                        if (value > kMaxValue) value = kMaxValue;
                        const int32_t change = int32_t(value) - out[d];
                        const int32_t magnitude = change < 0 ? -change : change;
                        if (magnitude > largestChange) largestChange = magnitude;
                        out[d] = int32_t(value);
                    }
                }
            }
        }
        if (largestChange < kSettledChange) break;
    }
    for (size_t i = 0; i < pixelCount; ++i) plane[i] = uint8_t((work[i] + 128) >> 8);
    return 1;
}
