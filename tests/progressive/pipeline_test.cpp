#include <gtest/gtest.h>

#include "progressive/fif1_fixtures.h"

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
