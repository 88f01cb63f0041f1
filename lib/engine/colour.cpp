// Colour conversion of a YuvPlane into 8-bit RGB, with the chroma samples
// sited at the centre of each 2 x 2 luminance group and interpolated
// bilinearly (weights 9, 3, 3, 1 out of 16).
#include <array>
#include <cstddef>

#include "engine/yuv_plane.h"

namespace {

constexpr int floor_div(int numerator, int denominator) {
    int q = numerator / denominator;
    return (numerator % denominator != 0 && ((numerator < 0) != (denominator < 0))) ? q - 1 : q;
}

struct YuvTables {
    std::array<int, 256> rv;
    std::array<int, 256> gv;
    std::array<int, 256> gu;
};

constexpr YuvTables make_yuv_tables() {
    YuvTables t{};
    for (int x = 0; x < 256; ++x) {
        int d = x - 128;
        int magnitude = (16 * (d < 0 ? -d : d) + 4) / 10;
        t.rv[x] = d < 0 ? -magnitude : magnitude;
        t.gv[x] = floor_div(1667 * d + 8, 16);
        t.gu[x] = floor_div(1589 * d + 16, 32);
    }
    return t;
}

// Built at compile time: per-pixel work is look-ups, additions and shifts.
constexpr YuvTables kYuvTables = make_yuv_tables();

inline uint8_t clamp_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int clamp_index(int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }

}  // namespace

void convert_yuv420_to_rgb(const uint8_t *plane, int32_t stride, int32_t lumaRows, int32_t colourMode,
                           RgbImage *image) {
    const int width = image->width;
    const int height = image->height;
    uint8_t *out = image->pixels;
    if (colourMode == kColourGray) {
        for (int i = 0; i < height; ++i) {
            const uint8_t *luma = plane + static_cast<size_t>(i) * stride;
            uint8_t *row = out + static_cast<size_t>(i) * width * 3;
            for (int j = 0; j < width; ++j) {
                row[3 * j] = row[3 * j + 1] = row[3 * j + 2] = luma[j];
            }
        }
        return;
    }
    const int lastChromaRow = lumaRows / 2 - 1;
    const int lastChromaColumn = stride / 2 - 1;
    const uint8_t *chroma = plane + static_cast<size_t>(lumaRows) * stride;
    const int halfStride = stride / 2;
    for (int i = 0; i < height; ++i) {
        const int ownRow = i / 2;
        const int otherRow = clamp_index((i & 1) ? ownRow + 1 : ownRow - 1, lastChromaRow);
        const uint8_t *rowA = chroma + static_cast<size_t>(ownRow) * stride;
        const uint8_t *rowC = chroma + static_cast<size_t>(otherRow) * stride;
        const uint8_t *luma = plane + static_cast<size_t>(i) * stride;
        uint8_t *row = out + static_cast<size_t>(i) * width * 3;
        for (int j = 0; j < width; ++j) {
            const int ownColumn = j / 2;
            const int otherColumn = clamp_index((j & 1) ? ownColumn + 1 : ownColumn - 1, lastChromaColumn);
            const int u = (9 * rowA[ownColumn] + 3 * rowA[otherColumn] + 3 * rowC[ownColumn] + rowC[otherColumn] + 8) >> 4;
            const int vo = halfStride;
            const int v = (9 * rowA[vo + ownColumn] + 3 * rowA[vo + otherColumn] + 3 * rowC[vo + ownColumn] +
                           rowC[vo + otherColumn] + 8) >>
                          4;
            const int y = luma[j];
            int r, g, b;
            if (colourMode == kColourYuv) {
                r = y + kYuvTables.rv[v];
                g = y - floor_div(kYuvTables.gv[v] + kYuvTables.gu[u], 128);
                b = y + 2 * (u - 128);
            } else {
                const int k = (2 * u + 2 * v + 1) / 3;
                r = y + k + 86 - 2 * u;
                g = y + k - 170;
                b = y + k + 86 - 2 * v;
            }
            row[3 * j] = clamp_byte(r);
            row[3 * j + 1] = clamp_byte(g);
            row[3 * j + 2] = clamp_byte(b);
        }
    }
}
