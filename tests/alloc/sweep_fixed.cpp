/*
 * Runs the allocation sweep over a small fixed-profile picture in each modus, expecting success
 * when nothing fails, and checks that the decoder turns down a huge picture before it requests any
 * memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc/alloc_sweep.h"
#include "fixed/fixed_decode.h"
#include "support/fixed_encoder.h"
#include "support/test_files.h"

TEST(AllocationSweep, FixedProfileFileInEveryModus) {
    TempDir dir;
    const std::string fif = dir.file("small.fif");
    write_file(fif, encode_fixed_file(make_test_picture(24, 16)));
    const std::string png = dir.file("small.png");
    for (uint32_t modus = 1; modus <= 3; ++modus) EXPECT_GT(sweep_allocations(fif, png.c_str(), modus, 0), 0);
}

TEST(AllocationSweep, FixedProfileRefusesAnOversizedPictureBeforeAllocating) {
    // The dimensions claim 16384 x 8200 = 134,348,800 pixels.
    Bytes file = fixed_file(16384, 8200, 8, Bytes(4, 0));
    RgbImage image = {};
    alloc_failure_arm(0);
    int code = decode_fixed_profile(file.data(), file.size(), nullptr, &image);
    // Read first, so the count covers the decode call alone.
    EXPECT_EQ(alloc_failure_disarm(), 0);
    EXPECT_EQ(code, -10);
    EXPECT_EQ(image.pixels, nullptr);
}
