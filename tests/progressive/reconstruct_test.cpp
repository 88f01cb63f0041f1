#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "progressive/progressive_reconstruct.h"
#include "progressive/progressive_transforms.h"

namespace {

struct Pixel {
    int32_t value, x, y;
};

// The transforms and direct pixels of one component, gathered as the test
// adds them and copied into the decoder's record by tile().
struct TileFixture {
    std::vector<ProgressiveTransform> transforms;
    std::vector<int32_t> values, xs, ys;

    // One 2 x 2 group of direct pixels of one value at (x, y).
    void add_group(int32_t x, int32_t y, int32_t value) {
        const int32_t dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i) add_pixel(Pixel{value, x + dx[i], y + dy[i]});
    }
    void add_pixel(Pixel p) {
        values.push_back(p.value);
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    TileTransforms tile() const {
        TileTransforms out{};
        out.transforms = copy_of(transforms);
        out.transformCount = out.transformCapacity = int32_t(transforms.size());
        out.pixelValues = copy_of(values);
        out.pixelX = copy_of(xs);
        out.pixelY = copy_of(ys);
        out.pixelCount = out.pixelCapacity = int32_t(values.size());
        return out;
    }
    template <typename T>
    static HeapArray<T> copy_of(const std::vector<T> &items) {
        HeapArray<T> copy = heap_array<T>(items.size());
        if (!items.empty()) std::copy(items.begin(), items.end(), copy.get());
        return copy;
    }
};

ProgressiveTransform same_size(int32_t x, int32_t size, int32_t brightness, int32_t domainX) {
    return ProgressiveTransform{x, 0, size, brightness, domainX, 0, 8, 4};  // symmetry 0, factor 1.0
}

int reconstruct(TileFixture &fixture, int32_t width, int32_t height, std::vector<uint8_t> *out) {
    out->assign(size_t(width) * height, 0);
    const TileTransforms tile = fixture.tile();
    return reconstruct_progressive_component(&tile, width, height, out->data(), width);
}

// Domain cells of the direct-pixel area at columns 8..11, rows 0..3 of a
// 12 x 4 component: each 2 x 2 group holds one value.
int32_t group_value(int gx, int gy) { return 60 + 7 * gx + 13 * gy; }

void add_direct_area(TileFixture &fixture) {
    for (int gy = 0; gy < 2; ++gy)
        for (int gx = 0; gx < 2; ++gx) fixture.add_group(8 + 2 * gx, 2 * gy, group_value(gx, gy));
}

int32_t direct_pixel(int x, int y) { return group_value((x - 8) / 2, y / 2); }

}  // namespace

// Transform 0 reads transform 1's range, transform 1 reads the direct pixels.
// The evaluation order starts from the lowest position even though transform
// 0 still waits for transform 1, so at full resolution transform 0 sees
// transform 1's range still filled with its brightness and stays flat.
TEST(ProgressiveReconstruct, SameSizeOrderIsSeededWithTheLowestPosition) {
    TileFixture fixture;
    fixture.transforms = {same_size(0, 4, 100, 2), same_size(4, 4, 50, 4)};
    add_direct_area(fixture);
    std::vector<uint8_t> out;
    ASSERT_EQ(reconstruct(fixture, 12, 4, &out), 1);
    int64_t sum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 8; x < 12; ++x) sum += direct_pixel(x, y);
    const int32_t mean = int32_t((sum + 8) / 16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            int32_t expected = 100;
            if (x >= 8) expected = direct_pixel(x, y);
            else if (x >= 4) expected = direct_pixel(x + 4, y) - mean + 50;
            EXPECT_EQ(out[size_t(y) * 12 + x], expected) << x << "," << y;
        }
}

// Each transform's domain covers part of the other's range: the cycle is
// broken at the lowest position. Transform 1 then reads transform 0's new
// values and, in place, its own cells rewritten earlier in the same row.
TEST(ProgressiveReconstruct, SameSizeCycleStartsAtLowestPositionAndRewritesInPlace) {
    TileFixture fixture;
    fixture.transforms = {same_size(0, 4, 100, 3), same_size(4, 4, 50, 1)};
    add_direct_area(fixture);
    std::vector<uint8_t> out;
    ASSERT_EQ(reconstruct(fixture, 12, 4, &out), 1);

    // Full-resolution model: ranges start at their brightness, direct pixels
    // placed, then transform 0 and transform 1 rewrite in place.
    int32_t image[4][12];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) image[y][x] = x < 4 ? 100 : x < 8 ? 50 : direct_pixel(x, y);
    const int32_t origins[2] = {6, 2}, ranges[2] = {0, 4}, brightness[2] = {100, 50};
    for (int t = 0; t < 2; ++t) {
        int64_t sum = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) sum += image[y][origins[t] + x];
        const int32_t mean = int32_t((sum + 8) / 16);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) image[y][ranges[t] + x] = image[y][origins[t] + x] - mean + brightness[t];
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(out[size_t(y) * 12 + x], image[y][x]) << x << "," << y;
}

// A double-size transform whose domain runs past the right and bottom edges
// reads the edge cells repeatedly; contrast index 12 scales by 1/8 and the
// rounding takes halves upwards, also below zero.
TEST(ProgressiveReconstruct, DoubleSizeDomainClampsAndScalesAnEighth) {
    TileFixture fixture;
    fixture.transforms = {ProgressiveTransform{0, 0, 8, 120, 4, 0, 0, 12}};
    // Cells 4..7 x 0..3 (pixels 8..15 x 0..7), values chosen so that sample
    // minus mean hits -4 and -12 (-0.5 and -1.5 after scaling).
    const int32_t cells[4][4] = {{65, 73, 76, 80}, {60, 72, 84, 88}, {96, 100, 52, 76}, {68, 70, 74, 78}};
    for (int cy = 0; cy < 4; ++cy)
        for (int cx = 0; cx < 4; ++cx) fixture.add_group(8 + 2 * cx, 2 * cy, cells[cy][cx]);
    std::vector<uint8_t> out;
    ASSERT_EQ(reconstruct(fixture, 16, 8, &out), 1);

    auto sample = [&](int i, int j) { return cells[j < 3 ? j : 3][i < 3 ? i : 3]; };
    int64_t sum = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) sum += sample(i, j);
    const int32_t mean = int32_t((sum + 32) / 64);
    auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    ASSERT_EQ(mean, 77);  // cells 65 and 73 give -12 and -4
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const int32_t difference = sample(i, j) - mean;
            const int32_t expected = int32_t(floor_div(8192LL * difference + 32768, 65536)) + 120;
            EXPECT_EQ(out[size_t(j) * 16 + i], expected) << i << "," << j;
        }
    EXPECT_EQ(out[0], 119);  // -1.5 becomes -1
    EXPECT_EQ(out[1], 120);  // -0.5 becomes 0
    for (int cy = 0; cy < 4; ++cy)
        for (int cx = 0; cx < 4; ++cx) EXPECT_EQ(out[size_t(2 * cy + 1) * 16 + 8 + 2 * cx + 1], cells[cy][cx]);
}

TEST(ProgressiveReconstruct, InconsistentTransformsAreRefused) {
    struct Case {
        const char *name;
        std::vector<ProgressiveTransform> transforms;
        std::vector<Pixel> pixels;
    };
    const ProgressiveTransform left{0, 0, 4, 10, 0, 0, 0, 4}, right{4, 0, 4, 10, 0, 0, 0, 4};
    const std::vector<Pixel> group = {{5, 4, 0}, {5, 5, 0}, {5, 4, 1}, {5, 5, 1}};
    const std::vector<Case> cases = {
        {"size below 2", {left, {4, 0, 1, 10, 0, 0, 0, 4}}, {}},
        {"odd x", {left, {5, 0, 2, 10, 0, 0, 0, 4}}, {}},
        {"range outside", {left, {4, 2, 4, 10, 0, 0, 0, 4}}, {}},
        {"overlapping ranges", {left, right, {2, 0, 2, 10, 0, 0, 0, 4}}, {}},
        {"cell left unset", {left}, {}},
        {"pixel count not a multiple of 4", {left}, {{5, 4, 0}, {5, 5, 0}, {5, 4, 1}}},
        {"pixel group on a set cell", {left, right}, group},
        {"pixel group outside", {left}, {{5, 8, 0}, {5, 9, 0}, {5, 8, 1}, {5, 9, 1}}},
        {"direct pixel outside the tile", {left}, {{5, 4, 0}, {5, 5, 0}, {5, 4, 1}, {5, 5, 4}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TileFixture fixture;
        fixture.transforms = c.transforms;
        for (const Pixel &p : c.pixels) fixture.add_pixel(p);
        // A 8 x 4 component: half-resolution cells 0..3 x 0..1.
        std::vector<uint8_t> out;
        EXPECT_EQ(reconstruct(fixture, 8, 4, &out), 0);
    }
    // The same pieces, consistent, do decode.
    TileFixture fixture;
    fixture.transforms = {left};
    for (const Pixel &p : group) fixture.add_pixel(p);
    fixture.add_group(6, 0, 7);
    fixture.add_group(4, 2, 7);
    fixture.add_group(6, 2, 7);
    std::vector<uint8_t> out;
    EXPECT_EQ(reconstruct(fixture, 8, 4, &out), 1);
}
