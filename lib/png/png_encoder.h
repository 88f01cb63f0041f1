// PNG encoder: scanline filtering, fixed-Huffman zlib stream, chunk framing
// and the commit of the finished stream to a file.
#ifndef IFSDECODE_PNG_ENCODER_H
#define IFSDECODE_PNG_ENCODER_H

#include <cstdint>

#include "grow_buffer.h"

// Appends the whole PNG file image of an RGB picture. Returns 0 or -9.
int png_encode_rgb(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out);

// Writes the stream to pngPath through a temporary file and a rename.
// Returns 0, -9 or -11.
int png_commit_file(const GrowBuffer *stream, const char *pngPath);

#endif
