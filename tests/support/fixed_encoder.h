// Fixture encoder for the fixed still-image profile.
//
// encode_fixed_file turns an RGB picture into a decodable file: the picture
// is converted to the YUV 4:2:0 working plane (the inverse of the decoder's
// colour model), and every range block is given the domain position,
// symmetry and brightness index with the least squared error under the
// decoder's transfer function (fixed contrast 6/8, domain averaged 2 x 2).
// Where one transform serves a whole 2 x 2 quad or 4 x 4 tile of blocks
// within the tolerance, the blocks are grouped as class 1 or class 2.
//
// The lower-level pieces (header, pass plans, payload writer) let tests
// build exact or deliberately broken files by hand.
#ifndef IFSDECODE_TEST_FIXED_ENCODER_H
#define IFSDECODE_TEST_FIXED_ENCODER_H

#include <cstdint>
#include <vector>

#include "support/test_files.h"

struct RgbPicture {
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;  // width * height * 3, rows top to bottom, R G B
};

// A deterministic picture with smooth gradients, hard edges and fine texture.
RgbPicture make_test_picture(int32_t width, int32_t height);

// Peak signal-to-noise ratio in dB of two byte arrays of equal size
// (infinity when they are equal).
double psnr(const Bytes &a, const Bytes &b);

struct FixedEncoderOptions {
    int domainStep = 8;           // 2 or 8
    int searchRadius = -1;        // grid positions searched around each block; -1: the whole grid
    double groupTolerance = 20.0; // largest mean squared error per pixel accepted for a group
    bool allowGroups = true;
};

// The 67-byte header of a decodable file with these fields.
Bytes fixed_header(uint32_t width, uint32_t height, uint32_t step, uint32_t payloadLength);
// Header (payload length filled in) followed by the payload.
Bytes fixed_file(uint32_t width, uint32_t height, uint32_t step, const Bytes &payload);

// One coded transform of a pass: the group's class (0, 1 or 2), the index of
// its first scan position, and the coded fields.
struct FixedGroup {
    int classLabel = 0;
    int firstScanPosition = 0;  // multiple of 1, 4 or 16 for classes 0, 1, 2
    int quantIndex = 64;        // 0..127
    uint32_t position = 0;      // domain grid position number
    int symmetry = 0;           // 0..7
};

// Everything that one transform pass codes.
struct FixedPassPlan {
    int32_t blockColumns = 0;
    int32_t blockRows = 0;
    uint32_t gridPositions = 1;  // gridColumns * gridRows
    std::vector<uint8_t> labels; // per scan position (tile-major scan); ignored outside the picture
    std::vector<FixedGroup> groups;
};

// Number of scan positions of a pass (16 per tile of 4 x 4 blocks).
int scan_positions(int32_t blockColumns, int32_t blockRows);
// Block column and row of a scan position.
void scan_block(int32_t blockColumns, int scanPosition, int32_t *column, int32_t *row);

// Bit-level payload writer: bits least significant first.
struct PayloadWriter {
    Bytes bytes;
    uint64_t bitCount = 0;
    void put_bits(uint32_t value, int count);
    void align();  // zero bits up to the next byte boundary
};

// Appends one pass: the four partition passes (class 2 runs, an empty class 6
// pass, an all-stay class 1 pass, then class 1 against class 0) and the
// groups in class order 2, 1, 0 and scan order.
void write_fixed_pass(PayloadWriter *writer, const FixedPassPlan &plan);

// Searches both passes of a picture and returns the complete file.
Bytes encode_fixed_file(const RgbPicture &picture, const FixedEncoderOptions &options = FixedEncoderOptions());

#endif
