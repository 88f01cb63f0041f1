// Deflate compressor: one zlib stream (header 78 01) holding a single final
// DEFLATE block with the fixed Huffman codes, symbols found by a greedy
// hash-chain search (32 KiB window, at most 48 candidates per position,
// distances up to 32767), closed by the Adler-32 of the input.
//
// zlib_compress: input of `length` bytes (0 allowed; at most INT32_MAX) is
// appended as a zlib stream to `stream`, which must be empty. Returns 0, or -9
// when a table or the output cannot be allocated (or the input is longer than
// positions can be counted); then `stream` has been released.
#ifndef IFSDECODE_PNG_DEFLATE_H
#define IFSDECODE_PNG_DEFLATE_H

#include <cstdint>

#include "grow_buffer.h"

int zlib_compress(const uint8_t *input, uint64_t length, GrowBuffer *stream);

#endif
