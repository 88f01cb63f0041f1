// The result record: the fixed fields, then (when there is a payload) the
// payload bytes and one NUL, all in one heap block released with free().
#ifndef IFSDECODE_RESULT_RECORD_H
#define IFSDECODE_RESULT_RECORD_H

#include <cstdint>

#include "ifsdecode.h"

// The fixed record alone; null when it cannot be allocated.
ifsdecode_result *new_record(int32_t code, uint32_t modus);

// The fixed record followed by a NUL-terminated copy of the bytes (data
// points at the copy, text stays null); null when the block cannot be
// allocated.
ifsdecode_result *new_record_with_payload(int32_t code, uint32_t modus, const uint8_t *bytes, uint64_t length);

#endif
