#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "engine/reconstruct.h"

namespace {

// Records that carry only a class label (template labels also set fromTemplate).
std::vector<TransformRecord> labelled(const std::vector<uint8_t> &labels) {
    std::vector<TransformRecord> records(labels.size(), TransformRecord{});
    for (size_t i = 0; i < labels.size(); ++i) {
        records[i].classLabel = labels[i];
        records[i].fromTemplate = labels[i] >= 4;
    }
    return records;
}

}  // namespace

TEST(Refinement, LeavesTemplateBlocksAndExactFixedPointsUnchanged) {
    const int32_t W = 8, R = 4;
    TransformRecord tmpl{};
    tmpl.fromTemplate = 1;
    tmpl.classLabel = 4;
    TransformRecord copyLeft{};  // F is the identity: copies the 2 x 2 averages of its domain
    copyLeft.offset = 2048;
    copyLeft.contrast = 8;
    TransformRecord halfOfSelf{};  // v = 50 + v / 2 over its own block: settles at 100
    halfOfSelf.domainX = 4;
    halfOfSelf.offset = 2848;
    halfOfSelf.contrast = 4;

    // A constant plane is an exact fixed point of the copy: nothing moves.
    std::vector<TransformRecord> records = {tmpl, copyLeft};
    std::vector<uint8_t> plane(size_t(W * R), 90), before = plane;
    ASSERT_EQ(refine_full_resolution(records.data(), W, R, plane.data()), 1);
    EXPECT_EQ(plane, before);

    // Template content stays while its neighbour converges.
    records = {tmpl, halfOfSelf};
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 37 + 11);
    before = plane;
    ASSERT_EQ(refine_full_resolution(records.data(), W, R, plane.data()), 1);
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(plane[size_t(y * W + x)], x < 4 ? before[size_t(y * W + x)] : 100) << x << "," << y;

    // A plane of template blocks only is returned as it was.
    std::vector<TransformRecord> templates(6, tmpl);
    std::vector<uint8_t> busy(size_t(8 * 12));
    for (size_t i = 0; i < busy.size(); ++i) busy[i] = uint8_t(i * 37);
    before = busy;
    ASSERT_EQ(refine_full_resolution(templates.data(), 8, 12, busy.data()), 1);
    EXPECT_EQ(busy, before);
}

TEST(SeamSmoothing, WorkedSeamLines) {
    // Four blocks in a row; the seam between block columns 1 and 2 at pixel
    // column 8 (a, b, c, d = columns 6, 7, 8, 9).
    struct Case {
        const char *name;
        std::vector<uint8_t> labels;
        uint8_t left, right;  // flat values left and right of the seam
        uint8_t a, b, c, d;   // expected
    } cases[] = {
        {"two groups, rising", {1, 1, 1, 1}, 100, 120, 104, 105, 115, 116},
        {"two groups, falling", {1, 1, 1, 1}, 120, 100, 116, 114, 106, 104},
        {"single block then group", {0, 0, 1, 1}, 100, 120, 100, 100, 115, 116},
        {"group then template block", {1, 1, 4, 4}, 100, 120, 104, 105, 120, 120},
        {"no groups", {0, 0, 0, 0}, 100, 120, 100, 100, 120, 120},
        {"4 x 4 groups meet nowhere inside", {2, 2, 2, 2}, 100, 120, 100, 100, 120, 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t W = 16, R = 4;
        std::vector<uint8_t> plane(size_t(W * R));
        for (int y = 0; y < R; ++y)
            for (int x = 0; x < W; ++x) plane[size_t(y * W + x)] = x < 8 ? c.left : c.right;
        std::vector<uint8_t> expected = plane;
        for (int y = 0; y < R; ++y) {
            expected[size_t(y * W + 6)] = c.a;
            expected[size_t(y * W + 7)] = c.b;
            expected[size_t(y * W + 8)] = c.c;
            expected[size_t(y * W + 9)] = c.d;
        }
        std::vector<TransformRecord> records = labelled(c.labels);
        ASSERT_EQ(smooth_group_seams(records.data(), W, R, 1, 0, plane.data()), 1);
        EXPECT_EQ(plane, expected);
    }
}

TEST(SeamSmoothing, ClampsAtTheByteRange) {
    // A falling step of 255 -> 0 with steep outer pixels: every write is limited to 0..255.
    const int32_t W = 16, R = 4;
    std::vector<uint8_t> plane(size_t(W * R));
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < W; ++x) plane[size_t(y * W + x)] = x < 8 ? (x == 6 ? 0 : 255) : (x == 9 ? 255 : 0);
    std::vector<TransformRecord> records = labelled({1, 1, 1, 1});
    ASSERT_EQ(smooth_group_seams(records.data(), W, R, 1, 0, plane.data()), 1);
    // b = 255, c = 0: t1 = -16; a = 0, d = 255: t2 = +16 (rising, capped); h = -8.
    EXPECT_EQ(plane[6], 0);    // a + h = -8
    EXPECT_EQ(plane[7], 223);  // b + t1 - t2 = 255 - 32
    EXPECT_EQ(plane[8], 32);   // c - t1 + t2
    EXPECT_EQ(plane[9], 255);  // d - h = 263
}

TEST(SeamSmoothing, GroupsRestartAtChromaAndSkipTheBorders) {
    // A 16 x 16 picture (plane 16 x 24) of 2 x 2 groups everywhere, pixels in
    // a checker of 8 x 8 squares so that every seam has a step across it.
    const int32_t W = 16, H = 16, R = 24;
    auto make_plane = [&] {
        std::vector<uint8_t> plane(size_t(W * R));
        for (int y = 0; y < R; ++y)
            for (int x = 0; x < W; ++x) plane[size_t(y * W + x)] = ((x / 8 + y / 8) % 2) ? 140 : 100;
        return plane;
    };
    std::vector<TransformRecord> records = labelled(std::vector<uint8_t>(4 * 6, 1));

    // With the chroma flag: seams at luminance column 8 and row 8 only. The
    // luminance/chroma border (row 16) and the U/V border (column 8 of the
    // chroma rows) are left alone.
    std::vector<uint8_t> plane = make_plane(), before = plane;
    ASSERT_EQ(smooth_group_seams(records.data(), W, R, H / 4, 1, plane.data()), 1);
    std::set<std::pair<int, int>> changed;
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < W; ++x)
            if (plane[size_t(y * W + x)] != before[size_t(y * W + x)]) changed.insert({x, y});
    for (const auto &p : changed) {
        bool nearColumn = p.first >= 6 && p.first <= 9 && p.second < H;
        bool nearRow = p.second >= 6 && p.second <= 9;
        EXPECT_TRUE(nearColumn || nearRow) << p.first << "," << p.second;
    }
    EXPECT_TRUE(changed.count({8, 0}) && changed.count({7, 15}) && changed.count({0, 8}) && changed.count({15, 7}));

    // Without it the same rows are one plane: the seam at row 16 and the
    // column 8 seam of the lower rows are smoothed too.
    plane = make_plane();
    ASSERT_EQ(smooth_group_seams(records.data(), W, R, R / 4, 0, plane.data()), 1);
    EXPECT_NE(plane[size_t(16 * W + 3)], before[size_t(16 * W + 3)]);
    EXPECT_NE(plane[size_t(20 * W + 8)], before[size_t(20 * W + 8)]);
}
