// A JSON document written into a GrowBuffer: one line, no blanks, members in
// the order written. Failures are the buffer's sticky flag, as for reports.
//
// Texts stored in a file are bytes of no stated encoding. json_stored_text
// writes such a field as two members: `key`, a string in which every
// sequence of valid UTF-8 stands as it is and every other byte stands for the
// character of its Latin-1 reading (U+0080 to U+00FF, written \u00XX), and
// `key` + "Hex", the same bytes as lower-case hexadecimal digits, so the
// exact stored bytes can always be had back. Both stop at the first zero byte
// of the field, as the text report does.
#ifndef IFSDECODE_JSON_WRITER_H
#define IFSDECODE_JSON_WRITER_H

#include <cstddef>
#include <cstdint>

#include "grow_buffer.h"

struct JsonWriter {
    GrowBuffer *out;
    bool first;  // nothing written yet in the open object or array
};

JsonWriter json_writer(GrowBuffer *out);

void json_begin_object(JsonWriter *json);
void json_end_object(JsonWriter *json);
void json_begin_array(JsonWriter *json);
void json_end_array(JsonWriter *json);
// Starts a member; the next call writes its value. Keys are ASCII literals.
void json_key(JsonWriter *json, const char *key);

void json_uint(JsonWriter *json, uint64_t value);
void json_int(JsonWriter *json, int64_t value);
void json_bool(JsonWriter *json, bool value);
void json_null(JsonWriter *json);
// amount / perSecond (perSecond > 0) as a number with exactly two decimals,
// rounded as the report's durations are.
void json_seconds(JsonWriter *json, uint64_t amount, uint64_t perSecond);
// An ASCII text of the library's own.
void json_text(JsonWriter *json, const char *text);
// Bytes as a string, invalid UTF-8 bytes by their Latin-1 reading.
void json_bytes(JsonWriter *json, const uint8_t *bytes, uint64_t count);
// Bytes as lower-case hexadecimal digits in a string.
void json_hex(JsonWriter *json, const uint8_t *bytes, uint64_t count);

// Members.
void json_member_uint(JsonWriter *json, const char *key, uint64_t value);
void json_member_int(JsonWriter *json, const char *key, int64_t value);
void json_member_bool(JsonWriter *json, const char *key, bool value);
void json_member_null(JsonWriter *json, const char *key);
void json_member_text(JsonWriter *json, const char *key, const char *text);
void json_member_hex(JsonWriter *json, const char *key, const uint8_t *bytes, uint64_t count);
// A NUL-padded text field of at most maxCount bytes: `key` and `key`Hex.
void json_stored_text(JsonWriter *json, const char *key, const uint8_t *bytes, uint64_t maxCount);

#endif
