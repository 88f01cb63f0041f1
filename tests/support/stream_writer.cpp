/*
 * Encodes one transform pass as a bit string, lowest bit first. Labels and transforms arrive in
 * row-major order and are remapped to a scan that walks the picture in tiles of 4 x 4 blocks.
 * Run-length coded partition passes then separate the classes one after another, and one parameter
 * record per group follows. The partition passes have to come first, and the records follow the
 * order in which coded_groups lists the groups. Values that do not fit their field throw
 * std::invalid_argument, which leaves the bits written so far in the writer.
 */
#include "support/stream_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

// bitCount decides when a byte is added, so it must stay in step with bytes. Writing 1, 0, 1 to an
// empty writer leaves the single byte 0x05.
void put_bit(BitWriter &out, uint32_t bit) {
    if (out.bitCount % 8 == 0) out.bytes.push_back(0);
    if (bit & 1u) out.bytes.back() = uint8_t(out.bytes.back() | (1u << (out.bitCount % 8)));
    ++out.bitCount;
}

void put_bits(BitWriter &out, uint64_t value, int count) {
    if (count < 0 || count > 64) throw std::invalid_argument("bit count out of range");
    // A count of 64 skips the test because shifting a 64-bit value by 64 is undefined. With a
    // count of 0 only the value 0 passes, and nothing is written.
    if (count < 64 && (value >> count) != 0)
        throw std::invalid_argument("value " + std::to_string(value) + " does not fit in " + std::to_string(count) +
                                    " bits");
    for (int i = 0; i < count; ++i) put_bit(out, uint32_t(value >> i) & 1u);
}

void align_to_byte(BitWriter &out) {
    while (out.bitCount % 8 != 0) put_bit(out, 0);
}

void put_bytes(BitWriter &out, const std::vector<uint8_t> &bytes) {
    // Whole bytes are appended behind the last one, so a partly filled byte has to be completed
    // with zero bits first or bitCount would no longer point into the last byte.
    align_to_byte(out);
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
    out.bitCount += uint64_t(bytes.size()) * 8;
}

// A run of 1 is a single 0 bit. Longer runs take n ones, a zero and the offset within 2^(n-1)+1 ..
// 2^n in n-1 bits, 2n bits in total. A run of 7 has n = 3 and offset 7 - 4 - 1 = 2, which gives
// 1110 and then 01, low bit first.
void put_run_length(BitWriter &out, uint64_t run) {
    if (run == 0 || run > 0x7FFFFFFFu) throw std::invalid_argument("run length out of range");
    if (run == 1) {
        put_bit(out, 0);
        return;
    }
    int n = 1;
    while ((uint64_t(1) << n) < run) ++n;  // 2^(n-1) < run <= 2^n
    for (int i = 0; i < n; ++i) put_bit(out, 1);
    put_bit(out, 0);
    put_bits(out, run - (uint64_t(1) << (n - 1)) - 1, n - 1);
}

// Smallest width whose power of two reaches count: 5 positions need 3 bits, while 0 or 1 position
// needs none. The limit of 64 keeps the shift defined.
int position_bits(uint64_t count) {
    int bits = 0;
    while (bits < 64 && (uint64_t(1) << bits) < count) ++bits;
    return bits;
}

PassLayout make_pass_layout(const StreamGeometry &geometry, int fivePassPartition, int finalLabel, uint8_t fill) {
    PassLayout layout;
    layout.geometry = geometry;
    layout.fivePassPartition = fivePassPartition;
    layout.finalLabel = finalLabel;
    // Negative dimensions count as zero; check_layout clamps the same way, so an empty layout
    // passes it.
    size_t blocks = size_t(std::max(geometry.blockColumns, 0)) * size_t(std::max(geometry.blockRows, 0));
    layout.labels.assign(blocks, fill);
    layout.transforms.assign(blocks, BlockTransform{});
    return layout;
}

// blockColumns must be at least 1. Partial tiles count as whole ones, so the result may lie
// outside the picture. With 6 columns there are 2 tiles across, and position 37 is entry 5 of tile
// 2, the first tile of the second tile row.
void scan_position_block(int32_t blockColumns, int64_t scanPosition, int32_t *column, int32_t *row) {
    int64_t tilesAcross = (int64_t(blockColumns) + 3) / 4;
    int64_t tile = scanPosition / 16;
    int k = int(scanPosition % 16);
    *column = int32_t((tile % tilesAcross) * 4 + kScanColumn[k]);
    *row = int32_t((tile / tilesAcross) * 4 + kScanRow[k]);
}

namespace {

// Row-major block index of every scan position, -1 outside the picture.
std::vector<int32_t> scan_to_block(const StreamGeometry &g) {
    // A picture of 6 x 5 blocks is covered by 2 x 2 tiles, so the map has 64 entries, 30 of them
    // blocks and 34 of them -1.
    std::vector<int32_t> map;
    if (g.blockColumns <= 0 || g.blockRows <= 0) return map;
    int64_t positions = ((int64_t(g.blockColumns) + 3) / 4) * ((int64_t(g.blockRows) + 3) / 4) * 16;
    map.resize(size_t(positions));
    for (int64_t s = 0; s < positions; ++s) {
        int32_t column = 0, row = 0;
        scan_position_block(g.blockColumns, s, &column, &row);
        map[size_t(s)] = (column < g.blockColumns && row < g.blockRows) ? row * g.blockColumns + column : -1;
    }
    return map;
}

void check_layout(const PassLayout &layout) {
    size_t blocks = size_t(std::max(layout.geometry.blockColumns, 0)) * size_t(std::max(layout.geometry.blockRows, 0));
    if (layout.labels.size() != blocks || layout.transforms.size() != blocks)
        throw std::invalid_argument("labels and transforms need one entry per inside block");
}

// One partition pass: candidates whose label is label0 get polarity 0; the
// others polarity 1 (and, when label1 is 255, stay candidates).
void write_partition_pass(BitWriter &out, std::vector<int32_t> &candidates, const std::vector<uint8_t> &labels,
                          uint8_t label0, uint8_t label1) {
    // Without candidates not even the polarity bit is written, and polarity[0] below would not
    // exist.
    if (candidates.empty()) return;
    std::vector<uint32_t> polarity(candidates.size());
    std::vector<int32_t> kept;
    for (size_t i = 0; i < candidates.size(); ++i) {
        uint8_t label = labels[size_t(candidates[i])];
        if (label == label0) {
            polarity[i] = 0;
        } else if (label1 == 255 || label == label1) {
            polarity[i] = 1;
            if (label1 == 255) kept.push_back(candidates[i]);
        } else {
            throw std::invalid_argument("label " + std::to_string(label) + " cannot be coded by this partition form");
        }
    }
    // Only the first polarity is stored, as the runs alternate from there. Labels 2, 2, 0, 1, 2
    // with label0 = 2 give polarities 0, 0, 1, 1, 0: the bit 0, then runs of 2, 2 and 1.
    put_bit(out, polarity[0]);
    size_t start = 0;
    while (start < polarity.size()) {
        size_t end = start;
        while (end < polarity.size() && polarity[end] == polarity[start]) ++end;
        put_run_length(out, end - start);
        start = end;
    }
    // The next pass sees only the blocks this one left undecided; the form with two labels leaves
    // none.
    candidates = kept;
}

// Parallel to kGroupSide: labels 2 and 6 span whole tiles, 1 and 5 quads, 0 and 4 single blocks.
const uint8_t kClassOrder[6] = {2, 1, 0, 6, 5, 4};
const int kGroupSide[6] = {4, 2, 1, 4, 2, 1};

}  // namespace

// Cuts the scan into aligned spans of 16, 4 or 1 positions and collects the blocks in each that
// carry the class label. A tile with twelve blocks labelled 2 and four labelled 0 yields one group
// of twelve, then four singles. Spans without a match produce no group.
std::vector<CodedGroup> coded_groups(const PassLayout &layout) {
    check_layout(layout);
    std::vector<CodedGroup> groups;
    std::vector<int32_t> map = scan_to_block(layout.geometry);
    for (int c = 0; c < 6; ++c) {
        int side = kGroupSide[c];
        size_t size = size_t(side * side);
        for (size_t first = 0; first < map.size(); first += size) {
            CodedGroup group{kClassOrder[c], side, 0, 0, -1, {}};
            scan_position_block(layout.geometry.blockColumns, int64_t(first), &group.originColumn, &group.originRow);
            for (size_t m = 0; m < size; ++m) {
                int32_t block = map[first + m];
                if (block >= 0 && layout.labels[size_t(block)] == group.classLabel) group.members.push_back(block);
            }
            if (group.members.empty()) continue;
            group.firstMember = group.members.front();
            groups.push_back(group);
        }
    }
    return groups;
}

void write_transform_pass(BitWriter &out, const QuantParams &quant, const PassLayout &layout) {
    check_layout(layout);
    std::vector<int32_t> map = scan_to_block(layout.geometry);
    if (map.empty()) return;

    // Labels indexed by scan position; candidates are the inside positions.
    std::vector<uint8_t> scanLabels(map.size(), 255);
    std::vector<int32_t> candidates;
    for (size_t s = 0; s < map.size(); ++s) {
        // Positions outside the picture are not candidates, so they cost no bits and do not break
        // up runs.
        if (map[s] < 0) continue;
        scanLabels[s] = layout.labels[size_t(map[s])];
        candidates.push_back(int32_t(s));
    }
    write_partition_pass(out, candidates, scanLabels, 2, 255);
    write_partition_pass(out, candidates, scanLabels, 6, 255);
    write_partition_pass(out, candidates, scanLabels, 1, 255);
    if (layout.fivePassPartition) {
        write_partition_pass(out, candidates, scanLabels, 5, 255);
        write_partition_pass(out, candidates, scanLabels, 0, 4);
    } else {
        // After labels 2, 6 and 1 are removed, this form can tell apart just one pair: finalLabel
        // 4 codes 4 as polarity 0 and 5 as polarity 1. A remaining block with another label
        // throws.
        uint8_t last = uint8_t(layout.finalLabel);
        write_partition_pass(out, candidates, scanLabels, last, uint8_t(last ^ 1));
    }

    const StreamGeometry &g = layout.geometry;
    uint64_t gridCount = uint64_t(std::max(g.gridColumns, 0)) * uint64_t(std::max(g.gridRows, 0));
    uint64_t templateCount = uint64_t(quant.templateGridColumns) * uint64_t(quant.templateGridRows);
    for (const CodedGroup &group : coded_groups(layout)) {
        // The first member in scan order speaks for the group; transforms stored for the other
        // members are ignored.
        const BlockTransform &t = layout.transforms[size_t(group.firstMember)];
        if (group.classLabel >= 4) {
            put_bits(out, t.templateIndex, quant.templateIndexBits);
            put_bits(out, t.position, position_bits(templateCount));
        } else {
            // The selector comes after the index in mode 1, where the width is fixed, but before
            // it in the last branch, where it picks the width. Mode 0 stores no selector.
            if (quant.indexMode == 0) {
                put_bits(out, t.quantIndex, 7);
            } else if (quant.indexMode == 1) {
                put_bits(out, t.quantIndex, quant.indexBits[0]);
                if (quant.selectorMode == 2) put_bits(out, t.selector, 1);
            } else {
                uint32_t selector = quant.selectorMode == 2 ? t.selector : 0;
                if (quant.selectorMode == 2) put_bits(out, selector, 1);
                put_bits(out, t.quantIndex, quant.indexBits[selector & 1]);
            }
            // The width follows from the grid size: 15 x 9 positions make 135, which need 8 bits.
            put_bits(out, t.position, position_bits(gridCount));
        }
        put_bits(out, t.symmetry, 3);
    }
}
