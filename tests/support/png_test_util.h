// Test pictures and thin wrappers that run the library's encoder stages into
// byte vectors.
#ifndef IFSDECODE_TEST_PNG_UTIL_H
#define IFSDECODE_TEST_PNG_UTIL_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "grow_buffer.h"
#include "png/deflate.h"
#include "png/png_commit.h"
#include "png/png_stream.h"
#include "png/png_filter.h"
#include "support/test_files.h"

// `count` bytes drawn from the first `alphabet` byte values.
inline Bytes random_bytes(size_t count, uint32_t seed, uint32_t alphabet) {
    std::mt19937 random(seed);
    Bytes out(count);
    for (auto &v : out) v = static_cast<uint8_t>(random() % alphabet);
    return out;
}

// Equal streams give "", others where they first part (long streams do not
// fit a message).
inline std::string first_difference(const Bytes &a, const Bytes &b) {
    if (a == b) return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
           std::to_string(i);
}

inline Bytes noisy_picture(int width, int height, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    for (auto &v : rgb) v = static_cast<uint8_t>(random());
    return rgb;
}

// Gradients with a little noise: most rows pick Sub, Up, Average or Paeth.
inline Bytes smooth_picture(int width, int height, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint8_t>((x + y) / 2 + random() % 3);
            p[2] = static_cast<uint8_t>(y * 7 + (x / 16) * 5);
        }
    }
    return rgb;
}

// The vector paths this build and processor can run, the portable one first.
inline std::vector<CpuPath> available_paths() {
    std::vector<CpuPath> paths;
    for (CpuPath path : {CpuPath::portable, CpuPath::sse2, CpuPath::avx2}) {
        if (cpu_path_available(path)) paths.push_back(path);
    }
    return paths;
}

inline const char *path_name(CpuPath path) {
    return path == CpuPath::avx2 ? "avx2" : path == CpuPath::sse2 ? "sse2" : "portable";
}

inline Bytes library_filter(int width, int height, const Bytes &rgb, CpuPath path = cpu_best_path()) {
    HeapArray<uint8_t> block;
    uint64_t length = 0;
    if (png_filter_rows_path(width, height, rgb.data(), &block, &length, path) != 0) return {};
    return Bytes(block.get(), block.get() + length);
}

inline Bytes library_zlib(const Bytes &input, CpuPath path = cpu_best_path()) {
    GrowBuffer stream = {};
    int code = zlib_compress_path(input.data(), input.size(), &stream, path);
    Bytes out;
    if (code == 0) out.assign(stream.data, stream.data + stream.length);
    buffer_release(&stream);
    return out;
}

inline Bytes library_png(int width, int height, const Bytes &rgb) {
    GrowBuffer stream = {};
    int code = png_encode_rgb(width, height, rgb.data(), &stream);
    Bytes out;
    if (code == 0 && !stream.failed) out.assign(stream.data, stream.data + stream.length);
    buffer_release(&stream);
    return out;
}

#endif
