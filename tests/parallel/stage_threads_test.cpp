// The pixel stages on several threads give the bytes of one thread on every
// processor path: colour conversion by row bands, deblocking by row and then
// column bands, refinement as a pipeline of passes and on its task graph,
// seam smoothing by bands of block rows. The planes are chosen to put
// band edges everywhere: sizes that are not multiples of a band, planes two
// blocks wide, single rows, and domains that read blocks other tasks write.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/reconstruct.h"
#include "engine/yuv_plane.h"
#include "support/cpu_paths.h"
#include "support/engine_records.h"

namespace {

const uint32_t kThreadCounts[] = {2, 3, 8, 64};

std::vector<uint8_t> noisy_plane(int32_t W, int32_t rows, std::mt19937 &rng) {
    std::vector<uint8_t> plane(size_t(W) * size_t(rows));
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(rng());
    return plane;
}

// Gentle ramps with a little noise: most block edges pass the deblocking
// thresholds, and some lines are near each limit.
std::vector<uint8_t> smooth_plane(int32_t W, int32_t rows, std::mt19937 &rng) {
    std::vector<uint8_t> plane(size_t(W) * size_t(rows));
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < W; ++x)
            plane[size_t(y) * size_t(W) + size_t(x)] =
                uint8_t(100 + (x / 4) * 3 % 23 + (y / 4) * 5 % 19 + int(rng() % 7));
    return plane;
}

std::string where(CpuPath path, uint32_t threads, int32_t W, int32_t rows) {
    return cpu_path_name(path) + ", " + std::to_string(threads) + " threads, " + std::to_string(W) + " x " +
           std::to_string(rows);
}

}  // namespace

TEST(StageThreads, ColourConversionMatchesOneThread) {
    // plane width, luminance rows, picture width and height
    const struct {
        int32_t W, L, width, height;
    } sizes[] = {{2, 2, 2, 2}, {8, 2, 8, 1}, {8, 64, 8, 63}, {18, 34, 17, 33}, {130, 70, 127, 70}, {64, 300, 64, 300}};
    std::mt19937 rng(20);
    for (const auto &size : sizes) {
        const std::vector<uint8_t> plane = noisy_plane(size.W, size.L + size.L / 2, rng);
        for (int mode : {0, 1, 2})
            for (CpuPath path : available_cpu_paths()) {
                std::vector<uint8_t> one(size_t(size.width) * size_t(size.height) * 3);
                RgbImage image{size.width, size.height, one.data()};
                convert_yuv420_to_rgb_path(plane.data(), size.W, size.L, mode, &image, path, 1);
                for (uint32_t threads : kThreadCounts) {
                    std::vector<uint8_t> many(one.size(), 0xA5);
                    RgbImage manyImage{size.width, size.height, many.data()};
                    convert_yuv420_to_rgb_path(plane.data(), size.W, size.L, mode, &manyImage, path, threads);
                    EXPECT_TRUE(many == one) << "mode " << mode << ", " << where(path, threads, size.W, size.L);
                }
            }
    }
}

TEST(StageThreads, DeblockingMatchesOneThread) {
    // Planes two blocks wide, one row of blocks, bands of 32 rows or columns
    // split at odd places, and luminance and chroma areas of every size.
    const struct {
        int32_t W, H;
    } sizes[] = {{8, 8}, {8, 200}, {200, 8}, {16, 2}, {46, 150}, {200, 90}, {1000, 40}, {72, 72}};
    const struct {
        int chromaPresent, filterChroma;
    } flags[] = {{1, 1}, {1, 0}, {0, 1}};
    std::mt19937 rng(21);
    for (const auto &size : sizes) {
        const int32_t rows = size.H + size.H / 2;
        const std::vector<uint8_t> start = smooth_plane(size.W, rows, rng);
        for (const auto &flag : flags)
            for (CpuPath path : available_cpu_paths()) {
                std::vector<uint8_t> one = start;
                deblock_plane_path(size.W, size.H, flag.chromaPresent, flag.filterChroma, one.data(), path, 1);
                EXPECT_TRUE(one != start || size.W < 8 || size.H < 8) << "the plane gives the filters work";
                for (uint32_t threads : kThreadCounts) {
                    std::vector<uint8_t> many = start;
                    deblock_plane_path(size.W, size.H, flag.chromaPresent, flag.filterChroma, many.data(), path,
                                       threads);
                    EXPECT_TRUE(many == one) << "flags " << flag.chromaPresent << flag.filterChroma << ", "
                                             << where(path, threads, size.W, size.H);
                }
            }
    }
}

namespace {

// Domains within a few blocks of their own block, as encoders pick them: a
// block reads its neighbours on every side, so tasks in neighbouring rows and
// segments read what the others write in the same pass. Some cross the
// plane's borders; one block in twelve is a template block.
std::vector<TransformRecord> local_refinement_records(int32_t W, int32_t R, std::mt19937 &rng) {
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (size_t i = 0; i < records.size(); ++i) {
        TransformRecord &r = records[i];
        r = TransformRecord{};
        r.domainX = int32_t(i % size_t(W / 4)) * 4 - 10 + int32_t(rng() % 17);
        r.domainY = int32_t(i / size_t(W / 4)) * 4 - 10 + int32_t(rng() % 17);
        r.offset = int16_t(1600 + rng() % 900);
        r.contrast = uint8_t(5 + rng() % 4);
        r.symmetry = uint8_t(rng() % 8);
        r.fromTemplate = rng() % 12 == 0;
    }
    return records;
}

}  // namespace

TEST(StageThreads, RefinementTasksMatchOneThread) {
    const struct {
        int32_t W, R;
    } sizes[] = {{4, 4}, {8, 40}, {36, 12}, {100, 60}, {256, 48}};
    using Generator = std::vector<TransformRecord> (*)(int32_t, int32_t, std::mt19937 &);
    const struct {
        const char *name;
        Generator make;
    } kinds[] = {{"local", local_refinement_records},
                 {"varied", varied_refinement_records},
                 {"random", random_refinement_records}};
    // Tasks of single blocks, of a few blocks that split rows unevenly, of
    // whole rows, and as the stage chooses them (where they may not run).
    const uint32_t segmentCounts[] = {0, 1, 3, 7, 1000};
    std::mt19937 rng(22);
    for (const auto &size : sizes)
        for (const auto &kind : kinds) {
            const std::vector<TransformRecord> records = kind.make(size.W, size.R, rng);
            const std::vector<uint8_t> start = noisy_plane(size.W, size.R, rng);
            for (CpuPath path : available_cpu_paths()) {
                std::vector<uint8_t> one = start;
                ASSERT_EQ(refine_full_resolution_path(records.data(), size.W, size.R, one.data(), path, 1), 1);
                for (uint32_t threads : kThreadCounts)
                    for (uint32_t segments : segmentCounts) {
                        std::vector<uint8_t> many = start;
                        const RefineSchedule schedule{threads, segments, segments != 0};
                        ASSERT_EQ(refine_full_resolution_scheduled(records.data(), size.W, size.R, many.data(), path,
                                                                   &schedule),
                                  1);
                        EXPECT_TRUE(many == one) << kind.name << ", " << segments << " segments, "
                                                 << where(path, threads, size.W, size.R);
                    }
            }
        }
}

// Tall planes whose blocks read only rows near them, where the passes run
// as a pipeline, one after another through the rows: passes that stop after
// the first, after a few, or run to the limit of 64 (each pass moves every
// value by an eighth of a grey level), with planes where a pass touches few
// rows and where the rows are barely enough for passes to overlap.
TEST(StageThreads, PassPipelineMatchesOneThread) {
    const struct { int32_t W, R; } sizes[] = {{8, 600}, {44, 1000}, {100, 480}, {20, 260}};
    enum Passes { one, some, limit };
    std::mt19937 rng(23);
    for (const auto &size : sizes)
        for (Passes passes : {one, some, limit}) {
            std::vector<TransformRecord> records = local_refinement_records(size.W, size.R, rng);
            std::vector<uint8_t> start = noisy_plane(size.W, size.R, rng);
            if (passes == one) {
                for (TransformRecord &r : records) r.contrast = 0;
                start.assign(start.size(), 0);
            } else if (passes == limit) {
                for (TransformRecord &r : records) {
                    r.offset = 2049;
                    r.contrast = 8;
                }
                for (uint8_t &v : start) v = uint8_t(v % 100);
            }
            for (CpuPath path : available_cpu_paths()) {
                std::vector<uint8_t> one = start;
                ASSERT_EQ(refine_full_resolution_path(records.data(), size.W, size.R, one.data(), path, 1), 1);
                for (uint32_t threads : kThreadCounts) {
                    std::vector<uint8_t> many = start;
                    ASSERT_EQ(refine_full_resolution_path(records.data(), size.W, size.R, many.data(), path, threads),
                              1);
                    EXPECT_TRUE(many == one)
                        << "passes case " << int(passes) << ", " << where(path, threads, size.W, size.R);
                }
            }
        }
}

TEST(StageThreads, SeamSmoothingMatchesOneThread) {
    // Bands of block rows meet on the two pixel rows above a band: planes of
    // one band, of two, of bands split unevenly, of many short bands, with
    // rows that are not a multiple of 4 and one block wide.
    const struct {
        int32_t W, R;
    } sizes[] = {{128, 24}, {200, 96}, {520, 36}, {40, 1000}, {8, 70}, {4, 523}, {64, 66}};
    std::mt19937 rng(24);
    // The edge flags are made by bands of rows on threads: with and without
    // chroma, and with the luminance rows ending inside a band.
    for (const auto &size : sizes)
        for (int chroma : {1, 0}) {
            std::vector<TransformRecord> records = random_stage_records(size.W, size.R, rng, true);
            const std::vector<uint8_t> start = smooth_plane(size.W, size.R, rng);
            const int32_t lumaRows = chroma ? size.R / 6 : size.R / 4;
            std::vector<uint8_t> one = start;
            ASSERT_EQ(smooth_group_seams(records.data(), size.W, size.R, lumaRows, chroma, one.data(), 1), 1);
            EXPECT_TRUE(one != start) << "the records flag seams";
            for (uint32_t threads : kThreadCounts) {
                std::vector<uint8_t> many = start;
                ASSERT_EQ(smooth_group_seams(records.data(), size.W, size.R, lumaRows, chroma, many.data(), threads),
                          1);
                EXPECT_TRUE(many == one) << threads << " threads, " << size.W << " x " << size.R << ", chroma "
                                         << chroma;
            }
        }
}
