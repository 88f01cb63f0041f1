// Bounded little-endian field readers. Every report and check reads file
// fields through these, so "read outside the file" is written in one place.
// A read that does not fit leaves *ok at 0 (it is never set back to 1) and
// yields 0.
#ifndef IFSDECODE_FIELDS_H
#define IFSDECODE_FIELDS_H

#include <cstdint>

// True when `count` bytes starting at `offset` lie inside `size` bytes.
inline bool fits(uint64_t size, uint64_t offset, uint64_t count) {
    return offset <= size && count <= size - offset;
}

inline uint32_t get_u16le(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline uint32_t get_u32le(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t read_u8(const uint8_t *data, uint64_t size, uint64_t offset, int *ok) {
    if (!fits(size, offset, 1)) { *ok = 0; return 0; }
    return data[offset];
}
inline uint32_t read_u16le(const uint8_t *data, uint64_t size, uint64_t offset, int *ok) {
    if (!fits(size, offset, 2)) { *ok = 0; return 0; }
    return get_u16le(data + offset);
}
inline uint32_t read_u32le(const uint8_t *data, uint64_t size, uint64_t offset, int *ok) {
    if (!fits(size, offset, 4)) { *ok = 0; return 0; }
    return get_u32le(data + offset);
}
inline int32_t read_i16le(const uint8_t *data, uint64_t size, uint64_t offset, int *ok) {
    return int16_t(uint16_t(read_u16le(data, size, offset, ok)));
}

#endif
