// Allocation failures while regions and tiles are decoded on four threads,
// and while a fixed-profile picture's refinement builds and runs its task
// graph:
// whichever worker's allocation fails, the call gives -9 and leaks nothing
// (LeakSanitizer in the sanitizer build). Which allocation comes n-th varies
// from run to run (each worker's tile buffers grow with the tiles it gets),
// and so does the number made: a run that made fewer than n allocations
// succeeds.
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc/alloc_sweep.h"
#include "ifsdecode.h"
#include "support/fif1_fixtures.h"
#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/photo_picture.h"
#include "support/region_encoder.h"

namespace {

void sweep_on_four_threads(const Bytes &file, const char *what) {
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.threads = 4;
    alloc_failure_arm(0);
    ifsdecode_image *image = ifsdecode_decode_memory(file.data(), file.size(), &options);
    const long total = alloc_failure_disarm();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->code, 0) << what;
    free(image);
    for (long n = 1; n <= total; ++n) {
        alloc_failure_arm(n);
        image = ifsdecode_decode_memory(file.data(), file.size(), &options);
        const int32_t imageExpected = alloc_failure_disarm() >= n ? IFSDECODE_ERR_MEMORY : 0;
        if (image) {
            EXPECT_EQ(image->code, imageExpected) << what << ": allocation " << n << " of " << total;
        }
        free(image);
        alloc_failure_arm(n);
        ifsdecode_result *png = ifsdecode_png_memory(file.data(), file.size(), &options);
        const int32_t pngExpected = alloc_failure_disarm() >= n ? IFSDECODE_ERR_MEMORY : 0;
        if (png) {
            EXPECT_EQ(png->code, pngExpected) << what << " PNG: allocation " << n << " of " << total;
        }
        free(png);
    }
}

TEST(AllocationSweep, RegionsAndTilesOnFourThreads) {
    std::vector<RegionRectSpec> regions;
    for (uint32_t x = 0; x < 64; x += 16) regions.push_back(RegionRectSpec{x, 0, 16, 16});
    for (uint32_t profile : {1u, 2u}) {
        RegionFileSpec fileSpec = region_file_spec(0x0102, profile, 2, 64, 16, regions);
        sweep_on_four_threads(encode_region_file(make_canvas_picture(1, 64, 16), fileSpec), "regions");
    }
    sweep_on_four_threads(write_fif1(make_picture(64, 64, true, 3), tiled_options()), "tiles");
}

TEST(AllocationSweep, FixedProfileStagesOnFourThreads) {
    FixedEncoderOptions options;
    options.searchRadius = 1;  // domains near their blocks: the refinement tasks can overlap
    sweep_on_four_threads(encode_fixed_file(make_photo_picture(512, 32), options), "fixed");
}

}  // namespace
