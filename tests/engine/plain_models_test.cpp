// The attractor iteration, seam smoothing, deblocking and colour conversion
// against the plain models of support/engine_models.h, byte for byte, on
// random records and planes (domains partly outside the plane, template
// blocks, every symmetry). The refinement's model is compared in
// reference_test.cpp; here on wide planes of domains near their blocks, as
// photographs have them, where rows of blocks may run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/reconstruct.h"
#include "support/cpu_paths.h"
#include "support/engine_models.h"
#include "support/engine_records.h"

namespace {

// The attractor on every processor path against the plain model on one
// plane: the same pixels and the same sweep count. A null template image
// stands for no template.
void expect_attractor_like_the_model(const std::vector<TransformRecord> &records, int32_t W, int32_t R,
                                     const ReferenceTemplate &tpl, const TemplateImage *image,
                                     const std::vector<uint8_t> &plane, const std::string &label) {
    std::vector<uint8_t> expected = plane;
    const int sweeps = reference_attractor(records, W, R, tpl, expected);
    for (CpuPath path : available_cpu_paths()) {
        std::vector<uint8_t> out = plane;
        DecodeStats stats{};
        ASSERT_EQ(iterate_attractor_path(records.data(), W, R, image, out.data(), &stats, path), 1);
        ASSERT_EQ(out, expected) << label << " " << cpu_path_name(path);
        EXPECT_EQ(stats.largestSweeps, sweeps) << label;
    }
}

// Records whose domains lie near their own block, half of them overlapping
// it, the way an encoder picks them for a photograph; a few farther to the
// side in the rows around, a few anywhere in the plane, a few across its
// borders (clamped reads), and some template blocks. The
// transfer is chosen by `kind`: 0 settles over some passes, 1 brightens
// every pass (so all 64 run), 2 drops everything to black in one pass.
std::vector<TransformRecord> photo_like_records(int32_t W, int32_t R, int kind, std::mt19937 &rng) {
    const int32_t columns = W / 4;
    std::vector<TransformRecord> records(size_t(columns * (R / 4)));
    for (size_t i = 0; i < records.size(); ++i) {
        TransformRecord &r = records[i];
        r = TransformRecord{};
        const int32_t x = 4 * int32_t(i % size_t(columns)), y = 4 * int32_t(i / size_t(columns));
        const uint32_t where = rng() % 32;
        if (where == 0) {
            r.domainX = int32_t(rng() % uint32_t(std::max(W - 7, 1)));
            r.domainY = int32_t(rng() % uint32_t(std::max(R - 7, 1)));
        } else if (where == 1) {
            r.domainX = rng() % 2 ? -1 - int32_t(rng() % 6) : W - 7 + int32_t(rng() % 6);
            r.domainY = y - 2;
        } else if (where == 2) {
            r.domainX = x - 2;
            r.domainY = rng() % 2 ? -1 - int32_t(rng() % 6) : R - 7 + int32_t(rng() % 6);
        } else if (where == 3) {
            // Up to twelve blocks to either side in the rows around.
            r.domainX = x - 48 + int32_t(rng() % 97);
            r.domainY = y - 6 + int32_t(rng() % 9);
        } else {
            // Even offsets from -8 to 4 mostly (half the blocks overlap
            // their domain), odd ones now and then.
            r.domainX = x - 8 + 2 * int32_t(rng() % 7) + (rng() % 8 == 0);
            r.domainY = y - 8 + 2 * int32_t(rng() % 7) + (rng() % 8 == 0);
        }
        r.symmetry = uint8_t(rng() % 8);
        r.fromTemplate = rng() % 12 == 0;
        if (kind == 0) {
            r.offset = int16_t(2048 + int32_t(rng() % 33) - 16);
            r.contrast = uint8_t(7 + rng() % 3);
        } else if (kind == 1) {
            r.offset = 2048 + 8;
            r.contrast = 8;
        } else {
            r.offset = int16_t(rng() % 2048);
            r.contrast = uint8_t(rng() % 9);
        }
    }
    return records;
}

}  // namespace

TEST(PlainModels, RefinementOfPhotoLikeDomainsOnWidePlanes) {
    // Widths with 9 to 49 blocks a row (some with columns beyond the last
    // block), even and odd numbers of block rows, on every path and on 1, 2,
    // 3 and 8 threads: the plain model's bytes.
    struct Size {
        int32_t W, R;
    } sizes[] = {{36, 8}, {68, 12}, {150, 20}, {132, 44}, {196, 36}, {100, 4}};
    std::mt19937 rng(21);
    for (const Size &size : sizes)
        for (int kind = 0; kind < 3; ++kind)
            for (int trial = 0; trial < 4; ++trial) {
                std::vector<TransformRecord> records = photo_like_records(size.W, size.R, kind, rng);
                std::vector<uint8_t> plane(size_t(size.W * size.R));
                for (auto &v : plane) v = uint8_t(rng() % 160);
                std::vector<uint8_t> expected = plane;
                reference_refine(records, size.W, size.R, expected);
                for (CpuPath path : available_cpu_paths())
                    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
                        std::vector<uint8_t> out = plane;
                        ASSERT_EQ(refine_full_resolution_path(records.data(), size.W, size.R, out.data(), path, threads),
                                  1);
                        ASSERT_EQ(out, expected) << size.W << "x" << size.R << " kind " << kind << " trial " << trial
                                                 << " " << cpu_path_name(path) << " threads " << threads;
                    }
            }
}

TEST(PlainModels, AttractorMatchesAPlainReading) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t W = 4 * int32_t(1 + rng() % 10), R = 4 * int32_t(1 + rng() % 10);
        ReferenceTemplate tpl{{}, int32_t(1 + rng() % 9), int32_t(1 + rng() % 9)};
        for (int i = 0; i < tpl.width * tpl.height; ++i) tpl.pixels.push_back(uint8_t(rng()));
        std::vector<TransformRecord> records = random_stage_records(W, R, rng, true);
        std::vector<uint8_t> plane(size_t(W * R));
        for (auto &v : plane) v = uint8_t(rng());
        const TemplateImage image{tpl.pixels.data(), tpl.width, tpl.height};
        expect_attractor_like_the_model(records, W, R, tpl, &image, plane,
                                        "trial " + std::to_string(trial) + " " + std::to_string(W) + "x" +
                                            std::to_string(R));
    }
}

TEST(PlainModels, AttractorMatchesAPlainReadingOnEveryDomainCase) {
    // Planes of 4 to 40 pixels each way (odd half sizes and odd block counts
    // included), every symmetry, template blocks, contrasts 0 to 255 and
    // offsets around 2048.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t W = 4 + int32_t(rng() % 37), R = 4 + int32_t(rng() % 37);
        ReferenceTemplate tpl{{}, int32_t(1 + rng() % 12), int32_t(1 + rng() % 12)};
        for (int i = 0; i < tpl.width * tpl.height; ++i) tpl.pixels.push_back(uint8_t(rng()));
        std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
        for (size_t i = 0; i < records.size(); ++i) {
            TransformRecord &r = records[i];
            r = TransformRecord{};
            const bool nearOwn = rng() % 4 == 0;
            r.domainX = attractor_domain(int32_t(i % size_t(W / 4)) * 4, W, nearOwn ? 3 : rng() % 5, rng);
            r.domainY = attractor_domain(int32_t(i / size_t(W / 4)) * 4, R, nearOwn ? 3 : rng() % 5, rng);
            r.offset = int16_t(2048 + int32_t(rng() % 1201) - 600);
            r.contrast = uint8_t(rng() % 2 ? 4 + rng() % 6 : rng() % 256);
            r.symmetry = uint8_t(rng() % 8);
            r.fromTemplate = rng() % 8 == 0;
            if (r.fromTemplate) r.templateOffset = int16_t(int(rng() % 700) - 350);
        }
        std::vector<uint8_t> plane(size_t(W * R));
        for (auto &v : plane) v = uint8_t(rng());
        const TemplateImage image{tpl.pixels.data(), tpl.width, tpl.height};
        expect_attractor_like_the_model(records, W, R, tpl, &image, plane,
                                        "trial " + std::to_string(trial) + " " + std::to_string(W) + "x" +
                                            std::to_string(R));
    }
}

TEST(PlainModels, AttractorRenderingAtTheEndsOfTheOffsetAndContrastRanges) {
    // Offsets where t - 2048 leaves 16 bits either way, or sits at the edge
    // of 0 and 255, with the smallest and largest contrasts; domains inside
    // the plane, so the rendering takes the vector kernels.
    const int offsets[] = {-32768, -30721, 0, 2047, 2048, 2049, 4088, 30000, 30720, 32767};
    const int contrasts[] = {0, 1, 7, 8, 64, 255};
    const int32_t W = 32, R = 16;
    std::mt19937 rng(23);
    for (int offset : offsets) {
        for (int contrast : contrasts) {
            std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
            for (size_t i = 0; i < records.size(); ++i) {
                TransformRecord &r = records[i];
                r = TransformRecord{};
                r.domainX = int32_t(2 * (rng() % (W / 2 - 3)));
                r.domainY = int32_t(2 * (rng() % (R / 2 - 3)));
                // Half the blocks vary around 2048 so the plane holds a spread of values.
                r.offset = int16_t(i % 2 ? offset : 2048 + int(rng() % 1600));
                r.contrast = uint8_t(i % 2 ? contrast : 4 + int(rng() % 5));
                r.symmetry = uint8_t(rng() % 8);
            }
            std::vector<uint8_t> plane(size_t(W * R), 0);
            expect_attractor_like_the_model(records, W, R, ReferenceTemplate{{0}, 1, 1}, nullptr, plane,
                                            std::to_string(offset) + " " + std::to_string(contrast));
        }
    }
}

TEST(PlainModels, AttractorChainsCutShortOfPixelsOfNoBlock) {
    // One row of 530 blocks, each taking its domain from the next, so the
    // chain from the first pixel is cut at 513 pixels; the 32 pixels listed
    // for its value then run into the last half-plane column (or row), which
    // belongs to no block.
    struct Case {
        const char *name;
        int32_t W, R, lastX, lastY;
    } cases[] = {
        {"uncovered column", 4 * 530 + 2, 4, 4 * 530, 0},
        {"uncovered row", 4 * 530, 6, 4 * 529, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TransformRecord> records(530);
        for (size_t b = 0; b < records.size(); ++b) {
            TransformRecord &r = records[b];
            r = TransformRecord{};
            r.domainX = b + 1 < records.size() ? int32_t(4 * (b + 1)) : c.lastX;
            r.domainY = b + 1 < records.size() ? 0 : c.lastY;
            r.offset = int16_t(2048 + 8 * (b % 5));
            r.contrast = 7;
        }
        std::vector<uint8_t> plane(size_t(c.W * c.R), 50), expected = plane;
        const int sweeps = reference_attractor(records, c.W, c.R, ReferenceTemplate{{0}, 1, 1}, expected);
        DecodeStats stats{};
        ASSERT_EQ(iterate_attractor(records.data(), c.W, c.R, nullptr, plane.data(), &stats), 1);
        EXPECT_EQ(plane, expected);
        EXPECT_EQ(stats.largestSweeps, sweeps);
    }
}

TEST(PlainModels, AttractorDomainsBesideAndOverTheirOwnBlock) {
    // Every fourth block takes its domain at one half-plane displacement
    // from its own corner, 4 or 3 before or 1 or 2 after each way (or none):
    // the 4 x 4 domain then just misses the block, just touches one of its
    // pixels or covers it, which decides whether a sweep may read the whole domain
    // before writing. The other blocks take domains at least 8 half rows
    // away, which on half rows of 8194 pixels is far enough for the sweeps
    // to read whole domains at all.
    const int32_t W = 16388, R = 40;
    std::mt19937 rng(29);
    const int shifts[] = {-4, -3, 0, 1, 2};
    for (int shiftY : shifts) {
        for (int shiftX : shifts) {
            std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
            for (size_t i = 0; i < records.size(); ++i) {
                TransformRecord &r = records[i];
                r = TransformRecord{};
                const int32_t bc = int32_t(i % size_t(W / 4)), br = int32_t(i / size_t(W / 4));
                if (i % 4 == 1) {
                    r.domainX = 4 * bc + 2 * shiftX;
                    r.domainY = 4 * br + 2 * shiftY;
                } else {
                    r.domainX = int32_t(2 * (rng() % uint32_t(W / 2 - 3)));
                    r.domainY = br >= 5 ? 0 : 32;
                }
                // Strong contrasts keep the sweeps moving pixels by more
                // than the fixed point's single samples foresee.
                r.offset = int16_t(2048 + int32_t(rng() % 2401) - 1200);
                r.contrast = uint8_t(rng() % 17);
                r.symmetry = uint8_t(rng() % 8);
            }
            std::vector<uint8_t> plane(size_t(W * R), 0);
            expect_attractor_like_the_model(records, W, R, ReferenceTemplate{{0}, 1, 1}, nullptr, plane,
                                            "shift " + std::to_string(shiftX) + "," + std::to_string(shiftY));
        }
    }
}

TEST(PlainModels, AttractorCyclesShorterAndLongerThanThirtyTwo) {
    // One row of blocks, each taking the next block as its domain and the
    // last one the block `cycle` blocks before the end: the first chain runs
    // along the blocks' top-left half-plane pixels and closes on itself,
    // after a tail of blocks - cycle pixels, in a cycle of `cycle` pixels,
    // shorter than, as long as or longer than the 32 transfers a cycle is
    // evaluated with (their order shows in the values, and so does the place
    // in the cycle where an evaluation that has settled stops).
    struct Case {
        int32_t blocks;
        int32_t cycle;
    } cases[] = {{31, 31}, {32, 32}, {33, 33}, {40, 40}, {65, 65}, {40, 31}, {40, 33},
                 {9, 3},   {12, 2},  {40, 5},  {7, 7},   {20, 6},  {2, 1}};
    std::mt19937 rng(53);
    for (const Case &c : cases) {
        const int32_t W = 4 * c.blocks, R = 4;
        std::vector<TransformRecord> records(size_t(c.blocks));
        for (int32_t j = 0; j < c.blocks; ++j) {
            TransformRecord &r = records[size_t(j)];
            r = TransformRecord{};
            const int32_t next = j + 1 < c.blocks ? j + 1 : c.blocks - c.cycle;
            r.domainX = 4 * next;
            // Contractive transfers with offsets far apart: the values
            // settle into a cycle of their own, a different value at each
            // place of the pixel cycle.
            r.offset = int16_t(1700 + int32_t(rng() % 1200));
            r.contrast = uint8_t(1 + rng() % 7);
        }
        std::vector<uint8_t> plane(size_t(W * R));
        for (auto &v : plane) v = uint8_t(rng());
        expect_attractor_like_the_model(records, W, R, ReferenceTemplate{{0}, 1, 1}, nullptr, plane,
                                        std::to_string(c.blocks) + " blocks, cycle " + std::to_string(c.cycle));
    }
}

TEST(PlainModels, AttractorOnAPlaneWhoseDomainsLieFar) {
    // Half rows of 65538 pixels: a domain one row away from its block lies
    // more than 256 KiB of links away, so the fixed point fetches ahead.
    const int32_t W = 131076, R = 8;
    std::mt19937 rng(37);
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (size_t i = 0; i < records.size(); ++i) {
        TransformRecord &r = records[i];
        r = TransformRecord{};
        const bool top = i < records.size() / 2;
        r.domainX = int32_t(2 * (rng() % uint32_t(W / 2 - 3)));
        r.domainY = top ? 4 : 0;
        r.offset = int16_t(2048 + int32_t(rng() % 801) - 400);
        r.contrast = uint8_t(4 + rng() % 9);
        r.symmetry = uint8_t(rng() % 8);
    }
    std::vector<uint8_t> plane(size_t(W) * size_t(R), 0);
    expect_attractor_like_the_model(records, W, R, ReferenceTemplate{{0}, 1, 1}, nullptr, plane, "far domains");
}

TEST(PlainModels, AttractorPlanesThatSettleLate) {
    // Small planes with strong contrasts and offsets far from 2048 that take
    // from 5 to over 20 sweeps to settle (blocks freezing at different
    // sweeps), on every path against the model. The transfer is monotone, so
    // no plane found this way comes near the 1000-sweep limit.
    std::mt19937 rng(5);
    int latest = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        const int32_t W = 4 * int32_t(1 + rng() % 4), R = 4 * int32_t(1 + rng() % 3);
        std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
        for (TransformRecord &r : records) {
            r = TransformRecord{};
            r.domainX = int32_t(rng() % uint32_t(W)) & ~1;
            r.domainY = int32_t(rng() % uint32_t(R)) & ~1;
            r.contrast = uint8_t(rng() % 3 == 0 ? rng() % 256 : 6 + rng() % 6);
            r.offset = int16_t(2048 - 4000 + int(rng() % 8000));
            r.symmetry = uint8_t(rng() % 8);
        }
        const std::vector<uint8_t> plane(size_t(W * R), 0);
        std::vector<uint8_t> expected = plane;
        const int sweeps = reference_attractor(records, W, R, ReferenceTemplate{{0}, 1, 1}, expected);
        if (sweeps < 5) continue;
        latest = std::max(latest, sweeps);
        expect_attractor_like_the_model(records, W, R, ReferenceTemplate{{0}, 1, 1}, nullptr, plane,
                                        "trial " + std::to_string(trial));
    }
    EXPECT_GE(latest, 20);
}

TEST(PlainModels, SeamSmoothingMatchesAPlainReading) {
    std::mt19937 rng(12);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t W = 8 * int32_t(1 + rng() % 6), H = 8 * int32_t(1 + rng() % 6);
        const bool chroma = rng() % 2;
        const int32_t R = chroma ? 3 * H / 2 : H;
        std::vector<TransformRecord> records = random_stage_records(W, R, rng, true);
        std::vector<uint8_t> plane(size_t(W * R));
        for (auto &v : plane) v = uint8_t(rng());
        std::vector<uint8_t> expected = plane;
        reference_seams(records, W, R, H / 4, chroma, expected);
        ASSERT_EQ(smooth_group_seams(records.data(), W, R, H / 4, chroma, plane.data()), 1);
        ASSERT_EQ(plane, expected) << "trial " << trial << " " << W << "x" << R;
    }
}

TEST(PlainModels, DeblockingMatchesAPlainReadingOnWideRows) {
    // Rows wider than the vector path's window of columns (and odd widths
    // and row counts beside them), so edges on either side of each window
    // seam are filtered; content near 0 and 255 so the clamps come in.
    struct Case {
        int32_t W, H, base;
    } cases[] = {{256, 8, 128}, {264, 14, 2}, {504, 24, 253}, {512, 10, 128}, {522, 16, 0}, {1030, 12, 255}};
    std::mt19937 rng(29);
    for (const Case &c : cases) {
        std::vector<uint8_t> plane(size_t(c.W * (c.H + c.H / 2)));
        for (auto &v : plane) v = uint8_t(std::clamp(c.base + int(rng() % 9) - 4 + (rng() % 16 == 0 ? 20 : 0), 0, 255));
        std::vector<uint8_t> expected = plane;
        reference_deblock(c.W, c.H, true, expected);
        for (CpuPath path : available_cpu_paths()) {
            std::vector<uint8_t> out = plane;
            deblock_plane_path(c.W, c.H, 1, 1, out.data(), path);
            ASSERT_EQ(out, expected) << c.W << "x" << c.H << " " << cpu_path_name(path);
        }
    }
}

TEST(PlainModels, DeblockingMatchesAPlainReading) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 120; ++trial) {
        const int32_t W = 2 * int32_t(1 + rng() % 20), H = 2 * int32_t(1 + rng() % 20);
        const int chroma = int(rng() % 2), filter = int(rng() % 2);
        std::vector<uint8_t> plane(size_t(W * (H + H / 2)));
        // Mostly smooth content with small steps, so that most edges pass the thresholds.
        const int base = int(rng() % 256);
        for (auto &v : plane) v = uint8_t(std::clamp(base + int(rng() % 9) - 4 + (rng() % 16 == 0 ? 20 : 0), 0, 255));
        std::vector<uint8_t> expected = plane;
        reference_deblock(W, H, chroma && filter, expected);
        for (CpuPath path : available_cpu_paths()) {
            std::vector<uint8_t> out = plane;
            deblock_plane_path(W, H, chroma, filter, out.data(), path);
            ASSERT_EQ(out, expected) << "trial " << trial << " " << W << "x" << H << " " << cpu_path_name(path);
        }
    }
}

TEST(PlainModels, ColourConversionMatchesAPlainReading) {
    // Widths up to 80, so that rows have pixels for the vector path beside
    // the clamped columns at both ends.
    std::mt19937 rng(14);
    for (int trial = 0; trial < 120; ++trial) {
        const int32_t W = 2 * int32_t(1 + rng() % 40), L = 2 * int32_t(1 + rng() % 12);
        const int mode = int(rng() % 4);
        const int width = 1 + int(rng() % uint32_t(W)), height = 1 + int(rng() % uint32_t(L));
        std::vector<uint8_t> plane(size_t(W * (L + L / 2)));
        for (auto &v : plane) v = uint8_t(rng());
        std::vector<uint8_t> expected;
        reference_colour(plane, W, L, mode, width, height, expected);
        for (CpuPath path : available_cpu_paths()) {
            std::vector<uint8_t> pixels(size_t(width * height * 3), 0xAA);
            RgbImage image{width, height, pixels.data()};
            convert_yuv420_to_rgb_path(plane.data(), W, L, mode, &image, path);
            ASSERT_EQ(pixels, expected) << "trial " << trial << " mode " << mode << " " << cpu_path_name(path);
        }
    }
}
