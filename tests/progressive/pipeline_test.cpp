/*
 * Synthetic pictures go through write_fif1 and back through decode_plane, and the result is held
 * to one of three standards. Exact pictures must return unchanged, lossy ones must reach a minimum
 * luminance PSNR, and a last set must reproduce a pinned hash. The lossy tests choose the
 * transforms through the four entry lists in Fif1Options and read the layout to confirm that the
 * intended kinds were used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "ifsdecode.h"
#include "support/fif1_fixtures.h"
#include "progressive/progressive_transforms.h"
#include "support/png_read.h"

TEST(ProgressiveRoundTrip, SplittingEveryBlockIsLossless) {
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "grayscale");
        Fif1Picture picture = make_exact_picture(64, 32, colour);
        Fif1Options options;
        const Bytes file = write_fif1(picture, options);
        DecodedPlane decoded = decode_plane(file);
        ASSERT_EQ(decoded.code, 0);
        EXPECT_EQ(plane_component(decoded, 0), picture.y);
        if (colour) {
            EXPECT_EQ(plane_component(decoded, 1), picture.u);
            EXPECT_EQ(plane_component(decoded, 2), picture.v);
        }
    }
}

namespace {

struct LossyCase {
    const char *name;
    std::vector<Fif1Entry> levels[4];
    int flatness;
};

double luma_psnr(const Fif1Picture &picture, const Bytes &file) {
    DecodedPlane decoded = decode_plane(file);
    EXPECT_EQ(decoded.code, 0);
    // EXPECT is used because ASSERT needs a void function. The 0 returned here lies below each
    // pinned value, so the caller's comparison fails too.
    if (decoded.code != 0) return 0;
    Bytes y = plane_component(decoded, 0);
    return psnr(y.data(), picture.y.data(), y.size());
}

}  // namespace

TEST(ProgressiveRoundTrip, LossyLeavesOfEveryMode) {
    // Entries: mode, mask, symmetry count/base codes, contrast count/base codes.
    const Fif1Entry grid{kModeGrid, 3, 8, 0, 12, 0};
    const Fif1Entry centred{kModeCentred, 1, 4, 0, 8, 2};
    const Fif1Entry nearby{kModeNearby, 3, 2, 1, 4, 4};
    const Fif1Entry centredSame{kModeCentred, 3, 8, 8, 1, 4};  // symmetry base 8: same-size domains
    const Fif1Entry gridSame{kModeGrid, 1, 1, 8, 13, 0};
    const Fif1Entry chromaOnly{kModeCentred, 2, 1, 0, 1, 9};  // contrast index 12
    struct Pinned {
        LossyCase c;
        double psnr;  // measured, pinned a little below
    };
    // Within each list the masks combine to 3; in the coarse case centred has mask 1 and
    // chromaOnly supplies the missing 2.
    std::vector<Pinned> cases = {
        {{"three modes", {{grid}, {grid, centred, nearby}, {nearby, centred, grid}, {grid}}, 12}, 21.3},
        {{"same-size cycle", {{centredSame}, {centredSame, gridSame, chromaOnly}, {gridSame, centredSame}, {grid}}, 20},
         20.4},
        {{"coarse", {{grid}, {centred, chromaOnly}, {nearby}, {centred}}, 40}, 19.8},
    };
    for (const Pinned &pinned : cases) {
        const LossyCase &c = pinned.c;
        SCOPED_TRACE(c.name);
        Fif1Picture picture = make_picture(64, 64, true);
        Fif1Options options;
        for (int k = 0; k < 4; ++k) options.levels[k] = c.levels[k];
        options.flatness = c.flatness;
        Fif1Layout layout;
        const Bytes file = write_fif1(picture, options, &layout);
        EXPECT_GE(luma_psnr(picture, file), pinned.psnr);
        // Compared as std::string, since == on two char pointers would compare addresses. Renaming
        // a case silently drops its extra check.
        if (c.name == std::string("three modes")) {
            for (uint32_t used : layout.transformsByMode) EXPECT_GT(used, 0u);
        }
        if (c.name == std::string("same-size cycle")) {
            // Requires same-size blocks that read each other, where the order of reconstruction
            // affects the result.
            EXPECT_GT(layout.mutualSameSizePairs, 0u);
        }
    }
}

// Decoded planes of three encoder-made files with every mode, same-size
// domains and edge-clamped domains, pinned so that faster reconstruction code
// must stay byte-identical.
TEST(ProgressiveRoundTrip, DecodedPlanesArePinned) {
    // One running hash, xor then multiply with 64-bit wraparound, spans the three planes in order.
    // The start value and the order are part of the pinned result.
    uint64_t hash = 1469598103934665603ull;
    for (int variant = 0; variant < 3; ++variant) {
        Fif1Picture picture = make_picture(128, 128, true, variant);
        if (variant == 1) {
            // The wave stays within 120 - 70 = 50 and 120 + 70 = 190, so it fits a byte.
            for (int j = 0; j < 128; ++j)
                for (int i = 0; i < 128; ++i)
                    picture.y[size_t(j) * 128 + i] = uint8_t(120 + 70 * std::sin(i / 17.0) * std::cos(j / 23.0));
        }
        Fif1Options options;
        options.tileWidth = options.tileHeight = 64;
        // Gives 6, 14 and 22 for the three variants.
        options.flatness = 6 + 8 * variant;
        options.searchLeaves = variant == 1;
        options.levels[0] = {{kModeGrid, 3, 8, 0, 12, 0}};
        options.levels[1] = {{kModeGrid, 3, 8, 0, 12, 0}, {kModeCentred, 3, 8, 8, 4, 2}, {kModeNearby, 3, 8, 0, 4, 2}};
        options.levels[2] = {{kModeCentred, 3, 8, 0, 12, 0}, {kModeGrid, 3, 4, 8, 4, 4}};
        options.levels[3] = {{kModeGrid, 3, 8, 0, 12, 0}};
        DecodedPlane decoded = decode_plane(write_fif1(picture, options));
        ASSERT_EQ(decoded.code, 0);
        for (uint8_t b : decoded.plane) {
            hash ^= b;
            hash *= 1099511628211ull;
        }
    }
    // A change to the picture generator or to the fixture encoder moves this value as well, not
    // only a change to the decoder.
    EXPECT_EQ(hash, 0x0aa22a1d7be6fca2ull);
}
