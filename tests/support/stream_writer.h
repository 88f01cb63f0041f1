// Test-side writer of bit-coded transform streams: the exact inverse of
// read_transform_stream.
//
// Usage:
//   BitWriter out;
//   PassLayout luma = make_pass_layout(geometry, /*fivePassPartition*/ 0, /*finalLabel*/ 1);
//   luma.labels[row * blockColumns + column] = 2;          // class of every inside block
//   luma.transforms[row * blockColumns + column] = {...};  // transform of the block's group
//   write_transform_pass(out, quant, luma);                 // partition passes, then the groups
//   align_to_byte(out);                                     // zero bits up to the next byte
//   write_transform_pass(out, quant, chroma);               // the chroma pass continues the payload
//   payload = out.bytes;
//
// Labels and transforms are given per inside block of the pass, row-major over
// geometry.blockRows x geometry.blockColumns (rows counted from the start of
// the pass, not the record array). A coded group takes its transform from its
// first member in scan order that carries the group's class; give every
// member of a group the same transform (see coded_groups for the groups the
// reader will see, in the order it reads them). The quantizer index and
// selector are written as quant.indexMode / selectorMode / indexBits require,
// the position number in ceil(log2(gridColumns x gridRows)) bits (template
// classes: the template grid), the symmetry in 3 bits.
//
// The writer throws std::invalid_argument when a label cannot be expressed by
// the chosen partition form or a field does not fit its width. Label 6 is
// accepted in the four-pass form (its second pass can code it), so streams
// that the reader must reject can be built too.
#ifndef IFSDECODE_TEST_STREAM_WRITER_H
#define IFSDECODE_TEST_STREAM_WRITER_H

#include <cstdint>
#include <vector>

#include "engine/transform.h"

// Bits are appended least significant first, the first bit into bit 0 of the
// first byte, as BitReader reads them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bitCount = 0;
};

void put_bit(BitWriter &out, uint32_t bit);
// Appends the low `count` bits (0..64) of value, least significant first.
void put_bits(BitWriter &out, uint64_t value, int count);
// Appends zero bits up to the next byte boundary.
void align_to_byte(BitWriter &out);
// Aligns, then appends whole bytes.
void put_bytes(BitWriter &out, const std::vector<uint8_t> &bytes);

// The run-length code of a partition run (run >= 1): n one bits, a zero bit,
// then n - 1 bits of run - 2^(n-1) - 1.
void put_run_length(BitWriter &out, uint64_t run);

// Width of a position number for a grid of `count` positions (0 when count <= 1).
int position_bits(uint64_t count);

struct BlockTransform {
    uint32_t quantIndex = 0;     // classes 0..2: index into the quantizer table
    uint32_t selector = 0;       // classes 0..2: table selector (written when selectorMode is 2)
    uint32_t position = 0;       // domain position number (template classes: template position)
    uint32_t symmetry = 0;       // 0..7
    uint32_t templateIndex = 0;  // template classes: offset index t (templateIndexBits wide)
};

struct PassLayout {
    StreamGeometry geometry{};
    int fivePassPartition = 0;  // 0: variant I form, final pass (finalLabel, finalLabel ^ 1)
    int finalLabel = 1;
    std::vector<uint8_t> labels;             // blockRows * blockColumns, row-major
    std::vector<BlockTransform> transforms;  // same size and order
};

// A layout with every label set to `fill` and default transforms.
PassLayout make_pass_layout(const StreamGeometry &geometry, int fivePassPartition, int finalLabel,
                            uint8_t fill = 0);

// Appends the partition passes and the coded groups of one pass.
void write_transform_pass(BitWriter &out, const QuantParams &quant, const PassLayout &layout);

// One coded group as the reader meets it.
struct CodedGroup {
    uint8_t classLabel;
    int side;                  // 1, 2 or 4 blocks
    int32_t originColumn;      // block column and row (pass-relative) of the group's top-left member
    int32_t originRow;
    int32_t firstMember;       // row-major block index of the member whose transform is written
    std::vector<int32_t> members;  // row-major block indices of the inside members carrying the class
};

// The coded groups in reading order (classes 2, 1, 0, 6, 5, 4, scan order within each).
std::vector<CodedGroup> coded_groups(const PassLayout &layout);

// Scan position -> (column, row) inside the pass, for pictures of blockColumns columns.
void scan_position_block(int32_t blockColumns, int64_t scanPosition, int32_t *column, int32_t *row);

#endif
