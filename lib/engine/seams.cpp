// Group seam smoothing.
//
// Input: the record array (W/4 per row, R/4 rows), the plane of width W and
// R rows, the number of luminance block rows and a chroma flag. Blocks of
// classes 1 and 2 flag the left, right, top and bottom seams of their 2 x 2
// or 4 x 4 groups (groups restart at the first chroma block row); seams on
// the plane's top and left border, between luminance and chroma and between
// U and V are never filtered. Each flagged seam is smoothed across four
// pixels with a step correction and a slope correction, in place, blocks in
// row-major order. Returns 1, or 0 when the edge flags cannot be allocated
// (the plane is then unchanged).
//
// On several threads the edge flags are made by bands of rows (each flag row
// from the records of its own block row and the one above), and the seams
// are smoothed by bands of block rows that touch disjoint pixels (see
// seam_band), with the bytes of the row-major order.
#include <array>

#include "engine/reconstruct.h"
#include "heap.h"
#include "integer.h"
#include "parallel/bands.h"
#include "parallel/release_aside.h"

namespace {

constexpr uint8_t kLeftSeamOfOwnGroup = 1;
constexpr uint8_t kRightSeamOfLeftGroup = 2;
constexpr uint8_t kTopSeamOfOwnGroup = 4;
constexpr uint8_t kBottomSeamOfUpperGroup = 8;

struct SeamTables {
    std::array<int8_t, 512> step;
    std::array<int8_t, 512> slope;
};

constexpr int min16(int v) { return v < 16 ? v : 16; }

// Indexed by (x - y) AND 511: entries 256..511 stand for -256..-1.
constexpr SeamTables make_seam_tables() {
    SeamTables tables{};
    for (int i = 0; i < 512; ++i) {
        int delta = i < 256 ? i : i - 512;
        int magnitude = delta < 0 ? -delta : delta;
        int stepValue = min16((2 * magnitude + 2) / 5);
        tables.step[size_t(i)] = int8_t(delta < 0 ? -stepValue : stepValue);
        // Rising slopes are divided by 6, falling ones by 10.
        tables.slope[size_t(i)] = int8_t(delta >= 0 ? min16((delta + 1) / 6) : -min16((magnitude + 1) / 10));
    }
    return tables;
}

constexpr SeamTables kSeamTables = make_seam_tables();

// Smooths the four pixels a, b | c, d across one seam; `stride` steps from
// one pixel to the next across it, `line` points at c. ownSide moves c and d,
// otherSide moves a and b.
inline void smooth_line(uint8_t *line, ptrdiff_t stride, bool ownSide, bool otherSide) {
    const int a = line[-2 * stride], b = line[-stride], c = line[0], d = line[stride];
    const int t1 = kSeamTables.step[size_t((c - b) & 511)];
    const int t2 = kSeamTables.slope[size_t((d - a) & 511)];
    const int h = t1 / 2;  // truncates towards zero
    if (ownSide) {
        line[0] = clamp_byte(c - t1 + t2);
        line[stride] = clamp_byte(d - h);
    }
    if (otherSide) {
        line[-stride] = clamp_byte(b + t1 - t2);
        line[-2 * stride] = clamp_byte(a + h);
    }
}

// The seams of the blocks of block row i; the vertical ones only on the
// blocks' first verticalRows pixel rows (4 for whole seams).
inline void smooth_blocks(const uint8_t *flags, int64_t flagColumns, int64_t W, int64_t i, int64_t blockColumns,
                          int64_t verticalRows, uint8_t *plane) {
    const uint8_t vertical = kLeftSeamOfOwnGroup | kRightSeamOfLeftGroup;
    const uint8_t horizontal = kTopSeamOfOwnGroup | kBottomSeamOfUpperGroup;
    for (int64_t j = 0; j < blockColumns; ++j) {
        const uint8_t f = flags[i * flagColumns + j];
        if (f & vertical) {
            for (int64_t y = 4 * i; y < 4 * i + verticalRows; ++y)
                smooth_line(plane + y * W + 4 * j, 1, f & kLeftSeamOfOwnGroup, f & kRightSeamOfLeftGroup);
        }
        if (f & horizontal) {
            for (int64_t x = 4 * j; x < 4 * j + 4; ++x)
                smooth_line(plane + 4 * i * W + x, W, f & kTopSeamOfOwnGroup, f & kBottomSeamOfUpperGroup);
        }
    }
}

// The vertical seams of block row i on its last two pixel rows alone.
void smooth_vertical_tails(const uint8_t *flags, int64_t flagColumns, int64_t W, int64_t i, int64_t blockColumns,
                           uint8_t *plane) {
    const uint8_t vertical = kLeftSeamOfOwnGroup | kRightSeamOfLeftGroup;
    for (int64_t j = 0; j < blockColumns; ++j) {
        const uint8_t f = flags[i * flagColumns + j];
        if (!(f & vertical)) continue;
        for (int64_t y = 4 * i + 2; y < 4 * i + 4; ++y)
            smooth_line(plane + y * W + 4 * j, 1, f & kLeftSeamOfOwnGroup, f & kRightSeamOfLeftGroup);
    }
}

// The seams on threads, by bands of block rows that share no pixel. A
// block's vertical seams touch its own four pixel rows, its horizontal seams
// the two rows above it and its own first two, so of two rows of blocks only
// neighbours meet, on the lower one's two top pixel rows 4i - 2 and 4i - 1.
// Before row i starts, those two rows have been changed only by the vertical
// seams of row i - 1, each of which reads and writes four pixels of one
// pixel row, apart from every other seam of that row; and no later seam of
// row i - 1 or earlier reads them. So the band that begins at row i smooths
// those vertical seams on those two pixel rows first (from the values the
// plane has, as the row-major order would) and then its rows in order, and
// the band above leaves them out of its last row. Every pixel then sees the
// seams of the row-major order, and no two bands touch the same pixel.
struct SeamBands {
    const uint8_t *flags;
    int64_t flagColumns;
    int64_t W;
    int64_t blockColumns;
    int64_t blockRows;
    uint8_t *plane;
};

void seam_band(void *opaque, uint64_t begin, uint64_t end) {
    const SeamBands *s = static_cast<const SeamBands *>(opaque);
    const int64_t first = int64_t(begin), last = int64_t(end) - 1;
    if (first > 0) smooth_vertical_tails(s->flags, s->flagColumns, s->W, first - 1, s->blockColumns, s->plane);
    for (int64_t i = first; i <= last; ++i) {
        const int64_t verticalRows = i == last && last + 1 < s->blockRows ? 2 : 4;
        smooth_blocks(s->flags, s->flagColumns, s->W, i, s->blockColumns, verticalRows, s->plane);
    }
}

// Block rows per band at least when the seams are smoothed on threads.
constexpr uint64_t kLeastSeamBand = 8;

// The edge flags of flag row i alone, from the records of block rows i - 1
// and i, so that bands of flag rows can be made on several threads.
struct FlagRows {
    const TransformRecord *records;
    uint8_t *flags;
    int64_t blockColumns, blockRows, lumaBlockRows, W;
    int chromaFlag;
};

inline int64_t group_side(uint8_t label) { return label == 1 ? 2 : label == 2 ? 4 : 0; }

void flag_rows_band(void *opaque, uint64_t begin, uint64_t end) {
    const FlagRows *f = static_cast<const FlagRows *>(opaque);
    const int64_t blockColumns = f->blockColumns, flagColumns = blockColumns + 1;
    for (int64_t i = int64_t(begin); i < int64_t(end); ++i) {
        uint8_t *row = f->flags + i * flagColumns;
        if (i < f->blockRows) {
            const int64_t g = i < f->lumaBlockRows ? i : i - f->lumaBlockRows;
            const TransformRecord *records = f->records + i * blockColumns;
            for (int64_t j = 0; j < blockColumns; ++j) {
                const int64_t side = group_side(records[j].classLabel);
                if (side == 0) continue;
                if (j % side == 0) row[j] |= kLeftSeamOfOwnGroup;
                if (j % side == side - 1) row[j + 1] |= kRightSeamOfLeftGroup;
                if (g % side == 0) row[j] |= kTopSeamOfOwnGroup;
            }
        }
        if (i > 0 && i - 1 < f->blockRows) {
            const int64_t g = i - 1 < f->lumaBlockRows ? i - 1 : i - 1 - f->lumaBlockRows;
            const TransformRecord *above = f->records + (i - 1) * blockColumns;
            for (int64_t j = 0; j < blockColumns; ++j) {
                const int64_t side = group_side(above[j].classLabel);
                if (side != 0 && g % side == side - 1) row[j] |= kBottomSeamOfUpperGroup;
            }
        }
        const uint8_t vertical = kLeftSeamOfOwnGroup | kRightSeamOfLeftGroup;
        const uint8_t horizontal = kTopSeamOfOwnGroup | kBottomSeamOfUpperGroup;
        if (i == 0) {
            for (int64_t j = 0; j < flagColumns; ++j) row[j] &= uint8_t(~horizontal);
        }
        row[0] &= uint8_t(~vertical);
        if (f->chromaFlag && f->lumaBlockRows >= 0 && i >= f->lumaBlockRows) {
            if (i == f->lumaBlockRows)
                for (int64_t j = 0; j < flagColumns; ++j) row[j] &= uint8_t(~horizontal);
            row[f->W / 8] &= uint8_t(~vertical);
        }
    }
}

// Flag rows per band at least when they are made on several threads.
constexpr uint64_t kLeastFlagBand = 16;

}  // namespace

int smooth_group_seams(const TransformRecord *records, int32_t W, int32_t R, int32_t lumaBlockRows, int chromaFlag,
                       uint8_t *plane, uint32_t threads, AsideRelease *aside) {
    if (W < 0 || R < 0) return kStageDone;
    const int64_t blockColumns = W / 4;
    const int64_t blockRows = R / 4;
    const int64_t flagColumns = blockColumns + 1;
    const int64_t flagRows = blockRows + 1;
    HeapArray<uint8_t> flags = heap_array_zeroed<uint8_t>(uint64_t(flagColumns * flagRows));
    if (!flags) return kStageNoMemory;
    // One call on one thread; bands of flag rows on several.
    FlagRows rows{records, flags.get(), blockColumns, blockRows, lumaBlockRows, W, chromaFlag};
    run_bands(uint64_t(flagRows), threads, 1, kLeastFlagBand, flag_rows_band, &rows);
    // The smoothing maps no memory and faults in no page of its own, so a
    // release started now does not hold it up (the flags' allocation and
    // their first touch would wait for it).
    if (aside && threads > 1) release_aside_start(aside);

    if (R < 4 || W < 4) return kStageDone;
    if (threads > 1) {
        SeamBands bands{flags.get(), flagColumns, W, blockColumns, blockRows, plane};
        run_bands(uint64_t(blockRows), threads, 1, kLeastSeamBand, seam_band, &bands);
        return kStageDone;
    }
    for (int64_t i = 0; i < blockRows; ++i) smooth_blocks(flags.get(), flagColumns, W, i, blockColumns, 4, plane);
    return kStageDone;
}
