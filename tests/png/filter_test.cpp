/*
 * Checks the filter step that turns RGB rows into filtered rows, each led by a byte naming its
 * filter type, 0 to 4. Flat pictures and a single pixel have expected results written out by hand.
 * Noisy and smooth pictures are instead compared with the reference encoder, on each available CPU
 * path.
 */
#include <gtest/gtest.h>

#include "support/png_test_util.h"
#include "reference_encoder.h"

namespace {

std::vector<int> row_types(int width, int height, const Bytes &filtered) {
    std::vector<int> types;
    // A row takes 1 + 3 * width bytes, so at width 5 the type bytes sit at 0, 16 and 32.
    for (int y = 0; y < height; ++y) types.push_back(filtered[static_cast<size_t>(y) * (1 + 3 * width)]);
    return types;
}

Bytes one_colour(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    Bytes rgb;
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

TEST(Filter, RowTypeChoiceOnFlatPictures) {
    struct Case {
        const char *name;
        int width;
        Bytes rgb;
        std::vector<int> types;
    };
    // Ties go to the lowest type number: black rows cost nothing under any type and stay 0, while
    // later coloured rows become all zeros under Up, type 2.
    const Case cases[] = {
        // Only the first pixel costs anything under Sub; Paeth ties but comes later.
        {"colour, 5 wide", 5, one_colour(5, 3, 200, 40, 90), {1, 2, 2}},
        {"colour, 40 wide", 40, one_colour(40, 3, 1, 2, 3), {1, 2, 2}},
        // One pixel wide: all five types cost the same on the first row.
        {"colour, 1 wide", 1, one_colour(1, 3, 200, 40, 90), {0, 2, 2}},
        {"black", 19, one_colour(19, 3, 0, 0, 0), {0, 0, 0}},
    };
    for (const Case &c : cases) {
        Bytes filtered = library_filter(c.width, 3, c.rgb);
        // Must stop the test on a wrong size, because row_types indexes without a bounds check.
        ASSERT_EQ(filtered.size(), 3u * (1 + 3 * c.width)) << c.name;
        EXPECT_EQ(row_types(c.width, 3, filtered), c.types) << c.name;
    }
}

TEST(Filter, SinglePixelBlock) {
    EXPECT_EQ(library_filter(1, 1, Bytes{10, 20, 30}), (Bytes{0x00, 0x0A, 0x14, 0x1E}));
}

TEST(Filter, FastFiltersMatchTheReferenceOnEveryPath) {
    // Widths around the 16- and 32-byte vector steps, pictures that pick every type.
    for (int width : {1, 2, 5, 6, 11, 12, 21, 22, 64, 97}) {
        for (int kind = 0; kind < 3; ++kind) {
            const int height = 9;
            Bytes rgb = kind == 0 ? noisy_picture(width, height, width)
                        : kind == 1 ? smooth_picture(width, height, width)
                                    : noisy_picture(width, height, width + 1000);
            if (kind == 2) {
                // Gives 126 to 129, on both sides of 128, where a byte read as signed turns
                // negative.
                for (auto &v : rgb) v = static_cast<uint8_t>(v % 4 + 126);  // costs near the sign flip
            }
            Bytes expected = reference_filter_rows(width, height, rgb);
            for (CpuPath path : available_paths()) {
                EXPECT_TRUE(library_filter(width, height, rgb, path) == expected)
                    << "width " << width << " kind " << kind << ", " << path_name(path);
            }
        }
    }
}

TEST(Filter, EveryTypeIsChosenSomewhere) {
    Bytes rgb = smooth_picture(50, 40, 3);
    Bytes noise = noisy_picture(50, 10, 4);
    // Rows 0 to 39 are smooth and 40 to 49 noisy, making the 50 rows filtered below.
    rgb.insert(rgb.end(), noise.begin(), noise.end());
    Bytes filtered = library_filter(50, 50, rgb);
    ASSERT_EQ(filtered, reference_filter_rows(50, 50, rgb));
    std::vector<int> types = row_types(50, 50, filtered);
    for (int t = 0; t < 5; ++t) EXPECT_NE(std::count(types.begin(), types.end(), t), 0) << "type " << t;
}

}  // namespace
