/*
 * Writes pairs of unsigned numbers as one keyed object, key first and then the braces, so the
 * caller must have an object open to receive the member.
 */
#include "info/variant_info.h"

void json_member_size(JsonWriter *json, const char *key, uint64_t width, uint64_t height) {
    json_key(json, key);
    json_begin_object(json);
    json_member_uint(json, "width", width);
    json_member_uint(json, "height", height);
    json_end_object(json);
}

void json_member_grid(JsonWriter *json, const char *key, uint64_t columns, uint64_t rows) {
    json_key(json, key);
    json_begin_object(json);
    json_member_uint(json, "columns", columns);
    json_member_uint(json, "rows", rows);
    json_end_object(json);
}
