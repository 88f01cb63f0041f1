#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "alloc/alloc_sweep.h"
#include "grow_buffer.h"
#include "png/deflate.h"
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

// The same on four threads, where the allocations of the workers (their
// tables, filter rows, segment streams and marks) and of segments parsed
// anew come in an order that varies from run to run, as does their number:
// a run that made fewer than n allocations succeeds. Only the code and the
// leaks are checked.
template <typename Encode>
void sweep_on_four_threads(Encode encode, const char *what) {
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
    sweep_on_four_threads(
        [&](GrowBuffer *out) { return png_encode_rgb_threads(width, height, rgb.data(), out, 4); }, "PNG");
    // Short segments over noise and long runs: joins, segments the true
    // parse steps over and segments parsed anew.
    std::vector<uint8_t> input(60000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = (i / 7000) % 2 ? 0 : static_cast<uint8_t>(random());
    sweep_on_four_threads(
        [&](GrowBuffer *out) {
            return zlib_compress_threads(input.data(), input.size(), out, cpu_best_path(), 4, 3000);
        },
        "segments");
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
