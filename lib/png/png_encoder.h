// PNG encoder: scanline filtering, fixed-Huffman zlib stream, chunk framing
// and the commit of the finished stream to a file.
#ifndef IFSDECODE_PNG_ENCODER_H
#define IFSDECODE_PNG_ENCODER_H

#include <cstdint>

#include "grow_buffer.h"

// Appends the whole PNG file image of an RGB picture. Returns 0 or -9.
int png_encode_rgb(int32_t width, int32_t height, const uint8_t *rgb, GrowBuffer *out);

// How the commit creates the file it renames over the target: unnamed where
// the file system allows it (the default), or named from the start (only
// tests ask for that, to run the path taken where unnamed files are refused).
enum class PngTemporaryFile { kUnnamedFirst, kNamedOnly };

// Commits the stream to pngPath by what the name refers to: a new or regular
// file (also through symbolic links) is replaced through a temporary file and
// a rename; a character device or named pipe is written into directly, and
// then *streamed (when given) is set. Returns 0, -9 or -11.
int png_commit_file(const GrowBuffer *stream, const char *pngPath, bool *streamed = nullptr,
                    PngTemporaryFile temporaryFile = PngTemporaryFile::kUnnamedFirst);

#endif
