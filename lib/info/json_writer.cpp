/*
 * Writes JSON piece by piece into a growable buffer, with no tree in memory and no nesting stack.
 * One flag, `first`, decides on commas: each value or key calls separate, which writes a comma
 * unless the flag is set and then clears it. Opening a container or writing a key sets the flag,
 * and closing a container clears it, so the enclosing level knows it has an element. Nothing
 * checks the call order: callers must follow each key with one value and match every begin with
 * its end.
 */
#include "info/json_writer.h"

#include <cstring>

namespace {

const char kHexDigits[] = "0123456789abcdef";

void separate(JsonWriter *json) {
    if (!json->first) buffer_append_char(json->out, ',');
    json->first = false;
}

// Length of the valid UTF-8 sequence at bytes[0], or 0: shortest forms only,
// no surrogates, nothing above U+10FFFF.
size_t utf8_sequence(const uint8_t *bytes, uint64_t count) {
    // Reads the lead byte before looking at `count`, so callers must pass at least one byte; the
    // loop in json_bytes does.
    const uint8_t lead = bytes[0];
    size_t length;
    uint32_t lowest;
    if (lead < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. They fall
    // through to 0, as do stray continuation bytes 80 to BF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the field is invalid; this test also keeps the loop from
    // reading beyond it.
    if (count < length) return 0;
    // Keeps the payload bits of the lead byte: mask 1F for length 2, 0F for 3, 07 for 4. C3 A9
    // gives 3, then (3 << 6) | 29 hex = E9.
    uint32_t value = lead & (0xFFu >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (bytes[i] & 0x3Fu);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 800 hex; ED A0 80 is
    // the surrogate D800; F4 90 80 80 is 110000 hex.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// \u00XX: control characters, and bytes that are not valid UTF-8 (the
// character of the byte's Latin-1 reading).
void append_unicode_escape(GrowBuffer *out, uint8_t byte) {
    const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
    buffer_append_bytes(out, escape, sizeof escape);
}

uint64_t text_length(const uint8_t *bytes, uint64_t maxCount) {
    uint64_t length = 0;
    while (length < maxCount && bytes[length] != 0) ++length;
    return length;
}

}  // namespace

JsonWriter json_writer(GrowBuffer *out) { return JsonWriter{out, true}; }

void json_begin_object(JsonWriter *json) {
    separate(json);
    buffer_append_char(json->out, '{');
    json->first = true;
}

void json_end_object(JsonWriter *json) {
    buffer_append_char(json->out, '}');
    // Needed after an empty container, which leaves `first` true: the next sibling would otherwise
    // get no comma.
    json->first = false;
}

void json_begin_array(JsonWriter *json) {
    separate(json);
    buffer_append_char(json->out, '[');
    json->first = true;
}

void json_end_array(JsonWriter *json) {
    buffer_append_char(json->out, ']');
    json->first = false;
}

// The key is copied without escaping, so it must hold no quote, backslash or control character.
void json_key(JsonWriter *json, const char *key) {
    separate(json);
    buffer_append_char(json->out, '"');
    buffer_append_bytes(json->out, key, strlen(key));
    buffer_append_bytes(json->out, "\":", 2);
    json->first = true;  // the value follows without a comma
}

void json_uint(JsonWriter *json, uint64_t value) {
    separate(json);
    // Twenty digits are enough for the largest uint64_t, 18446744073709551615.
    char digits[20];
    size_t count = 0;
    // Digits come out lowest first and are appended in reverse. Testing after the first round
    // makes 0 print as "0".
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0) buffer_append_char(json->out, digits[--count]);
}

void json_int(JsonWriter *json, int64_t value) {
    if (value < 0) {
        separate(json);
        buffer_append_char(json->out, '-');
        // Keeps json_uint from putting a comma between the minus sign and the digits.
        json->first = true;
        // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude
        // 9223372036854775808 does not fit the signed type.
        json_uint(json, uint64_t(0) - uint64_t(value));
        return;
    }
    json_uint(json, uint64_t(value));
}

void json_bool(JsonWriter *json, bool value) {
    separate(json);
    buffer_append_bytes(json->out, value ? "true" : "false", value ? 4 : 5);
}

void json_null(JsonWriter *json) {
    separate(json);
    buffer_append_bytes(json->out, "null", 4);
}

void json_seconds(JsonWriter *json, uint64_t amount, uint64_t perSecond) {
    separate(json);
    buffer_append_seconds(json->out, amount, perSecond);
}

void json_text(JsonWriter *json, const char *text) {
    json_bytes(json, reinterpret_cast<const uint8_t *>(text), strlen(text));
}

void json_bytes(JsonWriter *json, const uint8_t *bytes, uint64_t count) {
    separate(json);
    GrowBuffer *out = json->out;
    buffer_append_char(out, '"');
    for (uint64_t i = 0; i < count;) {
        const uint8_t byte = bytes[i];
        const size_t length = utf8_sequence(bytes + i, count - i);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            append_unicode_escape(out, byte);
            i += 1;
        } else if (byte == '"' || byte == '\\') {
            buffer_append_char(out, '\\');
            buffer_append_char(out, byte);
            i += 1;
        } else {
            buffer_append_bytes(out, bytes + i, length);
            i += length;
        }
    }
    buffer_append_char(out, '"');
}

void json_hex(JsonWriter *json, const uint8_t *bytes, uint64_t count) {
    separate(json);
    buffer_append_char(json->out, '"');
    for (uint64_t i = 0; i < count; ++i) {
        buffer_append_char(json->out, kHexDigits[bytes[i] >> 4]);
        buffer_append_char(json->out, kHexDigits[bytes[i] & 15]);
    }
    buffer_append_char(json->out, '"');
}

void json_member_uint(JsonWriter *json, const char *key, uint64_t value) {
    json_key(json, key);
    json_uint(json, value);
}

void json_member_int(JsonWriter *json, const char *key, int64_t value) {
    json_key(json, key);
    json_int(json, value);
}

void json_member_bool(JsonWriter *json, const char *key, bool value) {
    json_key(json, key);
    json_bool(json, value);
}

void json_member_null(JsonWriter *json, const char *key) {
    json_key(json, key);
    json_null(json);
}

void json_member_text(JsonWriter *json, const char *key, const char *text) {
    json_key(json, key);
    json_text(json, text);
}

void json_member_hex(JsonWriter *json, const char *key, const uint8_t *bytes, uint64_t count) {
    json_key(json, key);
    json_hex(json, bytes, count);
}

void json_stored_text(JsonWriter *json, const char *key, const uint8_t *bytes, uint64_t maxCount) {
    // Measured once, so the text and its hex companion cover exactly the same bytes.
    const uint64_t length = text_length(bytes, maxCount);
    json_key(json, key);
    json_bytes(json, bytes, length);
    // The companion key: the member name with "Hex" after it.
    separate(json);
    // json_key takes one whole name, so the joined name is written by hand, with the same comma
    // and flag handling.
    buffer_append_char(json->out, '"');
    buffer_append_bytes(json->out, key, strlen(key));
    buffer_append_bytes(json->out, "Hex\":", 5);
    json->first = true;
    json_hex(json, bytes, length);
}
