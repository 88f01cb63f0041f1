// Reading our output back with the system libraries: inflate a zlib stream
// with zlib, decode a PNG file image with libpng, and walk its chunks.
#ifndef IFSDECODE_PNG_READ_H
#define IFSDECODE_PNG_READ_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_files.h"

// Inflates a complete zlib stream (checking its Adler-32); false on any error
// or when bytes follow the end of the stream.
bool inflate_zlib(const Bytes &stream, Bytes *out);

struct DecodedPng {
    bool ok = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    bool eightBitRgb = false;  // colour type 2, 8 bits per sample, no alpha
    Bytes rgb;                 // width x height x 3, rows top to bottom
};

DecodedPng decode_png(const Bytes &png);

struct PngChunk {
    std::string type;
    Bytes data;
    uint32_t storedCrc = 0;
};

// Splits a PNG file image after its signature into chunks; false when the
// signature or a chunk length does not fit.
bool split_png_chunks(const Bytes &png, std::vector<PngChunk> *chunks);

#endif
