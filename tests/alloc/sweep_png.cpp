#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "alloc/alloc_sweep.h"
#include "grow_buffer.h"
#include "png/png_commit.h"
#include "png/png_stream.h"
#include "support/test_files.h"

namespace {

// Fails each allocation of one encode in turn: the encode reports -9 and the
// buffer, released by the caller, leaves nothing behind (LeakSanitizer).
TEST(AllocationSweep, PngEncodeFailsCleanly) {
    // Big enough for the stream and the zlib block to grow several times.
    const int width = 70, height = 60;
    std::vector<uint8_t> rgb(width * height * 3);
    std::mt19937 random(1);
    for (auto &v : rgb) v = static_cast<uint8_t>(random());

    GrowBuffer stream = {};
    alloc_failure_arm(0);
    int code = png_encode_rgb(width, height, rgb.data(), &stream);
    long total = alloc_failure_disarm();
    ASSERT_EQ(code, 0);
    ASSERT_FALSE(stream.failed);
    buffer_release(&stream);
    ASSERT_GT(total, 4);
    for (long n = 1; n <= total; ++n) {
        GrowBuffer failing = {};
        alloc_failure_arm(n);
        code = png_encode_rgb(width, height, rgb.data(), &failing);
        alloc_failure_disarm();
        EXPECT_EQ(code, -9) << "allocation " << n << " of " << total;
        buffer_release(&failing);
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
