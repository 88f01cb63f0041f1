// Small integer helpers shared by the readers and the pixel stages.
#ifndef IFSDECODE_INTEGER_H
#define IFSDECODE_INTEGER_H

#include <cstdint>

// a / b rounded up (b > 0, a + b - 1 must not wrap).
constexpr uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }
constexpr uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Number of bits that code a number below count: the smallest n with
// 2^n >= count, 0 for a count of 0 or 1.
inline int bits_for(uint64_t count) {
    int bits = 0;
    while (bits < 64 && (uint64_t(1) << bits) < count) ++bits;
    return bits;
}

// value limited to low .. high.
template <typename T>
constexpr T clamp_range(T value, T low, T high) {
    return value < low ? low : (value > high ? high : value);
}

constexpr uint8_t clamp_byte(int value) { return uint8_t(value < 0 ? 0 : (value > 255 ? 255 : value)); }

// An index limited to 0 .. limit - 1 (limit > 0).
template <typename T>
constexpr T clamp_index(T value, T limit) {
    return value < 0 ? 0 : (value >= limit ? limit - 1 : value);
}

#endif
