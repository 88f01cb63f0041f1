// Progressive transform decoding of one tile component: level-0 block means,
// then per level the split codes, the children's mean differences and the
// leaves' domains, symmetries and contrasts; blocks left after the last level
// become direct pixels. See progressive_decode.h for the contract.
#include <cstdlib>

#include "heap.h"
#include "progressive/code_tables.h"
#include "progressive/progressive_decode.h"
#include "status.h"

namespace {

struct Block {
    int32_t x;
    int32_t y;
    int32_t size;
    int32_t value;
};

constexpr int kTableSplit16 = 3, kTableSplit8 = 2, kTableSplit4 = 1, kTableSplitOther = 0;
constexpr int kTableDiffLarge = 4, kTableDiffChroma = 5, kTableDiffSmall = 6;
constexpr int kTableCentred = 7, kTableNearby = 8, kTableNearby8 = 9;

// Smallest n with 2^n >= count (0 for a count of 1).
int bits_for(uint32_t count) {
    int n = 0;
    while (n < 32 && (uint64_t(1) << n) < count) ++n;
    return n;
}

int split_table(int32_t size) {
    if (size == 16) return kTableSplit16;
    if (size == 8) return kTableSplit8;
    if (size == 4) return kTableSplit4;
    return kTableSplitOther;
}

int difference_table(int component, int32_t parentSize) {
    if (component == 0) return parentSize >= 8 ? kTableDiffLarge : kTableDiffSmall;
    if (parentSize == 16) return kTableDiffChroma;
    if (parentSize == 8) return kTableDiffLarge;
    return kTableDiffSmall;
}

int append_transform(TileTransforms *out, const ProgressiveTransform &transform) {
    if (out->transformCount == out->transformCapacity) {
        const int64_t wanted = out->transformCapacity ? int64_t(out->transformCapacity) * 2 : 256;
        if (wanted > INT32_MAX) return kStatusNoMemory;
        void *grown = realloc(out->transforms, size_t(wanted) * sizeof(ProgressiveTransform));
        if (!grown) return kStatusNoMemory;
        out->transforms = static_cast<ProgressiveTransform *>(grown);
        out->transformCapacity = int32_t(wanted);
    }
    out->transforms[out->transformCount++] = transform;
    return kStatusOk;
}

int grow_pixel_array(int32_t **array, int64_t count) {
    void *grown = realloc(*array, size_t(count) * sizeof(int32_t));
    if (!grown) return kStatusNoMemory;
    *array = static_cast<int32_t *>(grown);
    return kStatusOk;
}

int append_pixel(TileTransforms *out, int32_t value, int32_t x, int32_t y) {
    if (out->pixelCount == out->pixelCapacity) {
        const int64_t wanted = out->pixelCapacity ? int64_t(out->pixelCapacity) * 2 : 1024;
        if (wanted > INT32_MAX) return kStatusNoMemory;
        if (grow_pixel_array(&out->pixelValues, wanted) != kStatusOk ||
            grow_pixel_array(&out->pixelX, wanted) != kStatusOk || grow_pixel_array(&out->pixelY, wanted) != kStatusOk)
            return kStatusNoMemory;
        out->pixelCapacity = int32_t(wanted);
    }
    out->pixelValues[out->pixelCount] = value;
    out->pixelX[out->pixelCount] = x;
    out->pixelY[out->pixelCount] = y;
    ++out->pixelCount;
    return kStatusOk;
}

// Reads the domain of one leaf under `entry`; fills domainX, domainY and the
// starting transformType. Returns kStatusOk or kStatusBadData.
int read_leaf_domain(const ProgressiveParams *params, BitReader *reader, const CodingEntry &entry, int component,
                     int32_t tileWidth, int32_t tileHeight, int32_t blockSize, ProgressiveTransform *leaf) {
    int32_t index = 0;
    if (entry.mode == kModeCentred) {
        if (!read_code(reader, kTableCentred, &index) || index < 0 || index > 60) return kStatusBadData;
        leaf->domainX = leaf->x / 2 - leaf->size / 4 + kCentredOffsets[index][0];
        leaf->domainY = leaf->y / 2 - leaf->size / 4 + kCentredOffsets[index][1];
        leaf->transformType = 0;
        return kStatusOk;
    }
    if (entry.mode == kModeGrid) {
        const int32_t step = component == 0 ? params->lumaDomainStep : params->chromaDomainStep;
        const int32_t spacing = component == 0 ? params->lumaDomainStep / 2 : params->chromaDomainStep / 4;
        const uint32_t columns = uint32_t((tileWidth - 1 + step) / step);
        const uint32_t rows = uint32_t((tileHeight - 1 + step) / step);
        const uint64_t positions = uint64_t(columns) * rows;
        const uint32_t value = read_bits(reader, bits_for(uint32_t(positions)));
        if (value >= positions) return kStatusBadData;
        leaf->domainX = int32_t(value % columns) * spacing;
        leaf->domainY = int32_t(value / columns) * spacing;
        leaf->transformType = 0;
        return kStatusOk;
    }
    const int table = blockSize == 8 ? kTableNearby8 : kTableNearby;
    if (!read_code(reader, table, &index) || index < 0 || index >= 32) return kStatusBadData;
    leaf->domainX = leaf->x / 2 + kNearbyOffsets[index][0];
    leaf->domainY = leaf->y / 2 + kNearbyOffsets[index][1];
    leaf->transformType = 8;
    return kStatusOk;
}

}  // namespace

void tile_transforms_release(TileTransforms *tile) {
    free(tile->transforms);
    free(tile->pixelValues);
    free(tile->pixelX);
    free(tile->pixelY);
    *tile = TileTransforms{};
}

int32_t progressive_value_code(uint32_t code) {
    static constexpr int32_t kValues[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64, 128};
    return kValues[code & 15];
}

int decode_progressive_component(const ProgressiveParams *params, BitReader readers[kProgressiveLevels],
                                 int component, int32_t tileWidth, int32_t tileHeight, TileTransforms *out,
                                 uint32_t *transformCount) {
    const int32_t d = component == 0 ? 1 : 2;
    const int lastLevel = component == 0 ? 4 : 3;
    const int32_t blocksAcross = tileWidth / 16;
    const int32_t blockCount = blocksAcross * (tileHeight / 16);
    HeapArray<Block> current;  // the blocks of the level being read
    HeapArray<Block> next;     // their children, the next level's blocks
    HeapArray<uint8_t> codes;  // split code per block of the level

    // Level 0: block means predicted from the left (first row) or from above.
    current = heap_array<Block>(uint64_t(blockCount > 0 ? blockCount : 1));
    if (!current) return kStatusNoMemory;
    const int level0Table = component == 0 ? kTableDiffLarge : kTableDiffChroma;
    for (int32_t b = 0; b < blockCount; ++b) {
        int32_t prediction = 128;
        if (b >= blocksAcross) prediction = current[b - blocksAcross].value;
        else if (b > 0) prediction = current[b - 1].value;
        int32_t difference = 0;
        if (!read_code(&readers[0], level0Table, &difference)) return kStatusBadData;
        current[b] =
            Block{(b % blocksAcross) * 16, (b / blocksAcross) * 16, 16, saturate(prediction - difference)};
    }
    int64_t count = blockCount;

    for (int level = 1; level <= lastLevel && count > 0; ++level) {
        BitReader *reader = &readers[level];
        const CodingEntry *kept[kMaxCodingEntries];
        int j = 0;
        for (int e = 0; e < params->entryCount[level] && e < kMaxCodingEntries; ++e) {
            const CodingEntry &entry = params->entries[level][e];
            if (entry.componentMask != (component == 0 ? 2 : 1)) kept[j++] = &entry;
        }

        // Split codes, one symbol per group of four.
        codes.reset();
        codes = heap_array<uint8_t>(uint64_t(count));
        if (!codes) return kStatusNoMemory;
        const int table = split_table(current[0].size);
        int64_t splits = 0;
        for (int64_t g = 0; g < count; g += 4) {
            int32_t symbol = 0;
            if (!read_code(reader, table, &symbol) || symbol < 0) return kStatusBadData;
            for (int i = 0; i < 4 && g + i < count; ++i) {
                const int code = (symbol >> (2 * i)) & 3;
                if (code > j) return kStatusBadData;
                codes[g + i] = uint8_t(code);
                if (code == 0) ++splits;
            }
        }

        // Children of split blocks: child 0 keeps the parent's value, the
        // others are coded as differences from it.
        next.reset();
        next = heap_array<Block>(uint64_t(splits > 0 ? splits * 4 : 1));
        if (!next) return kStatusNoMemory;
        int64_t childCount = 0;
        for (int64_t b = 0; b < count; ++b) {
            if (codes[b] != 0) continue;
            const Block &parent = current[b];
            const int32_t half = parent.size / 2;
            const int diffTable = difference_table(component, parent.size);
            Block *child = &next[childCount];
            child[0] = Block{parent.x, parent.y, half, parent.value};
            child[1] = Block{parent.x + half, parent.y, half, 0};
            child[2] = Block{parent.x, parent.y + half, half, 0};
            child[3] = Block{parent.x + half, parent.y + half, half, 0};
            for (int c = 1; c < 4; ++c) {
                int32_t difference = 0;
                if (!read_code(reader, diffTable, &difference)) return kStatusBadData;
                child[c].value = saturate(parent.value - difference);
            }
            childCount += 4;
        }

        // Leaves: domains, then symmetries, then contrasts, each pass over the
        // leaves grouped by entry and in list order within an entry.
        const int32_t firstLeaf = out->transformCount;
        for (int e = 1; e <= j; ++e) {
            for (int64_t b = 0; b < count; ++b) {
                if (codes[b] != e) continue;
                const Block &block = current[b];
                ProgressiveTransform leaf{block.x / d, block.y / d, block.size / d, block.value, 0, 0, 0, 0};
                if (!read_leaf_domain(params, reader, *kept[e - 1], component, tileWidth, tileHeight, block.size,
                                      &leaf))
                    return kStatusBadData;
                if (append_transform(out, leaf) != kStatusOk) return kStatusNoMemory;
            }
        }
        const int32_t leafCount = out->transformCount - firstLeaf;
        // The leaves were appended entry by entry, so a running entry index
        // follows them.
        for (int pass = 0; pass < 2; ++pass) {
            int32_t t = firstLeaf;
            for (int e = 1; e <= j; ++e) {
                const CodingEntry &entry = *kept[e - 1];
                const uint32_t choices = uint32_t(pass == 0 ? entry.symmetryCount : entry.contrastCount);
                const int32_t base = pass == 0 ? entry.symmetryBase : entry.contrastBase;
                const int width = bits_for(choices);
                for (int64_t b = 0; b < count; ++b) {
                    if (codes[b] != e) continue;
                    const uint32_t value = read_bits(reader, width);
                    if (value >= choices) return kStatusBadData;
                    ProgressiveTransform &leaf = out->transforms[t++];
                    if (pass == 0) {
                        leaf.transformType += base + int32_t(value);
                        if (leaf.transformType >= 16) return kStatusBadData;
                    } else {
                        leaf.contrastIndex = base + int32_t(value);
                        if (leaf.contrastIndex >= 13) return kStatusBadData;
                    }
                }
            }
        }
        *transformCount += uint32_t(leafCount);
        if (reader->error) return kStatusBadData;

        current.swap(next);
        count = childCount;
    }

    // Blocks left after the last level are single component pixels.
    for (int64_t b = 0; b < count; ++b) {
        const Block &block = current[b];
        if (append_pixel(out, block.value, block.x / d, block.y / d) != kStatusOk) return kStatusNoMemory;
    }
    return kStatusOk;
}
