// Test pictures and decoding helpers shared by the progressive tests.
#ifndef IFSDECODE_TEST_FIF1_FIXTURES_H
#define IFSDECODE_TEST_FIF1_FIXTURES_H

#include <cstdint>
#include <cstdlib>

#include "progressive/progressive_pipeline.h"
#include "progressive/progressive_transforms.h"
#include "support/fif1_writer.h"

// A smooth picture with some edges, at canvas size; chroma planes for colour.
inline Fif1Picture make_picture(int width, int height, bool colour, int seed = 0) {
    Fif1Picture p;
    p.canvasWidth = width;
    p.canvasHeight = height;
    p.colour = colour;
    p.y.resize(size_t(width) * height);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            int v = 60 + (i * 3 + j * 2 + seed) % 120 + ((i / 24 + j / 20) % 2) * 50;
            p.y[size_t(j) * width + i] = uint8_t(v > 255 ? 255 : v);
        }
    if (colour) {
        p.u.resize(size_t(width / 2) * (height / 2));
        p.v.resize(p.u.size());
        for (int j = 0; j < height / 2; ++j)
            for (int i = 0; i < width / 2; ++i) {
                p.u[size_t(j) * (width / 2) + i] = uint8_t(100 + (i * 2 + seed) % 60);
                p.v[size_t(j) * (width / 2) + i] = uint8_t(90 + ((i + j) / 6 % 2) * 70);
            }
    }
    return p;
}

// Values 8 + 15t: every difference between them, and from 128, can be coded
// exactly, so a picture of them split down to single pixels is lossless.
inline Fif1Picture make_exact_picture(int width, int height, bool colour) {
    Fif1Picture p;
    p.canvasWidth = width;
    p.canvasHeight = height;
    p.colour = colour;
    auto value = [](int i, int j, int salt) { return uint8_t(8 + 15 * ((i * 7 + j * 13 + (i * j) % 5 + salt) % 17)); };
    p.y.resize(size_t(width) * height);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) p.y[size_t(j) * width + i] = value(i, j, 0);
    if (colour) {
        p.u.resize(size_t(width / 2) * (height / 2));
        p.v.resize(p.u.size());
        for (int j = 0; j < height / 2; ++j)
            for (int i = 0; i < width / 2; ++i) {
                p.u[size_t(j) * (width / 2) + i] = value(i, j, 3);
                p.v[size_t(j) * (width / 2) + i] = value(i, j, 9);
            }
    }
    return p;
}

// A flat colour picture: Y 90, U 120, V 140.
inline Fif1Picture make_flat_picture(int width, int height) {
    Fif1Picture p;
    p.canvasWidth = width;
    p.canvasHeight = height;
    p.colour = true;
    p.y.assign(size_t(width) * height, 90);
    p.u.assign(size_t(width / 2) * (height / 2), 120);
    p.v.assign(p.u.size(), 140);
    return p;
}

// 32 x 32 tiles, flatness 20, a grid entry on level 1 and a centred and a
// nearby entry on level 2: leaves of every domain mode.
inline Fif1Options tiled_options() {
    Fif1Options options;
    options.tileWidth = 32;
    options.tileHeight = 32;
    options.flatness = 20;
    options.levels[0] = {{kModeGrid, 3, 2, 0, 3, 2}};
    options.levels[1] = {{kModeCentred, 3, 4, 0, 4, 2}, {kModeNearby, 1, 1, 0, 2, 4}};
    return options;
}

struct DecodedPlane {
    int code = 0;
    Bytes plane;
    int32_t width = 0;
    int32_t height = 0;
    ProgressiveParams params{};
};

inline DecodedPlane decode_plane(const Bytes &file) {
    DecodedPlane out;
    uint8_t *plane = nullptr;
    out.code = decode_progressive_plane(file.data(), file.size(), &plane, &out.params, &out.width, &out.height);
    if (out.code == 0) {
        const size_t rows = size_t(out.params.canvasHeight) + (out.params.colour ? out.params.canvasHeight / 2 : 0);
        out.plane.assign(plane, plane + size_t(out.params.canvasWidth) * rows);
        free(plane);
    }
    return out;
}

// Component c (0 Y, 1 U, 2 V) of a decoded canvas plane.
inline Bytes plane_component(const DecodedPlane &d, int c) {
    const int cw = d.params.canvasWidth, ch = d.params.canvasHeight;
    if (c == 0) return Bytes(d.plane.begin(), d.plane.begin() + size_t(cw) * ch);
    Bytes out;
    for (int j = 0; j < ch / 2; ++j) {
        const uint8_t *row = d.plane.data() + size_t(ch + j) * cw + (c == 2 ? cw / 2 : 0);
        out.insert(out.end(), row, row + cw / 2);
    }
    return out;
}

#endif
