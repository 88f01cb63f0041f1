// PNG chunk framing: length (big-endian), four type bytes, the data and the
// CRC-32 of type and data (big-endian). Appends through the buffer's growth
// rule; once the buffer has failed nothing more is stored.
#ifndef IFSDECODE_PNG_STREAM_H
#define IFSDECODE_PNG_STREAM_H

#include <cstdint>

#include "grow_buffer.h"

// Largest amount of zlib data in one IDAT chunk.
constexpr uint32_t kPngIdatPiece = 1048576;

void png_append_chunk(GrowBuffer *stream, const char type[4], const uint8_t *data, uint32_t length);

#endif
