// Bounded little-endian field reading. Every report and check reads the
// fields of a file through a FieldReader, so "read outside the file" is
// written in one place: a read that does not fit yields 0 and clears `ok`,
// which is never set back to 1.
#ifndef IFSDECODE_FIELDS_H
#define IFSDECODE_FIELDS_H

#include <cstdint>
#include <cstring>

// True when `count` bytes starting at `offset` lie inside `size` bytes.
inline bool fits(uint64_t size, uint64_t offset, uint64_t count) {
    return offset <= size && count <= size - offset;
}

struct FieldReader {
    const uint8_t *data;
    uint64_t size;
    int ok;

    bool has(uint64_t offset, uint64_t count) const { return fits(size, offset, count); }

    // The `count` bytes at offset, or null (and ok cleared) when they do not fit.
    const uint8_t *bytes(uint64_t offset, uint64_t count) {
        if (!has(offset, count)) {
            ok = 0;
            return nullptr;
        }
        return data + offset;
    }
    uint32_t u8(uint64_t offset) {
        const uint8_t *p = bytes(offset, 1);
        return p ? p[0] : 0;
    }
    uint32_t u16(uint64_t offset) {
        const uint8_t *p = bytes(offset, 2);
        return p ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) : 0;
    }
    uint32_t u24(uint64_t offset) {
        const uint8_t *p = bytes(offset, 3);
        return p ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) : 0;
    }
    uint32_t u32(uint64_t offset) {
        const uint8_t *p = bytes(offset, 4);
        return p ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24) : 0;
    }
    int32_t i8(uint64_t offset) { return int8_t(uint8_t(u8(offset))); }
    int32_t i16(uint64_t offset) { return int16_t(uint16_t(u16(offset))); }

    // True when the `count` bytes at offset equal `text` (false, and ok
    // cleared, when they do not fit).
    bool equals(uint64_t offset, const void *text, uint64_t count) {
        const uint8_t *p = bytes(offset, count);
        return p && memcmp(p, text, count) == 0;
    }
};

inline FieldReader field_reader(const uint8_t *data, uint64_t size) { return FieldReader{data, size, 1}; }

#endif
