// One range-coded transform pass of a region stream (declared in
// region_stream.h): pass flags, class masks per tile and quadrant, the group
// lists, the per-group value lists and the records.
//
// Inputs: a decoder positioned at the pass, the quantizer block, the pass
// geometry and the region's record array. Output: one record per inside
// range block of the pass. Returns kStatusOk, kStatusBadData,
// kStatusUnsupported (pass flags) or kStatusNoMemory (work arrays
// unavailable). Every symbol, model size and index is bounded before use;
// all work arrays are released on every path.
#include "heap.h"
#include "region/range_decoder.h"
#include "region/region_transforms.h"
#include "status.h"

namespace {

constexpr uint32_t kOutside = 0xFFFFFFFFu;
constexpr uint32_t kModelSlack = 4100;  // room beyond the grid for the 512-symbol index model

enum GroupClass : uint8_t { kSingle = 0, kQuad = 1, kTile = 2 };

// Sizes and work arrays of one pass.
struct PassWork {
    uint32_t tilesX;                  // tiles per row of the scan
    uint32_t positions;               // scan positions (16 per tile)
    uint32_t groups;                  // coded groups of the pass
    int32_t lowBits;                  // bits of the quantizer index's low part
    HeapArray<uint32_t> recordIndex;  // per scan position: record index or kOutside
    HeapArray<uint8_t> labels;        // per scan position: 0, 1 or 2
    HeapArray<uint32_t> groupStart;   // per group: first scan position
    HeapArray<uint8_t> groupClass;    // per group: 0, 1 or 2
    HeapArray<uint32_t> values[7];    // per group: selector, high, low, symmetry, column, row, prediction reference
    HeapArray<uint32_t> model;        // cumulative values of the current transmitted model
    HeapArray<uint64_t> frequencies;  // scratch of decode_model
};

enum ValueList { kSelector = 0, kHigh, kLow, kSymmetry, kColumn, kRow, kReference };

// Reads a model of n symbols and then one symbol per group into out.
bool read_group_values(RangeDecoder *decoder, PassWork *work, uint32_t n, uint32_t groups, uint32_t *out) {
    if (!decode_model(decoder, n, work->model.get(), work->frequencies.get())) return false;
    for (uint32_t g = 0; g < groups; ++g) out[g] = decode_symbol(decoder, work->model.get(), n);
    return true;
}

// Domain column or row list with its prediction flag. `blockOf` gives the
// pass-relative block column or row of each group's first scan position.
bool read_domain_values(RangeDecoder *decoder, PassWork *work, uint32_t n, uint32_t groups, uint32_t *out,
                        const int32_t *blockOf) {
    const uint32_t predicted = decode_symbol(decoder, kUniform2Model, 2);
    if (!read_group_values(decoder, work, n, groups, out)) return false;
    if (predicted == 1) {
        const int64_t size = n;
        for (uint32_t g = 0; g < groups; ++g) {
            int64_t v = (int64_t(out[g]) - size / 2 + 2 * int64_t(blockOf[g])) % size;
            out[g] = static_cast<uint32_t>((v + size) % size);
        }
    }
    return true;
}

// Walks the groups in reading order (tiles with an inside class-2 member,
// quads with an inside class-1 member, inside singles) and returns their
// count; with `fill` set it also records each group's start and class.
uint32_t list_groups(PassWork *work, uint32_t positions, bool fill) {
    uint32_t groups = 0;
    for (int cls = kTile; cls >= kSingle; --cls) {
        const uint32_t side = cls == kTile ? 16 : cls == kQuad ? 4 : 1;
        for (uint32_t start = 0; start < positions; start += side) {
            for (uint32_t p = start; p < start + side; ++p) {
                if (work->recordIndex[p] != kOutside && work->labels[p] == cls) {
                    if (fill) {
                        work->groupStart[groups] = start;
                        work->groupClass[groups] = static_cast<uint8_t>(cls);
                    }
                    ++groups;
                    break;
                }
            }
        }
    }
    return groups;
}

// 1. Scan position -> record index.
void map_scan_positions(const StreamGeometry *geometry, PassWork *work) {
    const uint32_t blockColumns = uint32_t(geometry->blockColumns);
    const uint32_t blockRows = uint32_t(geometry->blockRows);
    for (uint32_t p = 0; p < work->positions; ++p) {
        const uint32_t tile = p / 16, k = p % 16;
        const uint32_t column = (tile % work->tilesX) * 4 + kScanColumn[k];
        const uint32_t row = (tile / work->tilesX) * 4 + kScanRow[k];
        work->recordIndex[p] = (column < blockColumns && row < blockRows)
                                   ? column + blockColumns * (row + uint32_t(geometry->rowOffset))
                                   : kOutside;
    }
}

// 2. Pass flags, 3. the two 16-symbol class models, 4. class labels per tile
// and quadrant, 5. the decoder's state.
int read_class_labels(RangeDecoder *decoder, PassWork *work) {
    const uint32_t flags = decode_symbol(decoder, kUniform4Model, 4);
    if (flags & 1u) return kStatusUnsupported;
    const bool classBitsPerPosition = (flags & 2u) != 0;

    uint32_t modelA[17], modelB[17];
    if (!decode_model(decoder, 16, modelA, work->frequencies.get())) return kStatusBadData;
    if (!decode_model(decoder, 16, modelB, work->frequencies.get())) return kStatusBadData;

    for (uint32_t tile = 0; tile * 16 < work->positions; ++tile) {
        const uint32_t quadrantMask = classBitsPerPosition ? 0 : decode_symbol(decoder, modelA, 16);
        for (uint32_t q = 0; q < 4; ++q) {
            const uint32_t memberMask = classBitsPerPosition ? decode_symbol(decoder, modelA, 16) : 0;
            const uint32_t singles = decode_symbol(decoder, modelB, 16);
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t bit = classBitsPerPosition ? (memberMask >> k) & 1u : (quadrantMask >> q) & 1u;
                work->labels[tile * 16 + q * 4 + k] = ((singles >> k) & 1u) ? 0 : static_cast<uint8_t>(1 + bit);
            }
        }
    }
    return decoder->error ? kStatusBadData : kStatusOk;
}

// 6. Block counts, and 7. the group lists with room for their values.
int make_group_lists(PassWork *work, DecodeStats *stats, int pass) {
    work->groups = list_groups(work, work->positions, false);
    if (stats) {
        for (uint32_t p = 0; p < work->positions; ++p)
            if (work->recordIndex[p] != kOutside) ++stats->blocksByClass[pass][work->labels[p]];
    }
    work->groupStart = heap_array<uint32_t>(work->groups);
    work->groupClass = heap_array<uint8_t>(work->groups);
    if (!work->groupStart || !work->groupClass) return kStatusNoMemory;
    for (HeapArray<uint32_t> &list : work->values) {
        list = heap_array<uint32_t>(work->groups);
        if (!list) return kStatusNoMemory;
    }
    list_groups(work, work->positions, true);
    if (stats) {
        for (uint32_t i = 0; i < work->groups; ++i) ++stats->recordsByClass[pass][work->groupClass[i]];
    }
    return kStatusOk;
}

// 8. Per-group value lists, each read completely before the next, and 9. the
// decoder's state.
int read_value_lists(RangeDecoder *decoder, const QuantParams *quant, const StreamGeometry *geometry,
                     PassWork *work) {
    const uint32_t groups = work->groups;
    HeapArray<uint32_t> *values = work->values;
    if (quant->selectorMode == 2) {
        if (!read_group_values(decoder, work, 2, groups, values[kSelector].get())) return kStatusBadData;
    } else {
        for (uint32_t i = 0; i < groups; ++i) values[kSelector][i] = 0;
    }
    const int32_t indexBits = quant->indexBits[0];
    const int32_t highBits = indexBits < 9 ? indexBits : 9;
    work->lowBits = indexBits - highBits;
    if (!read_group_values(decoder, work, 1u << highBits, groups, values[kHigh].get())) return kStatusBadData;
    if (work->lowBits > 0) {
        if (!read_group_values(decoder, work, 1u << work->lowBits, groups, values[kLow].get())) return kStatusBadData;
    } else {
        for (uint32_t i = 0; i < groups; ++i) values[kLow][i] = 0;
    }
    if (!read_group_values(decoder, work, 8, groups, values[kSymmetry].get())) return kStatusBadData;
    // Prediction references: the pass-relative block column, then block row,
    // of each group's first scan position.
    int32_t *reference = reinterpret_cast<int32_t *>(values[kReference].get());
    for (uint32_t i = 0; i < groups; ++i) {
        const uint32_t start = work->groupStart[i];
        reference[i] = int32_t((start / 16 % work->tilesX) * 4 + kScanColumn[start % 16]);
    }
    if (!read_domain_values(decoder, work, uint32_t(geometry->gridColumns), groups, values[kColumn].get(), reference))
        return kStatusBadData;
    for (uint32_t i = 0; i < groups; ++i) {
        const uint32_t start = work->groupStart[i];
        reference[i] = int32_t((start / 16 / work->tilesX) * 4 + kScanRow[start % 16]);
    }
    if (!read_domain_values(decoder, work, uint32_t(geometry->gridRows), groups, values[kRow].get(), reference))
        return kStatusBadData;
    return decoder->error ? kStatusBadData : kStatusOk;
}

// 10. Records: every inside member of a group that carries its class gets
// the group's transform, grouped members through the symmetry.
int write_records(const QuantParams *quant, const PassWork *work, TransformRecord *records, int32_t halfWidth,
                  int32_t halfHeight) {
    const HeapArray<uint32_t> *values = work->values;
    for (uint32_t i = 0; i < work->groups; ++i) {
        const uint32_t selector = values[kSelector][i] & 1u;
        const uint32_t index = (values[kHigh][i] << work->lowBits) + values[kLow][i];
        const int16_t offset = quant->tables[selector][index];
        const uint8_t contrast = static_cast<uint8_t>(quant->contrastBySelector[selector] & 0xFF);
        const uint8_t symmetry = static_cast<uint8_t>(values[kSymmetry][i]);
        const int32_t baseColumn = int32_t(values[kColumn][i]) * 2;
        const int32_t baseRow = int32_t(values[kRow][i]) * 2;
        const uint8_t cls = work->groupClass[i];
        const uint32_t side = cls == kTile ? 16 : cls == kQuad ? 4 : 1;
        const int square = cls == kTile ? 4 : 2;
        const uint32_t start = work->groupStart[i];
        for (uint32_t k = 0; k < side; ++k) {
            const uint32_t p = start + k;
            if (work->recordIndex[p] == kOutside || work->labels[p] != cls) continue;
            int32_t domainX = baseColumn, domainY = baseRow;
            if (cls != kSingle) {
                int sx = 0, sy = 0;
                map_symmetry(symmetry, square, kScanColumn[k], kScanRow[k], &sx, &sy);
                domainX = baseColumn + 8 * sx;
                domainY = baseRow + 8 * sy;
                if (domainX / 2 > halfWidth - 4 || domainY / 2 > halfHeight - 4) return kStatusBadData;
            }
            TransformRecord &record = records[work->recordIndex[p]];
            record.domainX = domainX;
            record.domainY = domainY;
            record.offset = offset;
            record.contrast = contrast;
            record.symmetry = symmetry;
            record.classLabel = cls;
            record.fromTemplate = 0;
            record.templateOffset = 0;
            record.present = 1;
            record.reserved[0] = record.reserved[1] = record.reserved[2] = 0;
        }
    }
    return kStatusOk;
}

int decode_pass(RangeDecoder *decoder, const QuantParams *quant, const StreamGeometry *geometry,
                TransformRecord *records, int32_t halfWidth, int32_t halfHeight, DecodeStats *stats, int pass,
                PassWork *work) {
    const int32_t blockColumns = geometry->blockColumns;
    const int32_t blockRows = geometry->blockRows;
    const int32_t indexBits = quant->indexBits[0];
    if (blockColumns < 0 || blockRows < 0 || geometry->gridColumns < 1 || geometry->gridRows < 1 ||
        geometry->rowOffset < 0 || indexBits < 0 || indexBits > 12 || pass < 0 || pass > 1)
        return kStatusBadData;
    work->tilesX = (uint32_t(blockColumns) + 3) / 4;
    const uint32_t tilesY = (uint32_t(blockRows) + 3) / 4;
    const uint64_t positions64 = uint64_t(work->tilesX) * tilesY * 16;
    if (positions64 > 0x7FFFFFF0u) return kStatusBadData;
    work->positions = static_cast<uint32_t>(positions64);
    const uint32_t gridColumns = uint32_t(geometry->gridColumns);
    const uint32_t gridRows = uint32_t(geometry->gridRows);
    const uint64_t modelEntries = uint64_t(gridColumns > gridRows ? gridColumns : gridRows) + kModelSlack;

    work->recordIndex = heap_array<uint32_t>(work->positions);
    work->labels = heap_array<uint8_t>(work->positions);
    work->model = heap_array<uint32_t>(modelEntries);
    work->frequencies = heap_array<uint64_t>(modelEntries);
    if (!work->recordIndex || !work->labels || !work->model || !work->frequencies) return kStatusNoMemory;

    map_scan_positions(geometry, work);
    int status = read_class_labels(decoder, work);
    if (status == kStatusOk) status = make_group_lists(work, stats, pass);
    if (status == kStatusOk) status = read_value_lists(decoder, quant, geometry, work);
    if (status == kStatusOk) status = write_records(quant, work, records, halfWidth, halfHeight);
    return status;
}

}  // namespace

int decode_region_transforms(RangeDecoder *decoder, const QuantParams *quant, const StreamGeometry *geometry,
                             TransformRecord *records, int32_t halfWidth, int32_t halfHeight, DecodeStats *stats,
                             int pass) {
    PassWork work{};
    return decode_pass(decoder, quant, geometry, records, halfWidth, halfHeight, stats, pass, &work);
}
