#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <utility>

#include "alloc/alloc_sweep.h"
#include "engine/yuv_plane.h"
#include "heap.h"
#include "grow_buffer.h"
#include "png/png_commit.h"
#include "png/png_stream.h"
#include "support/test_files.h"

namespace {

// Fails each allocation of one encode in turn: the encode reports -9 and the
// buffer, released by the caller, leaves nothing behind (LeakSanitizer).
// From RGB rows, and from a plane whose rows are converted as they are
// compressed and whose stream fills several blocks (so the handing over of
// full blocks and their list fail too).
TEST(AllocationSweep, PngEncodeFailsCleanly) {
    // Big enough for the stream and the zlib block to grow several times.
    const int width = 70, height = 60;
    std::vector<uint8_t> rgb(width * height * 3);
    std::mt19937 random(1);
    for (auto &v : rgb) v = static_cast<uint8_t>(random());
    const int side = 320;  // noise: a zlib stream of about 300 KiB
    std::vector<uint8_t> plane(side * side * 3 / 2);
    for (auto &v : plane) v = static_cast<uint8_t>(random());

    for (bool fromPlane : {false, true}) {
        SCOPED_TRACE(fromPlane ? "plane" : "rgb");
        // The plane the encode takes is made before the sweep is armed.
        auto encode = [&](GrowBuffer *stream, long failAt) {
            PlanePicture picture{heap_array<uint8_t>(plane.size()), side, side, kColourYuv, side, side};
            std::copy(plane.begin(), plane.end(), picture.plane.get());
            alloc_failure_arm(failAt);
            const int result = fromPlane ? png_encode_plane_taking(&picture, stream)
                                         : png_encode_rgb(width, height, rgb.data(), stream);
            return std::pair<int, long>{result, alloc_failure_disarm()};
        };
        GrowBuffer stream = {};
        auto [code, total] = encode(&stream, 0);
        ASSERT_EQ(code, 0);
        ASSERT_FALSE(stream.failed);
        buffer_release(&stream);
        ASSERT_GT(total, fromPlane ? 12 : 4);
        for (long n = 1; n <= total; ++n) {
            GrowBuffer failing = {};
            EXPECT_EQ(encode(&failing, n).first, -9) << "allocation " << n << " of " << total;
            buffer_release(&failing);
        }
    }
}

TEST(AllocationSweep, PngCommitFailsWithoutTouchingTheDisk) {
    TempDir dir;
    GrowBuffer stream = {};
    buffer_append_bytes(&stream, "png bytes", 9);
    const std::string target = dir.file("out.png");
    alloc_failure_arm(0);
    ASSERT_EQ(png_commit_file(&stream, target.c_str()), 0);
    long total = alloc_failure_disarm();
    std::filesystem::remove(target);
    ASSERT_GE(total, 1);
    for (long n = 1; n <= total; ++n) {
        alloc_failure_arm(n);
        int code = png_commit_file(&stream, target.c_str());
        alloc_failure_disarm();
        EXPECT_EQ(code, -9) << "allocation " << n << " of " << total;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
    buffer_release(&stream);
}

}  // namespace
