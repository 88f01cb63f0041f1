/*
 * Builds one small picture file in memory and decodes it while each allocation fails in turn. The
 * first test writes the file to disk and sweeps it by path through sweep_allocations in modus 3
 * and 2. The second calls decode_progressive_file directly: a clean run armed with 0 yields the
 * allocation count, and the loop then arms 1 up to that count.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc/alloc_sweep.h"
#include "progressive/progressive_pipeline.h"
#include "support/fif1_writer.h"
#include "support/test_files.h"

namespace {

// Two colour tiles with leaves of both domain kinds (so the same-size
// ordering is built), splits to single pixels and a display palette.
Bytes small_progressive_file() {
    Fif1Picture picture;
    picture.canvasWidth = 64;
    picture.canvasHeight = 32;
    picture.colour = true;
    picture.y.resize(64 * 32);
    picture.u.resize(32 * 16);
    picture.v.resize(32 * 16);
    // The % 90 takes in the whole product before it, so the sum is at most 50 + 63 + 89 = 202 and
    // fits a byte.
    for (size_t i = 0; i < picture.y.size(); ++i) picture.y[i] = uint8_t(50 + (i % 64) + (i / 64) * ((i % 7) + 1) % 90);
    for (size_t i = 0; i < picture.u.size(); ++i) {
        picture.u[i] = uint8_t(110 + i % 19);
        picture.v[i] = uint8_t(140 - i % 23);
    }
    Fif1Options options;
    options.tileWidth = 32;
    options.flatness = 18;
    options.palette = true;
    options.levels[1] = {{0x21, 3, 4, 8, 2, 4}, {0x22, 3, 2, 0, 4, 2}};
    options.levels[2] = {{0x11, 3, 2, 0, 2, 4}, {0x21, 3, 2, 0, 2, 4}};
    return write_fif1(picture, options);
}

}  // namespace

TEST(AllocationSweep, ProgressiveFileInEveryModus) {
    TempDir dir;
    const std::string path = dir.file("small.fif");
    write_file(path, small_progressive_file());
    EXPECT_GT(sweep_allocations(path, nullptr, 3, 0), 5);
    EXPECT_GT(sweep_allocations(path, nullptr, 2, 0), 5);
}

TEST(AllocationSweep, ProgressiveDecodeReleasesEverythingOnFailure) {
    const Bytes file = small_progressive_file();
    RgbImage image{};
    alloc_failure_arm(0);
    ASSERT_EQ(decode_progressive_file(file.data(), file.size(), &image), 0);
    const long total = alloc_failure_disarm();
    free(image.pixels);
    for (long n = 1; n <= total; ++n) {
        RgbImage failing{};
        alloc_failure_arm(n);
        const int code = decode_progressive_file(file.data(), file.size(), &failing);
        alloc_failure_disarm();
        EXPECT_EQ(code, -9) << "allocation " << n << " of " << total;
        // The record starts zeroed and nothing is freed here, so a pointer left behind by a failed
        // decode shows up at once.
        EXPECT_EQ(failing.pixels, nullptr);
    }
}
