// Bit-coded transform stream reader.
//
// read_class_partition: one run-length coded partition pass over a candidate
// list. read_transform_stream: the partition passes of one pass (luminance or
// chroma), then the group transforms class by class in scan order, written
// into the record array at column + blockColumns * (row + rowOffset).
// Both return 1 on success and 0 on any failure: a read past the reader's
// limit, a run longer than the remaining candidates, an unclassified or
// forbidden label, a position number outside its grid, a grouped domain
// leaving the half-resolution plane, or (read_transform_stream only) work
// arrays that cannot be allocated, which it also reports through its
// outOfMemory flag. Records written before a failure stay.
#include <cstdint>

#include <algorithm>

#include "engine/transform.h"
#include "heap.h"
#include "integer.h"
#include "parallel/unit_pool.h"
#include "status.h"

const uint8_t kScanColumn[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const uint8_t kScanRow[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

namespace {

constexpr uint8_t kUnclassified = 255;

// Reads the run-length code: n one bits closed by a zero bit, then n - 1
// bits r; the run is 1 for n = 0, else 2^(n-1) + r + 1. Returns 0 on a
// reader error or a 32nd one bit.
int read_run_length(BitReader *reader, uint64_t *run) {
    int ones = 0;
    for (;;) {
        uint32_t bit = read_bit(reader);
        if (reader->error) return kStatusBadData;
        if (bit == 0) break;
        if (++ones == 32) return kStatusBadData;
    }
    if (ones == 0) {
        *run = 1;
        return kStatusOk;
    }
    uint32_t rest = read_bits(reader, ones - 1);
    if (reader->error) return kStatusBadData;
    *run = (uint64_t(1) << (ones - 1)) + rest + 1;
    return kStatusOk;
}

uint64_t read_wide(BitReader *reader, int count) {
    if (count <= 32) return read_bits(reader, count);
    uint64_t low = read_bits(reader, 32);
    uint64_t high = read_bits(reader, count - 32);
    return low | (high << 32);
}

// A value that read_bits can take as a width.
bool valid_width(int32_t bits) { return bits >= 0 && bits <= 32; }

struct GroupTransform {
    int64_t baseX;
    int64_t baseY;
    int16_t offset;
    uint8_t contrast;
    uint8_t symmetry;
    uint8_t fromTemplate;
    int16_t templateOffset;
};

// Reads quantizer index and selector, domain position and symmetry of a
// group of class 0, 1 or 2.
int read_domain_group(BitReader *reader, const QuantParams *quant, const StreamGeometry *geometry,
                      GroupTransform *group) {
    uint32_t selector = 0;
    uint32_t index = 0;
    if (quant->indexMode == 0) {
        index = read_bits(reader, 7);
    } else if (quant->indexMode == 1) {
        if (!valid_width(quant->indexBits[0])) return kStatusBadData;
        index = read_bits(reader, quant->indexBits[0]);
        if (quant->selectorMode == 2) selector = read_bit(reader);
    } else {
        if (quant->selectorMode == 2) selector = read_bit(reader);
        if (!valid_width(quant->indexBits[selector])) return kStatusBadData;
        index = read_bits(reader, quant->indexBits[selector]);
    }
    if (geometry->gridColumns <= 0 || geometry->gridRows <= 0) return kStatusBadData;
    uint64_t count = uint64_t(geometry->gridColumns) * uint64_t(geometry->gridRows);
    uint64_t position = read_wide(reader, bits_for(count));
    uint32_t symmetry = read_bits(reader, 3);
    if (reader->error || position >= count) return kStatusBadData;
    if (quant->tables[selector] == nullptr) return kStatusBadData;
    group->offset = quant->tables[selector][index];
    group->contrast = uint8_t(uint32_t(quant->contrastBySelector[selector]) & 0xFFu);
    group->symmetry = uint8_t(symmetry);
    group->fromTemplate = 0;
    group->templateOffset = 0;
    group->baseX = int64_t(position % uint64_t(geometry->gridColumns)) * geometry->domainStep;
    group->baseY = int64_t(position / uint64_t(geometry->gridColumns)) * geometry->domainStep;
    return kStatusOk;
}

// Reads offset index, template position and symmetry of a template group.
int read_template_group(BitReader *reader, const QuantParams *quant, GroupTransform *group) {
    if (!valid_width(quant->templateIndexBits)) return kStatusBadData;
    uint32_t t = read_bits(reader, quant->templateIndexBits);
    uint64_t count = uint64_t(quant->templateGridColumns) * uint64_t(quant->templateGridRows);
    uint64_t position = read_wide(reader, bits_for(count));
    uint32_t symmetry = read_bits(reader, 3);
    if (reader->error || position >= count) return kStatusBadData;
    // 32-bit arithmetic with wrap-around, then stored as 16-bit two's complement.
    uint32_t raw = t * uint32_t(quant->templateOffsetStep) + uint32_t(quant->templateOffsetBase) - 256u;
    int32_t value = int32_t(raw);
    if (value < -511) value = -512;
    if (quant->templateOffsetBase >= 4096) value = int32_t(uint32_t(value) - 8192u);
    group->templateOffset = int16_t(uint16_t(uint32_t(value) & 0xFFFFu));
    group->offset = 0;
    group->contrast = 6;
    group->symmetry = uint8_t(symmetry);
    group->fromTemplate = 1;
    group->baseX = int64_t(position % quant->templateGridColumns) * quant->templateStep;
    group->baseY = int64_t(position / quant->templateGridColumns) * quant->templateStep;
    return kStatusOk;
}

}  // namespace

int read_class_partition(BitReader *reader, int32_t *candidates, int32_t *count, uint8_t *labels,
                         uint8_t labelForPolarity0, uint8_t labelForPolarity1) {
    int32_t total = *count;
    if (total <= 0) return reader->error ? 0 : 1;
    uint32_t polarity = read_bit(reader);
    if (reader->error) return kStatusBadData;
    int32_t consumed = 0;
    int32_t kept = 0;
    while (consumed < total) {
        uint64_t run = 0;
        if (!read_run_length(reader, &run)) return kStatusBadData;
        if (run > uint64_t(total - consumed)) return kStatusBadData;
        uint8_t label = polarity ? labelForPolarity1 : labelForPolarity0;
        for (int32_t i = 0; i < int32_t(run); ++i) {
            int32_t candidate = candidates[consumed + i];
            if (label == kUnclassified)
                candidates[kept++] = candidate;  // kept <= consumed + i, so nothing unread is overwritten
            else
                labels[candidate] = label;
        }
        consumed += int32_t(run);
        polarity ^= 1u;
    }
    *count = kept;
    return reader->error ? 0 : 1;
}

namespace {

// The work arrays and the scan size of one pass: per scan position its
// record index (-1 outside the picture) and its label, and the list of
// positions still to be classified.
struct StreamWork {
    int64_t positions;
    int32_t count;
    HeapArray<int32_t> recordIndex;
    HeapArray<int32_t> candidates;
    HeapArray<uint8_t> labels;
};

// Scan order: tiles row-major, Z order inside a tile. Every label starts
// unclassified, every inside position is a candidate.
bool build_scan_order(const StreamGeometry *geometry, StreamWork *work) {
    const int64_t columns = geometry->blockColumns;
    const int64_t rows = geometry->blockRows;
    const int64_t tilesAcross = (columns + 3) / 4;
    int32_t count = 0;
    for (int64_t s = 0; s < work->positions; ++s) {
        const int64_t tile = s / 16;
        const int k = int(s % 16);
        const int64_t column = (tile % tilesAcross) * 4 + kScanColumn[k];
        const int64_t row = (tile / tilesAcross) * 4 + kScanRow[k];
        work->labels[s] = kUnclassified;
        if (column < columns && row < rows) {
            const int64_t index = column + columns * (row + geometry->rowOffset);
            if (index < 0 || index > INT32_MAX) return false;
            work->recordIndex[s] = int32_t(index);
            work->candidates[count++] = int32_t(s);
        } else {
            work->recordIndex[s] = -1;
        }
    }
    work->count = count;
    return true;
}

// The partition passes: three shared ones, then either the two passes of
// the five-pass partition or one pass giving finalLabel and its partner.
bool read_partition(BitReader *reader, int fivePassPartition, int finalLabel, StreamWork *work) {
    static const uint8_t kPassLabels[5][2] = {{2, 255}, {6, 255}, {1, 255}, {5, 255}, {0, 4}};
    const int passes = fivePassPartition ? 5 : 3;
    for (int p = 0; p < passes; ++p)
        if (!read_class_partition(reader, work->candidates.get(), &work->count, work->labels.get(),
                                  kPassLabels[p][0], kPassLabels[p][1]))
            return false;
    if (fivePassPartition) return true;
    const uint8_t last = uint8_t(finalLabel);
    return read_class_partition(reader, work->candidates.get(), &work->count, work->labels.get(), last,
                                uint8_t(last ^ 1u)) != 0;
}

// Every inside block must be classified, and template classes allowed; the
// counters are only touched once the whole partition is valid.
bool check_labels(const StreamWork *work, int allowTemplateClasses, DecodeStats *stats, int passIndex) {
    for (int64_t s = 0; s < work->positions; ++s) {
        if (work->recordIndex[s] < 0) continue;
        const uint8_t label = work->labels[s];
        if (label == kUnclassified || label == 3 || label > 6) return false;
        if (!allowTemplateClasses && label >= 4) return false;
    }
    if (stats) {
        for (int64_t s = 0; s < work->positions; ++s)
            if (work->recordIndex[s] >= 0) stats->blocksByClass[passIndex][work->labels[s]] += 1;
    }
    return true;
}

// Gives the group's transform to every inside member of the group starting
// at scan position `first` that carries the class label. Fails when a member
// of a grouped domain class leaves the half-resolution plane.
bool write_group_records(const StreamWork *work, int64_t first, int side, uint8_t classLabel,
                         const GroupTransform &group, int32_t halfWidth, int32_t halfHeight, TransformRecord *records) {
    const bool isTemplate = classLabel >= 4;
    const int64_t spacing = isTemplate ? 4 : 8;
    const int64_t groupSize = int64_t(side) * side;
    for (int64_t m = 0; m < groupSize; ++m) {
        if (work->recordIndex[first + m] < 0 || work->labels[first + m] != classLabel) continue;
        int64_t domainX = group.baseX;
        int64_t domainY = group.baseY;
        if (side > 1) {
            int sourceX = 0;
            int sourceY = 0;
            map_symmetry(group.symmetry, side, kScanColumn[m], kScanRow[m], &sourceX, &sourceY);
            domainX += spacing * sourceX;
            domainY += spacing * sourceY;
            if (!isTemplate && (domainX / 2 > int64_t(halfWidth) - 4 || domainY / 2 > int64_t(halfHeight) - 4))
                return false;
        }
        TransformRecord *record = &records[work->recordIndex[first + m]];
        record->domainX = int32_t(domainX);
        record->domainY = int32_t(domainY);
        record->offset = group.offset;
        record->contrast = group.contrast;
        record->symmetry = group.symmetry;
        record->classLabel = classLabel;
        record->fromTemplate = group.fromTemplate;
        record->templateOffset = group.templateOffset;
        record->present = 1;
        record->reserved[0] = record->reserved[1] = record->reserved[2] = 0;
    }
    return true;
}

// The scan order and the label check by bands of tiles on several threads,
// with the arrays and counters the ordered loops above give: first each
// band counts its inside positions (and checks their record indices and
// labels), then each writes its candidates from where the bands before it
// end.
constexpr uint64_t kMostScanBands = 256;
// Tiles per band at least (a tile takes well under a microsecond).
constexpr uint64_t kLeastScanBandTiles = 16;

struct ScanBands {
    const StreamGeometry *geometry;
    StreamWork *work;
    uint64_t tiles, bands;
    int allowTemplateClasses;
    bool counting;
    uint64_t inside[kMostScanBands];  // first round: per band; then the inside positions before the band
    int32_t labelCount[kMostScanBands][8];
};

int scan_band(void *context, uint32_t, uint64_t band) {
    ScanBands *b = static_cast<ScanBands *>(context);
    const StreamGeometry *geometry = b->geometry;
    StreamWork *work = b->work;
    const int64_t columns = geometry->blockColumns, rows = geometry->blockRows;
    const int64_t tilesAcross = (columns + 3) / 4;
    const int64_t first = int64_t(b->tiles * band / b->bands) * 16, end = int64_t(b->tiles * (band + 1) / b->bands) * 16;
    uint64_t count = b->inside[band];
    for (int64_t s = first; s < end; ++s) {
        const int64_t tile = s / 16;
        const int k = int(s % 16);
        const int64_t column = (tile % tilesAcross) * 4 + kScanColumn[k];
        const int64_t row = (tile / tilesAcross) * 4 + kScanRow[k];
        if (column >= columns || row >= rows) {
            if (!b->counting) {
                work->labels[s] = kUnclassified;
                work->recordIndex[s] = -1;
            }
            continue;
        }
        if (b->counting) {
            const int64_t index = column + columns * (row + geometry->rowOffset);
            if (index < 0 || index > INT32_MAX) return -1;
            ++count;
            continue;
        }
        work->labels[s] = kUnclassified;
        work->recordIndex[s] = int32_t(column + columns * (row + geometry->rowOffset));
        work->candidates[count++] = int32_t(s);
    }
    if (b->counting) b->inside[band] = count;
    return 0;
}

int label_band(void *context, uint32_t, uint64_t band) {
    ScanBands *b = static_cast<ScanBands *>(context);
    const StreamWork *work = b->work;
    const int64_t first = int64_t(b->tiles * band / b->bands) * 16, end = int64_t(b->tiles * (band + 1) / b->bands) * 16;
    int32_t *counts = b->labelCount[band];
    for (int64_t s = first; s < end; ++s) {
        if (work->recordIndex[s] < 0) continue;
        const uint8_t label = work->labels[s];
        if (label == kUnclassified || label == 3 || label > 6) return -1;
        if (!b->allowTemplateClasses && label >= 4) return -1;
        ++counts[label];
    }
    return 0;
}

// The bands for a pass's positions on up to `threads` threads, or 0 when
// the positions are too few to split.
uint64_t scan_bands_for(const StreamWork *work, uint32_t threads) {
    const uint64_t tiles = uint64_t(work->positions) / 16;
    const uint32_t workers = unit_worker_count(threads, tiles);
    const uint64_t bands = std::min<uint64_t>({kMostScanBands, 4 * uint64_t(workers), tiles / kLeastScanBandTiles});
    return workers < 2 || bands < 2 ? 0 : bands;
}

bool build_scan_order_on_threads(const StreamGeometry *geometry, StreamWork *work, uint32_t threads,
                                 ScanBands *b) {
    *b = ScanBands{geometry, work, uint64_t(work->positions) / 16, scan_bands_for(work, threads), 0, true, {}, {}};
    uint64_t failedBand = 0;
    if (run_units(b->bands, threads, scan_band, b, &failedBand) != 0) return false;
    uint64_t total = 0;
    for (uint64_t band = 0; band < b->bands; ++band) {
        const uint64_t here = b->inside[band];
        b->inside[band] = total;
        total += here;
    }
    b->counting = false;
    run_units(b->bands, threads, scan_band, b, &failedBand);
    work->count = int32_t(total);
    return true;
}

bool check_labels_on_threads(ScanBands *b, int allowTemplateClasses, uint32_t threads, DecodeStats *stats,
                             int passIndex) {
    b->allowTemplateClasses = allowTemplateClasses;
    uint64_t failedBand = 0;
    if (run_units(b->bands, threads, label_band, b, &failedBand) != 0) return false;
    if (stats)
        for (uint64_t band = 0; band < b->bands; ++band)
            for (int label = 0; label < 8; ++label) stats->blocksByClass[passIndex][label] += b->labelCount[band][label];
    return true;
}

// The scan order, the partition and the label check, the first and the last
// by bands on up to `threads` threads (the bands' counts live on this
// frame, about 10 kB).
bool classify_on_threads(BitReader *reader, const StreamGeometry *geometry, int fivePassPartition, int finalLabel,
                         int allowTemplateClasses, StreamWork *work, DecodeStats *stats, int passIndex,
                         uint32_t threads) {
    ScanBands bands;
    return build_scan_order_on_threads(geometry, work, threads, &bands) &&
           read_partition(reader, fivePassPartition, finalLabel, work) &&
           check_labels_on_threads(&bands, allowTemplateClasses, threads, stats, passIndex);
}

// The group transforms on several threads. Where no template class is
// allowed and the quantizer index has its fixed 7 bits, every group takes
// the same number of bits (index, position, symmetry), so once the partition
// is known, where each group's bits lie follows from how many coded groups
// come before it: the classes in coding order, each in scan order. The
// groups are then read by bands of tiles (a tile holds whole groups of every
// class, so every band writes the records of its own blocks alone): first
// each band counts its coded groups per class, then each reads its groups
// from their own bit positions.
constexpr int kDomainClassCount = 3;
const uint8_t kDomainClassOrder[kDomainClassCount] = {2, 1, 0};
const int kDomainGroupSide[kDomainClassCount] = {4, 2, 1};
constexpr uint64_t kMostGroupBands = 256;
// Tiles per band at least (a tile's groups take well under a microsecond).
constexpr uint64_t kLeastGroupBandTiles = 16;

struct GroupBands {
    BitReader *reader;
    const QuantParams *quant;
    const StreamGeometry *geometry;
    const StreamWork *work;
    TransformRecord *records;
    int32_t halfWidth, halfHeight;
    uint64_t tiles, bands;
    uint64_t groupBits;
    uint64_t coded[kMostGroupBands][kDomainClassCount];  // first round: per band; then the groups before the band
    uint64_t classStart[kDomainClassCount];             // bit position of each class's first group
    bool counting;
};

inline bool group_coded(const StreamWork *work, int64_t first, int64_t groupSize, uint8_t classLabel) {
    for (int64_t m = 0; m < groupSize; ++m)
        if (work->recordIndex[first + m] >= 0 && work->labels[first + m] == classLabel) return true;
    return false;
}

int group_band(void *context, uint32_t, uint64_t band) {
    GroupBands *g = static_cast<GroupBands *>(context);
    const int64_t firstPosition = int64_t(g->tiles * band / g->bands) * 16;
    const int64_t endPosition = int64_t(g->tiles * (band + 1) / g->bands) * 16;
    for (int c = 0; c < kDomainClassCount; ++c) {
        const uint8_t classLabel = kDomainClassOrder[c];
        const int side = kDomainGroupSide[c];
        const int64_t groupSize = int64_t(side) * side;
        uint64_t ordinal = g->coded[band][c];
        for (int64_t first = firstPosition; first < endPosition; first += groupSize) {
            if (!group_coded(g->work, first, groupSize, classLabel)) continue;
            if (g->counting) {
                ++ordinal;
                continue;
            }
            BitReader reader = *g->reader;
            reader.bitPos = g->classStart[c] + ordinal++ * g->groupBits;
            GroupTransform group;
            if (!read_domain_group(&reader, g->quant, g->geometry, &group) ||
                !write_group_records(g->work, first, side, classLabel, group, g->halfWidth, g->halfHeight,
                                     g->records))
                return -1;
        }
        if (g->counting) g->coded[band][c] = ordinal;
    }
    return 0;
}

// Reads every group of the domain classes on up to `threads` threads and
// returns true, with the reader past the last group and the counters
// raised, when all of them are read and written; false, with the reader
// and the counters untouched, where groups may differ in length or where a
// group fails (the groups are then read in order, which fails where the
// ordered read does).
bool read_groups_on_threads(BitReader *reader, const QuantParams *quant, const StreamGeometry *geometry,
                            const StreamWork *work, TransformRecord *records, int32_t halfWidth, int32_t halfHeight,
                            DecodeStats *stats, int passIndex, uint32_t threads) {
    if (quant->indexMode != 0 || quant->tables[0] == nullptr || geometry->gridColumns <= 0 ||
        geometry->gridRows <= 0 || reader->error)
        return false;
    const uint64_t tiles = uint64_t(work->positions) / 16;
    const uint32_t workers = unit_worker_count(threads, tiles);
    const uint64_t bands = std::min<uint64_t>({kMostGroupBands, 4 * uint64_t(workers), tiles / kLeastGroupBandTiles});
    if (workers < 2 || bands < 2) return false;
    GroupBands g{reader, quant, geometry, work, records, halfWidth, halfHeight, tiles, bands, 0, {}, {}, true};
    const uint64_t count = uint64_t(geometry->gridColumns) * uint64_t(geometry->gridRows);
    g.groupBits = 7 + uint64_t(bits_for(count)) + 3;
    uint64_t failedBand = 0;
    run_units(bands, threads, group_band, &g, &failedBand);
    uint64_t total[kDomainClassCount] = {};
    for (uint64_t b = 0; b < bands; ++b)
        for (int c = 0; c < kDomainClassCount; ++c) {
            const uint64_t here = g.coded[b][c];
            g.coded[b][c] = total[c];
            total[c] += here;
        }
    uint64_t position = reader->bitPos;
    for (int c = 0; c < kDomainClassCount; ++c) {
        g.classStart[c] = position;
        position += total[c] * g.groupBits;
    }
    // A group reaching past the limit fails the ordered read.
    if (position > reader->bitLimit) return false;
    g.counting = false;
    if (run_units(bands, threads, group_band, &g, &failedBand) != 0) return false;
    reader->bitPos = position;
    if (stats)
        for (int c = 0; c < kDomainClassCount; ++c) stats->recordsByClass[passIndex][kDomainClassOrder[c]] += total[c];
    return true;
}

}  // namespace

int read_transform_stream(BitReader *reader, const QuantParams *quant, const StreamGeometry *geometry,
                          int fivePassPartition, int finalLabel, int allowTemplateClasses,
                          TransformRecord *records, int32_t halfWidth, int32_t halfHeight,
                          DecodeStats *stats, int pass, int *outOfMemory, uint32_t threads) {
    if (outOfMemory) *outOfMemory = 0;
    if (reader->error) return kStatusBadData;
    if (geometry->blockColumns <= 0 || geometry->blockRows <= 0) return kStatusOk;
    const int64_t tilesAcross = (int64_t(geometry->blockColumns) + 3) / 4;
    const int64_t tilesDown = (int64_t(geometry->blockRows) + 3) / 4;
    StreamWork work;
    work.positions = tilesAcross * tilesDown * 16;
    work.count = 0;
    if (work.positions > INT32_MAX) return kStatusBadData;
    const int passIndex = pass ? 1 : 0;

    work.recordIndex = heap_array<int32_t>(uint64_t(work.positions));
    work.candidates = heap_array<int32_t>(uint64_t(work.positions));
    work.labels = heap_array<uint8_t>(uint64_t(work.positions));
    if (!work.recordIndex || !work.candidates || !work.labels) {
        // The one failure that is not the data's: the flag tells it apart.
        if (outOfMemory) *outOfMemory = 1;
        return kStatusBadData;
    }
    if (threads > 1 && scan_bands_for(&work, threads) != 0) {
        if (!classify_on_threads(reader, geometry, fivePassPartition, finalLabel, allowTemplateClasses, &work, stats,
                                 passIndex, threads))
            return kStatusBadData;
    } else {
        if (!build_scan_order(geometry, &work)) return kStatusBadData;
        if (!read_partition(reader, fivePassPartition, finalLabel, &work)) return kStatusBadData;
        if (!check_labels(&work, allowTemplateClasses, stats, passIndex)) return kStatusBadData;
    }
    if (threads > 1 && !allowTemplateClasses &&
        read_groups_on_threads(reader, quant, geometry, &work, records, halfWidth, halfHeight, stats, passIndex,
                               threads))
        return kStatusOk;

    // The classes in coding order, each walked in aligned groups of its side.
    static const uint8_t kClassOrder[6] = {2, 1, 0, 6, 5, 4};
    static const int kGroupSide[6] = {4, 2, 1, 4, 2, 1};
    for (int c = 0; c < 6; ++c) {
        const uint8_t classLabel = kClassOrder[c];
        const int side = kGroupSide[c];
        const int64_t groupSize = int64_t(side) * side;
        const bool isTemplate = classLabel >= 4;
        if (isTemplate && !allowTemplateClasses) continue;
        for (int64_t first = 0; first < work.positions; first += groupSize) {
            bool coded = false;
            for (int64_t m = 0; m < groupSize && !coded; ++m)
                coded = work.recordIndex[first + m] >= 0 && work.labels[first + m] == classLabel;
            if (!coded) continue;

            GroupTransform group;
            const int ok = isTemplate ? read_template_group(reader, quant, &group)
                                      : read_domain_group(reader, quant, geometry, &group);
            if (!ok) return kStatusBadData;
            if (stats) stats->recordsByClass[passIndex][classLabel] += 1;
            if (!write_group_records(&work, first, side, classLabel, group, halfWidth, halfHeight, records)) return kStatusBadData;
        }
    }
    return kStatusOk;
}
