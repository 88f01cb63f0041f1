// The result record: the fixed fields, then (when there is a payload) the
// payload bytes and one NUL, all in one heap block released with free().
#ifndef IFSDECODE_RESULT_RECORD_H
#define IFSDECODE_RESULT_RECORD_H

#include <cstdint>

#include "grow_buffer.h"
#include "ifsdecode.h"

// The fixed record alone; null when it cannot be allocated.
ifsdecode_result *new_record(int32_t code, uint32_t modus);

// The fixed record followed by a NUL-terminated copy of the bytes (data
// points at the copy, text stays null); null when the block cannot be
// allocated.
ifsdecode_result *new_record_with_payload(int32_t code, uint32_t modus, const uint8_t *bytes, uint64_t length);

// A success record with a copy of the picture's PNG bytes and its size; when
// that block cannot be allocated, the record of IFSDECODE_ERR_MEMORY (null
// when even that cannot be had).
ifsdecode_result *new_png_record(uint32_t modus, const uint8_t *png, uint64_t length, int32_t width, int32_t height);

// Room a PNG stream buffer keeps in front of the stream for
// png_record_taking.
constexpr uint64_t kPngRecordRoom = sizeof(ifsdecode_result);

// A success record made of the PNG stream's own block, so the stream is not
// copied: `png` holds kPngRecordRoom bytes of room and then the stream. The
// block is given room for the NUL if it has none and becomes the record;
// `png` is left empty. When that room cannot be had, the block is released
// and the record of IFSDECODE_ERR_MEMORY returned (null when even that
// cannot be had).
ifsdecode_result *png_record_taking(GrowBuffer *png, uint32_t modus, int32_t width, int32_t height);

#endif
