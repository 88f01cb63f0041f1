// Allocation failures while regions and tiles are decoded, a fixed-profile
// picture's refinement builds and runs its task graph, and PNG files are
// written, on four threads: whichever worker's allocation fails, the call
// gives -9 and leaks nothing (LeakSanitizer in the sanitizer build). Which
// allocation comes n-th varies
// from run to run (each worker's tile buffers grow with the tiles it gets),
// and so does the number made: a run that made fewer than n allocations
// succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "alloc/alloc_sweep.h"
#include "grow_buffer.h"
#include "ifsdecode.h"
#include "png/deflate.h"
#include "png/png_stream.h"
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
    // The PNG call makes more: those of the PNG writing, on four threads too.
    alloc_failure_arm(0);
    free(ifsdecode_png_memory(file.data(), file.size(), &options));
    const long pngTotal = alloc_failure_disarm();
    for (long n = 1; n <= pngTotal; ++n) {
        if (n <= total) {
            alloc_failure_arm(n);
            image = ifsdecode_decode_memory(file.data(), file.size(), &options);
            const int32_t imageExpected = alloc_failure_disarm() >= n ? IFSDECODE_ERR_MEMORY : 0;
            if (image) {
                EXPECT_EQ(image->code, imageExpected) << what << ": allocation " << n << " of " << total;
            }
            free(image);
        }
        alloc_failure_arm(n);
        ifsdecode_result *png = ifsdecode_png_memory(file.data(), file.size(), &options);
        const int32_t pngExpected = alloc_failure_disarm() >= n ? IFSDECODE_ERR_MEMORY : 0;
        if (png) {
            EXPECT_EQ(png->code, pngExpected) << what << " PNG: allocation " << n << " of " << pngTotal;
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

// PNG writing on four threads: the workers' tables, filter rows, segment
// streams and marks, and segments parsed anew.
template <typename Encode>
void sweep_encode_on_four_threads(Encode encode, const char *what) {
    GrowBuffer stream = {};
    alloc_failure_arm(0);
    ASSERT_EQ(encode(&stream), 0) << what;
    const long total = alloc_failure_disarm();
    buffer_release(&stream);
    ASSERT_GT(total, 8) << what;
    for (long n = 1; n <= total; ++n) {
        GrowBuffer failing = {};
        alloc_failure_arm(n);
        const int code = encode(&failing);
        const int expected = alloc_failure_disarm() >= n ? -9 : 0;
        EXPECT_EQ(code, expected) << what << ": allocation " << n << " of " << total;
        buffer_release(&failing);
    }
}

TEST(AllocationSweep, PngEncodeOnFourThreadsFailsCleanly) {
    // Noise filtered in bands and compressed in two segments.
    const int width = 500, height = 200;
    std::vector<uint8_t> rgb(width * height * 3);
    std::mt19937 random(2);
    for (auto &v : rgb) v = static_cast<uint8_t>(random());
    sweep_encode_on_four_threads(
        [&](GrowBuffer *out) { return png_encode_rgb_threads(width, height, rgb.data(), out, 4); }, "PNG");
    // Short segments over noise and long runs: joins, segments the true
    // parse steps over and segments parsed anew.
    std::vector<uint8_t> input(60000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = (i / 7000) % 2 ? 0 : static_cast<uint8_t>(random());
    sweep_encode_on_four_threads(
        [&](GrowBuffer *out) {
            return zlib_compress_threads(input.data(), input.size(), out, cpu_best_path(), 4, 3000);
        },
        "segments");
    // A plane's rows made by each segment's worker, in short segments over
    // flat rows: segments parsed anew from rows made once more.
    sweep_encode_on_four_threads(
        [&](GrowBuffer *out) {
            const int32_t planeWidth = 120, planeHeight = 200;
            const size_t size = static_cast<size_t>(planeWidth) * (planeHeight + planeHeight / 2);
            HeapArray<uint8_t> plane = heap_array<uint8_t>(size);
            for (size_t i = 0; plane && i < size; ++i) {
                const bool flat = i / planeWidth >= 50 && i / planeWidth < 150;
                plane[i] = flat ? 0x40 : static_cast<uint8_t>(i * 2654435761u >> 13);
            }
            PlanePicture picture = {std::move(plane), planeWidth, planeHeight, kColourYuv, planeWidth, planeHeight};
            return png_encode_threads_segmented(0, 0, nullptr, &picture, out, 4, 3000);
        },
        "plane segments");
}

}  // namespace
