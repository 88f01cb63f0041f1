// Fixture encoder for progressive (FIF1) files: builds a valid file from a
// picture given at the coded canvas size. Splits and leaves are chosen from
// the picture (a block is split while it is not flat enough, or always, down
// to single pixels), block means and differences are coded with the inverse
// of the decoder's code tables (escapes included), and leaves get a searched
// or a cheaply chosen domain, symmetry and contrast.
#ifndef IFSDECODE_TESTS_FIF1_WRITER_H
#define IFSDECODE_TESTS_FIF1_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/stream_writer.h"
#include "support/test_files.h"

struct Fif1Entry {
    int mode;  // 0x11 nearby, 0x21 centred, 0x22 grid
    int componentMask;
    // 4-bit value codes (0..8 stand for themselves, 9..15 for 12 .. 128)
    int symmetryCountCode;
    int symmetryBaseCode;
    int contrastCountCode;
    int contrastBaseCode;
};

struct Fif1Picture {
    int canvasWidth = 0;
    int canvasHeight = 0;
    bool colour = false;
    Bytes y;  // canvasWidth x canvasHeight
    Bytes u;  // canvasWidth / 2 x canvasHeight / 2 (colour only)
    Bytes v;
};

struct Fif1Options {
    uint32_t width = 0;  // picture size in the header; 0: the canvas size
    uint32_t height = 0;
    int tileWidth = 0;  // 0: the canvas size
    int tileHeight = 0;
    std::vector<Fif1Entry> levels[4];  // coding entries of levels 1..4; empty: one grid entry for both
    // Negative: split every block down to the last level (single pixels).
    // Otherwise a block is split while some pixel differs from its mean by more.
    int flatness = -1;
    bool searchLeaves = true;  // search domains and parameters; else pick them cheaply
    bool palette = false;
    bool shareDescriptors = false;  // a level whose entries equal the previous level's reuses its descriptor
    uint32_t primaryLimit = 0;      // 0: the largest luminance transform count of a tile (at least 1)
    uint32_t aggregateLimit = 0;    // 0: the largest transform count of a tile (at least the primary)
    int quality = 80;
};

// Where the pieces went, for tests that damage a file on purpose.
struct Fif1Layout {
    size_t headerSize = 0;
    size_t vendorChunk = 0;      // offset of the chunk head
    size_t outputSizeChunk = 0;  // offset of the chunk head
    size_t directoryChunk = 0;   // offset of the chunk head; its data starts 3 bytes later
    uint32_t levelStart[5] = {};
    uint32_t tileCount = 0;
    uint32_t largestLumaTransforms = 0;
    uint32_t largestTransforms = 0;
    uint32_t sameSizeTransforms = 0;
    uint32_t mutualSameSizePairs = 0;  // same-size leaves whose domains overlap each other's ranges
    uint32_t transformsByMode[3] = {};  // nearby, centred, grid
};

Bytes write_fif1(const Fif1Picture &picture, const Fif1Options &options, Fif1Layout *layout = nullptr);

// Appends the code of `symbol` in table 0..9 (with escape bits where needed);
// false when the table cannot express it.
bool put_code(BitWriter &writer, int table, int symbol);
// Every symbol table 0..9 can produce, ascending.
const std::vector<int> &code_symbols(int table);

// Peak signal-to-noise ratio in dB of two equally long byte arrays (99 when equal).
double psnr(const uint8_t *a, const uint8_t *b, size_t count);

#endif
