// The reconstruction against a plain model written from the algorithm (64-bit
// products of the 16.16 factors, floor divisions, clamped reads cell by
// cell), on random quad-trees of transforms and pixel groups: every processor
// path, a fresh and a reused working room, seeds inside and outside 0..255.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "progressive/progressive_reconstruct.h"
#include "progressive/progressive_transforms.h"
#include "support/cpu_paths.h"

namespace {

// The vectors values, xs and ys run in parallel, and four consecutive items form one 2 x 2 group
// of direct pixels. Coordinates are in full-size pixels.
struct Component {
    int32_t width = 0, height = 0;
    std::vector<ProgressiveTransform> transforms;
    std::vector<int32_t> values, xs, ys;
};

template <typename T>
HeapArray<T> heap_copy(const std::vector<T> &items) {
    HeapArray<T> copy = heap_array<T>(items.size());
    std::copy(items.begin(), items.end(), copy.get());
    return copy;
}

// The tile owns its copies, so one Component can be run many times. Each capacity equals its
// count, leaving no spare slots.
TileTransforms tile_of(const Component &c) {
    TileTransforms out{};
    out.transforms = heap_copy(c.transforms);
    out.transformCount = out.transformCapacity = int32_t(c.transforms.size());
    out.pixelValues = heap_copy(c.values);
    out.pixelX = heap_copy(c.xs);
    out.pixelY = heap_copy(c.ys);
    out.pixelCount = out.pixelCapacity = int32_t(c.values.size());
    return out;
}

// --- the model ---

struct Grid {
    // Cells are 64-bit so that -1 can mark an unset cell and seeds outside 0..255 fit. Writes
    // through at need valid coordinates, while read moves outside ones to the nearest edge: with
    // width 8, x = -3 reads column 0 and x = 10 reads column 7.
    int32_t width, height;
    std::vector<int64_t> cells;
    int64_t &at(int32_t x, int32_t y) { return cells[size_t(y) * width + x]; }
    int64_t read(int32_t x, int32_t y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return cells[size_t(y) * width + x];
    }
};

// C++ division truncates towards zero, so negative values are handled apart: -5 / 4 would give -1,
// whereas this returns -((5 + 3) / 4) = -2. The divisor must be positive.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Works on the value modulo 1024: 0..255 stay, 256..639 become 255, 640..1023 become 0. So -5
// wraps to 1019 and gives 0, but -400 wraps to 624 and gives 255, which a plain clamp would not.
int64_t wrap_clamp(int64_t v) {
    const int64_t m = ((v % 1024) + 1024) % 1024;
    return m < 256 ? m : m < 640 ? 255 : 0;
}

// Bit 0 mirrors u, bit 1 mirrors w, and from 4 on i and j are swapped first. With n = 4 and s = 5,
// position (1, 0) reads (3 - 0, 1) = (3, 1).
void map_symmetry(int s, int32_t n, int32_t i, int32_t j, int32_t *u, int32_t *w) {
    const int32_t m = n - 1;
    const int32_t table[8][2] = {{i, j}, {m - i, j}, {i, m - j}, {m - i, m - j},
                                 {j, i}, {m - j, i}, {j, m - i}, {m - j, m - i}};
    *u = table[s][0];
    *w = table[s][1];
}

// Samples of a block by range position, with their rounded mean.
int64_t block_samples(const Grid &g, const ProgressiveTransform &t, int32_t n, int32_t ox, int32_t oy, bool four,
                      std::vector<int64_t> *samples) {
    samples->assign(size_t(n) * n, 0);
    int64_t sum = 0;
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            int32_t u, w;
            // Only the low three bits select the symmetry; bit 3 marks a same-size transform.
            map_symmetry(t.transformType & 7, n, i, j, &u, &w);
            // With four set, a sample is the undivided sum of 2 x 2 cells, so the block covers 2n
            // x 2n cells. The missing division by 4 is made up by the larger shift in model_value.
            const int64_t v = four ? g.read(ox + 2 * u, oy + 2 * w) + g.read(ox + 2 * u + 1, oy + 2 * w) +
                                         g.read(ox + 2 * u, oy + 2 * w + 1) + g.read(ox + 2 * u + 1, oy + 2 * w + 1)
                                   : g.read(ox + u, oy + w);
            (*samples)[size_t(j) * n + i] = v;
            sum += v;
        }
    // Half the cell count is added before a division that truncates, unlike floor_div. For n = 2 a
    // sum of 10 gives 12 / 4 = 3, and a sum of -5 gives -3 / 4 = 0; such negative sums can arise
    // from seeds below 0.
    return (sum + int64_t(n) * n / 2) / (int64_t(n) * n);
}

// The shift is 16 for single cells and 18 for sums of four. Adding half the divisor rounds to
// nearest: a factor of 32768 (0.5) and a difference of 3 give (98304 + 32768) / 65536 = 2, and the
// matching sum difference of 12 with shift 18 gives 2 as well.
int64_t model_value(const ProgressiveTransform &t, int64_t difference, int shift) {
    const int64_t factor = kContrastFactors[t.contrastIndex];
    return wrap_clamp(floor_div(factor * difference + (int64_t(1) << (shift - 1)), int64_t(1) << shift) +
                      t.brightness);
}

// Same-size block in place: mean first, then each cell read as it is rewritten.
void model_same_size(Grid *g, const ProgressiveTransform &t, int32_t n, int32_t ox, int32_t oy, int32_t rx,
                     int32_t ry) {
    std::vector<int64_t> samples;
    const int64_t mean = block_samples(*g, t, n, ox, oy, false, &samples);
    // Row by row order matters when domain and range overlap. With the domain one column to the
    // left and symmetry 0, cell i reads cell i - 1 after it was rewritten.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            int32_t u, w;
            map_symmetry(t.transformType & 7, n, i, j, &u, &w);
            g->at(rx + i, ry + j) = model_value(t, g->read(ox + u, oy + w) - mean, 16);
        }
}

// Returns 1 with out filled, or 0 (inconsistent); the checks as in the decoder.
int model_reconstruct(const Component &c, std::vector<uint8_t> *out) {
    // The iterations run on a half-size grid; domain positions are given in its cells, transform
    // positions in full-size pixels.
    const int32_t p = c.width / 2, q = c.height / 2;
    Grid current{p, q, std::vector<int64_t>(size_t(p) * q, -1)};
    // Owner holds a position in the list same, not in c.transforms, and stays -1 for cells that no
    // same-size block covers.
    std::vector<int32_t> owner(size_t(p) * q, -1), same;
    for (size_t k = 0; k < c.transforms.size(); ++k) {
        const ProgressiveTransform &t = c.transforms[k];
        if (t.size < 2 || t.x % 2 || t.y % 2 || t.x / 2 + t.size / 2 > p || t.y / 2 + t.size / 2 > q) return 0;
        for (int32_t j = 0; j < t.size / 2; ++j)
            for (int32_t i = 0; i < t.size / 2; ++i) {
                // A cell already set means overlapping blocks, which is refused. Since -1 means
                // unset, a brightness of -1 also counts as an empty cell.
                if (current.at(t.x / 2 + i, t.y / 2 + j) != -1) return 0;
                current.at(t.x / 2 + i, t.y / 2 + j) = int16_t(t.brightness);
                if (t.transformType & 8) owner[size_t(t.y / 2 + j) * p + t.x / 2 + i] = int32_t(same.size());
            }
        // Appended only after its cells were marked, so that same.size() above was already the
        // position this block receives.
        if (t.transformType & 8) same.push_back(int32_t(k));
    }
    for (size_t g = 0; g < c.values.size(); g += 4) {
        const int32_t x = c.xs[g] / 2, y = c.ys[g] / 2;
        if (x >= p || y >= q || current.at(x, y) != -1) return 0;
        // The half-size cell is the mean of the group, truncated: 10, 11, 11, 11 gives 43 / 4 =
        // 10. The position comes from the group's first pixel.
        current.at(x, y) = int16_t((c.values[g] + c.values[g + 1] + c.values[g + 2] + c.values[g + 3]) / 4);
    }
    for (int64_t v : current.cells)
        if (v == -1) return 0;
    // Dependency order: lowest unvisited position whenever the queue runs dry.
    const size_t k = same.size();
    std::vector<std::vector<int32_t>> dependants(k);
    std::vector<int32_t> unmet(k, 0), order, queue;
    std::vector<bool> visited(k, false);
    for (size_t s = 0; s < k; ++s) {
        const ProgressiveTransform &t = c.transforms[size_t(same[s])];
        for (int32_t j = 0; j < t.size / 2; ++j)
            for (int32_t i = 0; i < t.size / 2; ++i) {
                // Clamped like the reads, so edge cells count for domains that reach outside.
                // Symmetry is left out because it only permutes the cells of the square.
                const int32_t o = owner[size_t(std::clamp(t.domainY + j, 0, q - 1)) * p +
                                        size_t(std::clamp(t.domainX + i, 0, p - 1))];
                // Counted per cell, not per block: reading three cells of one owner adds 3 to
                // unmet and three items to its dependants. A block's reads of itself do not count.
                if (o != -1 && o != int32_t(s)) {
                    ++unmet[s];
                    dependants[size_t(o)].push_back(int32_t(s));
                }
            }
    }
    size_t head = 0;
    while (order.size() < k) {
        // The queue also starts empty, so position 0 comes first even if it has unmet reads: when
        // block 0 reads block 1, and block 1 reads no same-size block, the order is still 0, 1.
        // This also breaks cycles.
        if (head == queue.size()) {
            const size_t lowest = size_t(std::find(visited.begin(), visited.end(), false) - visited.begin());
            unmet[lowest] = 0;
            queue.push_back(int32_t(lowest));
        }
        const int32_t s = queue[head++];
        if (visited[size_t(s)]) continue;
        visited[size_t(s)] = true;
        order.push_back(s);
        // The repeated items bring the counter down cell by cell, so a dependant joins the queue
        // with the last cell it waits for.
        for (int32_t d : dependants[size_t(s)])
            if (!visited[size_t(d)] && --unmet[size_t(d)] == 0) queue.push_back(d);
    }
    std::vector<int64_t> samples;
    for (int iteration = 0; iteration < 4; ++iteration) {
        // Double-size transforms read only this snapshot, so their order in the list has no
        // influence.
        const Grid previous = current;
        for (const ProgressiveTransform &t : c.transforms) {
            if (t.transformType & 8) continue;
            const int32_t n = t.size / 2;
            const int64_t mean = block_samples(previous, t, n, t.domainX, t.domainY, true, &samples);
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i)
                    current.at(t.x / 2 + i, t.y / 2 + j) = model_value(t, samples[size_t(j) * n + i] - mean, 18);
        }
        // Runs after the double-size blocks are written and reads the current grid, so here the
        // computed order does matter.
        for (int32_t s : order) {
            const ProgressiveTransform &t = c.transforms[size_t(same[size_t(s)])];
            model_same_size(&current, t, t.size / 2, t.domainX, t.domainY, t.x / 2, t.y / 2);
        }
    }
    // The final pass takes n x n half-size cells as the source of an n x n full-size block, so
    // single cells with shift 16 replace the sums of four.
    Grid full{c.width, c.height, std::vector<int64_t>(size_t(c.width) * c.height, -1)};
    for (const ProgressiveTransform &t : c.transforms) {
        const int32_t n = t.size;
        if (t.transformType & 8) {
            // Same-size blocks first receive their brightness as a seed, because other same-size
            // blocks may read these cells before they are computed.
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i) full.at(t.x + i, t.y + j) = int16_t(t.brightness);
            continue;
        }
        const int64_t mean = block_samples(current, t, n, t.domainX, t.domainY, false, &samples);
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i)
                full.at(t.x + i, t.y + j) = model_value(t, samples[size_t(j) * n + i] - mean, 16);
    }
    // Direct pixels must be in place before the same-size blocks below, which may read them.
    for (size_t g = 0; g < c.values.size(); ++g) {
        if (c.xs[g] >= c.width || c.ys[g] >= c.height) return 0;
        full.at(c.xs[g], c.ys[g]) = int16_t(c.values[g]);
    }
    for (int32_t s : order) {
        const ProgressiveTransform &t = c.transforms[size_t(same[size_t(s)])];
        // Domain positions are doubled to move from half-size cells to full-size pixels.
        model_same_size(&full, t, t.size, 2 * t.domainX, 2 * t.domainY, t.x, t.y);
    }
    out->assign(full.cells.size(), 0);
    // A cell still at -1 is refused. Otherwise the low byte is kept, which changes only direct
    // pixels outside 0..255: 300 becomes 44 and -300 becomes 212.
    for (size_t i = 0; i < full.cells.size(); ++i) {
        if (full.cells[i] == -1) return 0;
        (*out)[i] = uint8_t(full.cells[i] & 0xFF);
    }
    return 1;
}

// --- random components ---

// A quad-tree over blocks of `top` pixels (16: leaves of 16, 8, 4 or 2; 12:
// leaves of 12 or 6) whose leaves are transforms (double-size or same-size,
// any symmetry and contrast, domains reaching past every edge); blocks of 2
// may be groups of direct pixels. `wide` draws brightness and pixel values
// outside 0..255 as well.
Component random_component(std::mt19937 &rng, int32_t width, int32_t height, bool wide, int sameSizeShare,
                           int32_t top = 16) {
    Component c;
    c.width = width;
    c.height = height;
    // Both bounds are included. The standard does not fix how the distribution uses the generator,
    // so another standard library may produce other components from the same seed.
    auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // With wide set, about one value in four comes from -300..700.
    auto value = [&] { return wide && draw(0, 3) == 0 ? draw(-300, 700) : draw(0, 255); };
    struct Block {
        int32_t x, y, size;
    };
    std::vector<Block> pending;
    // Width and height must be multiples of top, otherwise the last blocks would stick out of the
    // component.
    for (int32_t y = 0; y < height; y += top)
        for (int32_t x = 0; x < width; x += top) pending.push_back({x, y, top});
    while (!pending.empty()) {
        const Block b = pending.back();
        pending.pop_back();
        const int choice = draw(0, 9);
        // Splits only while the half side is even: 16, 8 and 4 can split, 12 splits into 6, and 6
        // stays because 3 is odd.
        if (b.size > 2 && (b.size / 2) % 2 == 0 && choice < 4) {
            const int32_t h = b.size / 2;
            for (const Block child : {Block{b.x, b.y, h}, Block{b.x + h, b.y, h}, Block{b.x, b.y + h, h},
                                      Block{b.x + h, b.y + h, h}})
                pending.push_back(child);
            continue;
        }
        // Blocks of 2 never split, so choices 0 to 5 make about six in ten of them direct pixels,
        // pushed as four consecutive items as the model expects.
        if (b.size == 2 && choice < 6) {
            for (int k = 0; k < 4; ++k) {
                c.values.push_back(value());
                c.xs.push_back(b.x + k % 2);
                c.ys.push_back(b.y + k / 2);
            }
            continue;
        }
        const bool same = draw(0, 99) < sameSizeShare;
        const int32_t reach = 6;
        // Braced initialisers are evaluated from left to right, which keeps the order of the draws
        // fixed. Domains may start up to 6 cells outside the half-size grid on either side.
        ProgressiveTransform t{b.x, b.y, b.size, value(), draw(-reach, width / 2 + reach),
                               draw(-reach, height / 2 + reach), (same ? 8 : 0) + draw(0, 7), draw(0, 12)};
        c.transforms.push_back(t);
    }
    // Separates list order from position, so the dependency order is not simply the scan order.
    std::shuffle(c.transforms.begin(), c.transforms.end(), rng);
    return c;
}

// Returns the buffer even when the component is refused, so the caller has to look at status
// before relying on the bytes.
std::vector<uint8_t> run(const Component &c, ReconstructRoom *room, CpuPath path, int *status) {
    const TileTransforms tile = tile_of(c);
    std::vector<uint8_t> out(size_t(c.width) * c.height, 0);
    *status = reconstruct_progressive_component(&tile, c.width, c.height, out.data(), c.width, room, path);
    return out;
}

}  // namespace

TEST(ProgressiveReconstructModel, RandomComponentsMatchThePlainModelOnEveryPath) {
    struct Case {
        const char *name;
        int32_t width, height;
        bool wide;
        int sameSizeShare;
        int32_t top;
    };
    const Case cases[] = {
        {"double-size only", 64, 32, false, 0, 16},
        {"mixed kinds", 48, 48, false, 30, 16},
        {"same-size mostly", 32, 16, false, 80, 16},
        {"seeds outside 0..255", 64, 48, true, 20, 16},
        {"one row of blocks", 128, 16, false, 10, 16},
        {"sides of 12 and 6", 48, 24, false, 20, 12},
    };
    std::mt19937 rng(20261225);
    // One room for every component of every case and path, as the pipeline
    // keeps it: sizes grow and shrink between calls.
    ReconstructRoom shared{};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        for (int round = 0; round < 12; ++round) {
            const Component c = random_component(rng, k.width, k.height, k.wide, k.sameSizeShare, k.top);
            std::vector<uint8_t> expected;
            // The generator must yield components that the model accepts; otherwise there would be
            // no expected bytes to compare.
            ASSERT_EQ(model_reconstruct(c, &expected), 1);
            for (CpuPath path : available_cpu_paths()) {
                SCOPED_TRACE(cpu_path_name(path));
                ReconstructRoom fresh{};
                int status = 0;
                EXPECT_EQ(run(c, &fresh, path, &status), expected);
                EXPECT_EQ(status, 1);
                // The room still holds what an earlier component or another processor path left in
                // it, and the bytes must not depend on that.
                EXPECT_EQ(run(c, &shared, path, &status), expected);
                EXPECT_EQ(status, 1);
            }
        }
    }
}

// A refused component leaves the room in a state from which the next one
// decodes as from a fresh room.
TEST(ProgressiveReconstructModel, ARoomReusedAfterARefusalGivesTheSameBytes) {
    std::mt19937 rng(7);
    const Component good = random_component(rng, 32, 32, false, 25);
    Component broken = good;
    // The blocks tile the component without overlap, so dropping any transform leaves its cells
    // without a value.
    broken.transforms.pop_back();  // a cell left unset
    std::vector<uint8_t> expected;
    ASSERT_EQ(model_reconstruct(good, &expected), 1);
    for (CpuPath path : available_cpu_paths()) {
        SCOPED_TRACE(cpu_path_name(path));
        ReconstructRoom room{};
        int status = 0;
        // The bytes of the refused run are ignored; only its status and its effect on the room
        // matter.
        run(broken, &room, path, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(run(good, &room, path, &status), expected);
        EXPECT_EQ(status, 1);
    }
}
