#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "engine/reconstruct.h"

TEST(Deblocking, EdgeFilterLines) {
    struct Case {
        uint8_t in[6];  // p2 p1 p0 | q0 q1 q2
        uint8_t out[6];
    } cases[] = {
        {{60, 60, 60, 70, 70, 70}, {60, 62, 62, 68, 68, 70}},  // the worked line
        {{70, 70, 70, 60, 60, 60}, {70, 68, 68, 62, 62, 60}},  // mirrored
        {{63, 63, 63, 60, 60, 60}, {63, 62, 62, 61, 61, 60}},  // -5 >> 3 and -1 >> 1 round down
        {{60, 60, 60, 84, 84, 84}, {60, 60, 60, 84, 84, 84}},  // a step of 24 stays
        {{60, 60, 60, 83, 83, 83}, {60, 62, 62, 81, 81, 83}},  // 23 is filtered
        {{50, 54, 60, 62, 62, 62}, {50, 54, 60, 62, 62, 62}},  // p1 - p0 = -6
        {{60, 60, 60, 62, 68, 62}, {60, 60, 60, 62, 68, 62}},  // q1 - q0 = 6
        {{60, 60, 60, 62, 67, 62}, {60, 60, 60, 62, 65, 62}},  // q1 - q0 = 5: only q1 moves
        {{0, 0, 0, 3, 3, 90}, {0, 1, 1, 2, 3, 90}},            // q2 far away: q1 keeps its value
        {{255, 255, 255, 250, 250, 250}, {255, 254, 253, 252, 251, 250}},
    };
    for (const Case &c : cases) {
        for (ptrdiff_t step : {ptrdiff_t(1), ptrdiff_t(7)}) {
            std::vector<uint8_t> line(size_t(6 * step), 0);
            for (int i = 0; i < 6; ++i) line[size_t(i * step)] = c.in[i];
            filter_block_edge(line.data() + 3 * step, step);
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(line[size_t(i * step)], c.out[i]) << "pixel " << i << " step " << step << " in " << int(c.in[0]);
        }
    }
}

namespace {

// A plane whose every 4-pixel column and row band alternates 60 / 64, so each
// block edge passes the thresholds; returns the positions that changed.
std::set<std::pair<int, int>> deblocked_positions(int32_t W, int32_t H, int chromaPresent, int filterChroma) {
    const int32_t rows = H + H / 2;
    std::vector<uint8_t> plane(size_t(W * rows));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < W; ++x) plane[size_t(y * W + x)] = uint8_t(60 + 2 * ((x / 4) % 2) + 2 * ((y / 4) % 2));
    std::vector<uint8_t> before = plane;
    deblock_plane(W, H, chromaPresent, filterChroma, plane.data());
    std::set<std::pair<int, int>> changed;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < W; ++x)
            if (plane[size_t(y * W + x)] != before[size_t(y * W + x)]) changed.insert({x, y});
    return changed;
}

// Pixels an edge at position 4 may change: p1, p0, q0, q1.
bool beside_edge_four(int v) { return v >= 2 && v <= 5; }

}  // namespace

TEST(Deblocking, FiltersTheRightEdgesOfEachPlane) {
    // 8 x 8: luminance edges at 4 only; the 4 x 4 chroma planes are too small.
    for (const auto &p : deblocked_positions(8, 8, 1, 1)) {
        EXPECT_LT(p.second, 8);
        EXPECT_TRUE(beside_edge_four(p.first) || beside_edge_four(p.second)) << p.first << "," << p.second;
    }
    EXPECT_EQ(deblocked_positions(8, 8, 1, 1).count({3, 0}), 1u);

    // 16 x 16: chroma edges at 4 of each 8 x 8 chroma plane, never at the U/V border.
    auto changed = deblocked_positions(16, 16, 1, 1);
    bool chromaFiltered = false;
    for (const auto &p : changed) {
        if (p.second < 16) continue;
        chromaFiltered = true;
        EXPECT_TRUE(beside_edge_four(p.first % 8) || beside_edge_four(p.second - 16)) << p.first << "," << p.second;
    }
    EXPECT_TRUE(chromaFiltered);
    EXPECT_TRUE(changed.count({11, 16}) && changed.count({3, 19}));

    // 10 x 10, luminance only: the edge at 8 has no q2 inside the row, so
    // only the edges at 4 are filtered.
    for (const auto &p : deblocked_positions(10, 10, 0, 0)) {
        EXPECT_LT(p.second, 10);
        EXPECT_TRUE(beside_edge_four(p.first) || beside_edge_four(p.second)) << p.first << "," << p.second;
    }

    // Either flag 0: the chroma rows are untouched.
    for (auto flags : {std::pair<int, int>{0, 1}, {1, 0}})
        for (const auto &p : deblocked_positions(16, 16, flags.first, flags.second)) EXPECT_LT(p.second, 16);
}
