#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/yuv_plane.h"

namespace {

// A plane of width w with l luminance rows, luma filled with y, U with u, V with v.
std::vector<uint8_t> flat_plane(int w, int l, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> plane(static_cast<size_t>(w) * (l + l / 2), y);
    for (int r = 0; r < l / 2; ++r)
        for (int c = 0; c < w; ++c) plane[static_cast<size_t>(l + r) * w + c] = c < w / 2 ? u : v;
    return plane;
}

std::array<int, 3> convert_one(int mode, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> plane = flat_plane(2, 2, y, u, v);
    uint8_t rgb[12];
    RgbImage image{2, 2, rgb};
    convert_yuv420_to_rgb(plane.data(), 2, 2, mode, &image);
    return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace

TEST(ColourConversion, WorkedValuesOfEachMode) {
    struct Case {
        int mode;
        uint8_t y, u, v;
        std::array<int, 3> rgb;
    } cases[] = {
        {1, 77, 128, 128, {77, 77, 77}},   {1, 128, 255, 0, {0, 183, 255}}, {1, 128, 0, 255, {255, 75, 0}},
        {2, 100, 128, 128, {101, 101, 101}}, {2, 0, 0, 0, {86, 0, 86}},     {0, 42, 0, 255, {42, 42, 42}},
        {7, 0, 0, 0, {86, 0, 86}},  // any other mode is EUV
    };
    for (const Case &c : cases) {
        EXPECT_EQ(convert_one(c.mode, c.y, c.u, c.v), c.rgb) << "mode " << c.mode << " Y " << int(c.y);
    }
}

TEST(ColourConversion, GrayscaleReadsNoChroma) {
    // A plane that ends after its luminance rows is enough for grayscale.
    std::vector<uint8_t> luma = {10, 20, 30, 40};
    uint8_t rgb[12];
    RgbImage image{2, 2, rgb};
    convert_yuv420_to_rgb(luma.data(), 2, 2, 0, &image);
    const uint8_t expected[12] = {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40};
    EXPECT_EQ(0, memcmp(rgb, expected, 12));
}

TEST(ColourConversion, CentredInterpolationClampsAtTheBorders) {
    // 4 x 4 luminance, 2 x 2 U samples; V neutral. Luma 128 everywhere.
    const int w = 4, l = 4;
    std::vector<uint8_t> plane = flat_plane(w, l, 128, 0, 128);
    uint8_t *u = plane.data() + l * w;
    u[0] = 128 + 0;   // chroma (0, 0)
    u[1] = 128 + 16;  // chroma (1, 0)
    u[w] = 128 + 32;  // chroma (0, 1)
    u[w + 1] = 128 + 48;
    std::vector<uint8_t> rgb(w * l * 3);
    RgbImage image{w, l, rgb.data()};
    convert_yuv420_to_rgb(plane.data(), w, l, 1, &image);
    // B = Y + 2 (U - 128), so the interpolated U can be read back from blue.
    auto interpolated_u = [&](int row, int column) { return (rgb[(row * w + column) * 3 + 2] - 128) / 2 + 128; };
    // Pixel (0, 0): own row and column 0, neighbours clamped to 0 -> sample (0, 0) only.
    EXPECT_EQ(interpolated_u(0, 0), 128);
    // Pixel (0, 1): own column 0, neighbour column 1: (9*128 + 3*144 + 3*128 + 144 + 8) / 16 = 132.
    EXPECT_EQ(interpolated_u(0, 1), 132);
    // Pixel (1, 1): own (0,0), neighbour row 1 and column 1: (9*128 + 3*144 + 3*160 + 176 + 8)/16 = 140.
    EXPECT_EQ(interpolated_u(1, 1), 140);
    // Pixel (3, 3): own (1,1); neighbours clamped to row 1 / column 1 -> 176.
    EXPECT_EQ(interpolated_u(3, 3), 176);
}

TEST(ColourConversion, ConvertsOnlyTheTopLeftPartOfAWiderPlane) {
    const int w = 8, l = 4;
    std::vector<uint8_t> plane = flat_plane(w, l, 50, 128, 128);
    plane[5] = 200;  // outside the 4 x 2 picture
    plane[w + 1] = 90;
    std::vector<uint8_t> rgb(4 * 2 * 3, 0xAA);
    RgbImage image{4, 2, rgb.data()};
    convert_yuv420_to_rgb(plane.data(), w, l, 1, &image);
    for (int p = 0; p < 8; ++p) {
        int expected = (p == 5) ? 90 : 50;
        EXPECT_EQ(rgb[p * 3], expected) << p;
    }
}
