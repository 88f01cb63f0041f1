// Progressive transform decoding of one tile component: level-0 block means,
// then per level the split codes, the children's mean differences and the
// leaves' domains, symmetries and contrasts; blocks left after the last level
// become direct pixels. See progressive_transforms.h for the contract.
#include "heap.h"
#include "integer.h"
#include "progressive/code_tables.h"
#include "progressive/progressive_transforms.h"
#include "status.h"

namespace {

using Block = QuadBlock;

// Room for `wanted` elements in `array`, taken anew (contents not kept) only
// when it holds fewer.
template <typename T>
bool room_reserve(HeapArray<T> *array, uint64_t *capacity, uint64_t wanted) {
    if (*array && wanted <= *capacity) return true;
    *capacity = 0;
    array->reset();
    *array = heap_array<T>(wanted);
    if (!*array) return false;
    *capacity = wanted;
    return true;
}

constexpr int kTableSplit16 = 3, kTableSplit8 = 2, kTableSplit4 = 1, kTableSplitOther = 0;
constexpr int kTableDiffLarge = 4, kTableDiffChroma = 5, kTableDiffSmall = 6;
constexpr int kTableCentred = 7, kTableNearby = 8, kTableNearby8 = 9;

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
        if (wanted > INT32_MAX || !heap_resize(out->transforms, uint64_t(wanted))) return kStatusNoMemory;
        out->transformCapacity = int32_t(wanted);
    }
    out->transforms[out->transformCount++] = transform;
    return kStatusOk;
}

int append_pixel(TileTransforms *out, int32_t value, int32_t x, int32_t y) {
    if (out->pixelCount == out->pixelCapacity) {
        const int64_t wanted = out->pixelCapacity ? int64_t(out->pixelCapacity) * 2 : 1024;
        if (wanted > INT32_MAX || !heap_resize(out->pixelValues, uint64_t(wanted)) ||
            !heap_resize(out->pixelX, uint64_t(wanted)) || !heap_resize(out->pixelY, uint64_t(wanted)))
            return kStatusNoMemory;
        out->pixelCapacity = int32_t(wanted);
    }
    out->pixelValues[out->pixelCount] = value;
    out->pixelX[out->pixelCount] = x;
    out->pixelY[out->pixelCount] = y;
    ++out->pixelCount;
    return kStatusOk;
}

// The grid-mode domain positions of a component: a grid of columns x rows
// positions `spacing` cells apart, an index of `bits` bits.
struct DomainGrid {
    uint32_t columns;
    uint64_t positions;
    int bits;
    int32_t spacing;
};

DomainGrid domain_grid(const ProgressiveParams *params, int component, int32_t tileWidth, int32_t tileHeight) {
    const int32_t step = component == 0 ? params->lumaDomainStep : params->chromaDomainStep;
    const int32_t spacing = component == 0 ? params->lumaDomainStep / 2 : params->chromaDomainStep / 4;
    const uint32_t columns = ceil_div(uint32_t(tileWidth), uint32_t(step));
    const uint32_t rows = ceil_div(uint32_t(tileHeight), uint32_t(step));
    const uint64_t positions = uint64_t(columns) * rows;
    return DomainGrid{columns, positions, bits_for(positions), spacing};
}

// Reads the domain of one leaf under `entry`; fills domainX, domainY and the
// starting transformType. Returns kStatusOk or kStatusBadData.
int read_leaf_domain(const DomainGrid &grid, BitReader *reader, const CodingEntry &entry, int32_t blockSize,
                     ProgressiveTransform *leaf) {
    int32_t index = 0;
    if (entry.mode == kModeCentred) {
        if (!read_code(reader, kTableCentred, &index) || index < 0 || index > 60) return kStatusBadData;
        leaf->domainX = leaf->x / 2 - leaf->size / 4 + kCentredOffsets[index][0];
        leaf->domainY = leaf->y / 2 - leaf->size / 4 + kCentredOffsets[index][1];
        leaf->transformType = 0;
        return kStatusOk;
    }
    if (entry.mode == kModeGrid) {
        const uint32_t value = read_bits(reader, grid.bits);
        if (value >= grid.positions) return kStatusBadData;
        leaf->domainX = int32_t(value % grid.columns) * grid.spacing;
        leaf->domainY = int32_t(value / grid.columns) * grid.spacing;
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

// One component's decoding, level by level: the blocks of the level being
// read, their split codes, and the entries of the level that apply to the
// component.
struct ComponentDecode {
    const ProgressiveParams *params;
    int component;
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t divisor;           // block coordinates to component coordinates: 1 luminance, 2 chroma
    TileTransforms *out;
    DomainGrid grid;
    DecodeRoom *room;          // current: the blocks of the level being read; next: their children;
                               // codes: the split code of each block of the level
    int64_t count;             // blocks in current
    const CodingEntry *kept[kMaxCodingEntries];
    int keptCount;
};

// Level 0: block means predicted from the left (first row) or from above.
int read_block_means(ComponentDecode *s, BitReader *reader) {
    const int32_t blocksAcross = s->tileWidth / 16;
    const int32_t blockCount = blocksAcross * (s->tileHeight / 16);
    if (!room_reserve(&s->room->current, &s->room->currentCapacity, uint64_t(blockCount > 0 ? blockCount : 1)))
        return kStatusNoMemory;
    Block *current = s->room->current.get();
    const int level0Table = s->component == 0 ? kTableDiffLarge : kTableDiffChroma;
    for (int32_t b = 0; b < blockCount; ++b) {
        int32_t prediction = 128;
        if (b >= blocksAcross) prediction = current[b - blocksAcross].value;
        else if (b > 0) prediction = current[b - 1].value;
        int32_t difference = 0;
        if (!read_code(reader, level0Table, &difference)) return kStatusBadData;
        current[b] =
            Block{(b % blocksAcross) * 16, (b / blocksAcross) * 16, 16, saturate(prediction - difference)};
    }
    s->count = blockCount;
    return kStatusOk;
}

// The entries of `level` that apply to the component, in list order.
void keep_entries(ComponentDecode *s, int level) {
    const ProgressiveParams *params = s->params;
    const int32_t excluded = s->component == 0 ? 2 : 1;
    int j = 0;
    for (int e = 0; e < params->entryCount[level] && e < kMaxCodingEntries; ++e) {
        const CodingEntry &entry = params->entries[level][e];
        if (entry.componentMask != excluded) s->kept[j++] = &entry;
    }
    s->keptCount = j;
}

// Split codes, one symbol per group of four: 0 splits the block, 1..j makes
// it a leaf of that kept entry. Counts the split blocks into *splits.
int read_split_codes(ComponentDecode *s, BitReader *reader, int64_t *splits) {
    const int64_t count = s->count;
    if (!room_reserve(&s->room->codes, &s->room->codesCapacity, uint64_t(count))) return kStatusNoMemory;
    uint8_t *codes = s->room->codes.get();
    const int table = split_table(s->room->current[0].size);
    const int j = s->keptCount;
    int64_t split = 0;
    for (int64_t g = 0; g < count; g += 4) {
        int32_t symbol = 0;
        if (!read_code(reader, table, &symbol) || symbol < 0) return kStatusBadData;
        for (int i = 0; i < 4 && g + i < count; ++i) {
            const int code = (symbol >> (2 * i)) & 3;
            if (code > j) return kStatusBadData;
            codes[g + i] = uint8_t(code);
            if (code == 0) ++split;
        }
    }
    *splits = split;
    return kStatusOk;
}

// Children of split blocks: child 0 keeps the parent's value, the others are
// coded as differences from it. Sets *childCount.
int read_children(ComponentDecode *s, BitReader *reader, int64_t splits, int64_t *childCount) {
    if (!room_reserve(&s->room->next, &s->room->nextCapacity, uint64_t(splits > 0 ? splits * 4 : 1)))
        return kStatusNoMemory;
    const int64_t count = s->count;
    const uint8_t *codes = s->room->codes.get();
    const Block *current = s->room->current.get();
    Block *next = s->room->next.get();
    int64_t children = 0;
    for (int64_t b = 0; b < count; ++b) {
        if (codes[b] != 0) continue;
        const Block &parent = current[b];
        const int32_t half = parent.size / 2;
        const int diffTable = difference_table(s->component, parent.size);
        Block *child = &next[children];
        child[0] = Block{parent.x, parent.y, half, parent.value};
        child[1] = Block{parent.x + half, parent.y, half, 0};
        child[2] = Block{parent.x, parent.y + half, half, 0};
        child[3] = Block{parent.x + half, parent.y + half, half, 0};
        for (int c = 1; c < 4; ++c) {
            int32_t difference = 0;
            if (!read_code(reader, diffTable, &difference)) return kStatusBadData;
            child[c].value = saturate(parent.value - difference);
        }
        children += 4;
    }
    *childCount = children;
    return kStatusOk;
}

// Leaf domains, the leaves grouped by entry and in list order within an
// entry; each leaf is appended as a transform.
int read_leaf_domains(ComponentDecode *s, BitReader *reader) {
    const int64_t count = s->count;
    const uint8_t *codes = s->room->codes.get();
    const Block *current = s->room->current.get();
    const int32_t d = s->divisor;
    for (int e = 1; e <= s->keptCount; ++e) {
        for (int64_t b = 0; b < count; ++b) {
            if (codes[b] != e) continue;
            const Block &block = current[b];
            ProgressiveTransform leaf{block.x / d, block.y / d, block.size / d, block.value, 0, 0, 0, 0};
            if (!read_leaf_domain(s->grid, reader, *s->kept[e - 1], block.size, &leaf))
                return kStatusBadData;
            if (append_transform(s->out, leaf) != kStatusOk) return kStatusNoMemory;
        }
    }
    return kStatusOk;
}

// Symmetries, then contrasts, of the leaves from firstLeaf on, in the order
// of their domains: the leaves were appended entry by entry, so a running
// entry index follows them.
int read_leaf_choices(ComponentDecode *s, BitReader *reader, int32_t firstLeaf) {
    const int64_t count = s->count;
    const uint8_t *codes = s->room->codes.get();
    ProgressiveTransform *transforms = s->out->transforms.get();
    for (int pass = 0; pass < 2; ++pass) {
        int32_t t = firstLeaf;
        for (int e = 1; e <= s->keptCount; ++e) {
            const CodingEntry &entry = *s->kept[e - 1];
            const uint32_t choices = uint32_t(pass == 0 ? entry.symmetryCount : entry.contrastCount);
            const int32_t base = pass == 0 ? entry.symmetryBase : entry.contrastBase;
            const int width = bits_for(choices);
            for (int64_t b = 0; b < count; ++b) {
                if (codes[b] != e) continue;
                const uint32_t value = read_bits(reader, width);
                if (value >= choices) return kStatusBadData;
                ProgressiveTransform &leaf = transforms[t++];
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
    return kStatusOk;
}

// One level on its own reader: split codes, children, leaves. The children
// become the blocks of the next level.
int read_level(ComponentDecode *s, BitReader *reader, int level, uint32_t *transformCount) {
    keep_entries(s, level);
    int64_t splits = 0, childCount = 0;
    int status = read_split_codes(s, reader, &splits);
    if (status == kStatusOk) status = read_children(s, reader, splits, &childCount);
    if (status != kStatusOk) return status;
    const int32_t firstLeaf = s->out->transformCount;
    status = read_leaf_domains(s, reader);
    if (status == kStatusOk) status = read_leaf_choices(s, reader, firstLeaf);
    if (status != kStatusOk) return status;
    *transformCount += uint32_t(s->out->transformCount - firstLeaf);
    if (reader->error) return kStatusBadData;
    s->room->current.swap(s->room->next);
    const uint64_t capacity = s->room->currentCapacity;
    s->room->currentCapacity = s->room->nextCapacity;
    s->room->nextCapacity = capacity;
    s->count = childCount;
    return kStatusOk;
}

}  // namespace

int32_t progressive_value_code(uint32_t code) {
    static constexpr int32_t kValues[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64, 128};
    return kValues[code & 15];
}

int decode_progressive_component(const ProgressiveParams *params, BitReader readers[kProgressiveLevels],
                                 int component, int32_t tileWidth, int32_t tileHeight, TileTransforms *out,
                                 uint32_t *transformCount, DecodeRoom *room) {
    ComponentDecode s{};
    s.params = params;
    s.component = component;
    s.tileWidth = tileWidth;
    s.tileHeight = tileHeight;
    s.divisor = component == 0 ? 1 : 2;
    s.out = out;
    s.room = room;
    s.grid = domain_grid(params, component, tileWidth, tileHeight);
    int status = read_block_means(&s, &readers[0]);
    if (status != kStatusOk) return status;
    const int lastLevel = component == 0 ? 4 : 3;
    for (int level = 1; level <= lastLevel && s.count > 0; ++level) {
        status = read_level(&s, &readers[level], level, transformCount);
        if (status != kStatusOk) return status;
    }

    // Blocks left after the last level are single component pixels.
    for (int64_t b = 0; b < s.count; ++b) {
        const Block &block = room->current[b];
        if (append_pixel(out, block.value, block.x / s.divisor, block.y / s.divisor) != kStatusOk)
            return kStatusNoMemory;
    }
    return kStatusOk;
}

int decode_progressive_component(const ProgressiveParams *params, BitReader readers[kProgressiveLevels],
                                 int component, int32_t tileWidth, int32_t tileHeight, TileTransforms *out,
                                 uint32_t *transformCount) {
    DecodeRoom room{};
    return decode_progressive_component(params, readers, component, tileWidth, tileHeight, out, transformCount,
                                        &room);
}
