// Shared by the libFuzzer targets: the failure report, a big-endian reader
// for PNG fields, and the fixture writers' default template file
// "stone.ftt" (64 x 32 pixels, identity 0x12345678).
#ifndef IFSDECODE_FUZZ_SUPPORT_H
#define IFSDECODE_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

[[noreturn]] inline void fail(const char *what) {
    fprintf(stderr, "malformed result: %s\n", what);
    abort();
}

inline uint32_t be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline std::vector<uint8_t> default_template_file() {
    const uint32_t width = 64, height = 32, identity = 0x12345678;
    std::vector<uint8_t> file = {'F', 'T', 'T', 0, 0, 0, 0x01, 0x01, uint8_t(width), uint8_t(width >> 8),
                                 uint8_t(height), uint8_t(height >> 8), 8, 0, 0, 0, 26, 0};
    for (uint32_t value : {width * height, identity})
        for (int shift = 0; shift < 32; shift += 8) file.push_back(uint8_t(value >> shift));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) file.push_back(uint8_t((x * 255 / (width - 1) + y * 3) & 0xFF));
    return file;
}

#endif
