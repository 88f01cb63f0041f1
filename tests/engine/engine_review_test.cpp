// A second, independent reading of the reconstruction stages: each stage is
// written out again here in its plainest form, straight from the rules, and
// compared byte for byte with the library on random records and planes
// (domains partly outside the plane, template blocks, every symmetry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/reconstruct.h"

namespace {

// Brings v into 0 to limit - 1, so a read past a border repeats the border row or column. The
// 64-bit type leaves room for sums of a domain coordinate and a block offset. limit must be at
// least 1; 0 would give -1.
int64_t clamp_to(int64_t v, int64_t limit) { return std::min<int64_t>(std::max<int64_t>(v, 0), limit - 1); }
int clamp_byte(int v) { return std::min(255, std::max(0, v)); }

// Maps pixel (x, y) of an n x n block to the domain position it reads. Symmetries 4 to 7 swap the
// axes first; an odd s then mirrors the column, and bit 1 of s mirrors the row. With n = 4 and s =
// 5, pixel (1, 0) reads column 3, row 1. s indexes the table directly and must be 0 to 7.
void symmetry(int s, int n, int x, int y, int *sx, int *sy) {
    const int m = n - 1;
    const int table[8][2] = {{x, y},         {m - x, y},     {x, m - y}, {m - x, m - y},
                             {y, x},         {m - y, x},     {y, m - x}, {m - y, m - x}};
    *sx = table[s][0];
    *sy = table[s][1];
}

// Applies a block's brightness map to one value. Below 2048 the result is 0, so the later division
// sees no negative number and + 32 rounds to nearest. With offset 2048 and contrast 7, v = 100
// gives (800 * 7 + 32) / 64 = 88; contrast 8 at that offset returns v itself.
int transfer(const TransformRecord &r, int v) {
    const int t = r.offset + 8 * v;
    if (t < 2048) return 0;
    return std::min(255, ((t - 2048) * r.contrast + 32) / 64);
}

// Pixels are stored row by row without padding, width bytes per row. Both sizes must be at least
// 1, because reads clamp to the last row and column.
struct Template {
    std::vector<uint8_t> pixels;
    int32_t width, height;
};

// The position is clamped before the read and the sum after it, so a domain outside the template
// repeats its border pixels and a large templateOffset saturates at 0 or 255.
int template_byte(const Template &t, const TransformRecord &r, int64_t x, int64_t y) {
    return clamp_byte(t.pixels[size_t(clamp_to(y, t.height) * t.width + clamp_to(x, t.width))] + r.templateOffset);
}

// Attractor iteration, phase by phase, with plain vectors.
int reference_attractor(const std::vector<TransformRecord> &records, int32_t W, int32_t R, const Template &tpl,
                        std::vector<uint8_t> &plane) {
    // Without one whole 4 x 4 block there is nothing to iterate: the plane stays as it is and the
    // sweep count is reported as 1.
    if (R < 4 || W < 4) return 1;
    // Iteration runs on a plane of half the width and height, where each 4 x 4 block covers 2 x 2
    // pixels. W = 10 gives 5 half columns but 2 blocks, so the fifth column belongs to no block.
    const int HW = W / 2, HR = R / 2, BC = W / 4, BR = R / 4;
    const int N = HW * HR;
    // mark stores the starting pixel of the walk that last visited a pixel. Each walk has a
    // different start, so nothing needs clearing between walks.
    std::vector<int> half(size_t(N), 0), successor(size_t(N), 0), owner(size_t(N), -1), mark(size_t(N), -1);
    std::vector<int> resolved(size_t(N), 0);
    for (int br = 0; br < BR; ++br)
        for (int bc = 0; bc < BC; ++bc) {
            const int index = br * BC + bc;
            const TransformRecord &r = records[size_t(index)];
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int p = (2 * br + dy) * HW + 2 * bc + dx;
                    owner[size_t(p)] = index;
                    // A template block has its final half-size values at once: each is the rounded
                    // mean of the 2 x 2 template pixels it stands for. Marking it resolved makes
                    // it an end point for the chains below.
                    if (r.fromTemplate) {
                        int sum = 0;
                        for (int j = 0; j < 2; ++j)
                            for (int i = 0; i < 2; ++i) {
                                int c, rr;
                                symmetry(r.symmetry, 4, 2 * dx + i, 2 * dy + j, &c, &rr);
                                sum += template_byte(tpl, r, int64_t(r.domainX) + c, int64_t(r.domainY) + rr);
                            }
                        half[size_t(p)] = (sum + 2) / 4;
                        resolved[size_t(p)] = 1;
                        successor[size_t(p)] = p;
                    } else {
                        // Other blocks follow one half-plane pixel instead of a mean of four, so
                        // every pixel has exactly one successor and the plane becomes a set of
                        // chains. The halving of domainX and domainY truncates toward zero: -3
                        // becomes -1, not -2.
                        int c, rr;
                        symmetry(r.symmetry, 4, 2 * dx, 2 * dy, &c, &rr);
                        successor[size_t(p)] =
                            int(clamp_to(r.domainY / 2 + rr, HR) * HW + clamp_to(r.domainX / 2 + c, HW));
                    }
                }
        }
    // Pixels outside every block (a half width or height that is odd) are
    // resolved zeros.
    for (int p = 0; p < N; ++p)
        if (owner[size_t(p)] < 0) resolved[size_t(p)] = 1;
    // A pixel of no block keeps its zero.
    auto F = [&](int pixel, int v) {
        // For a pixel of no block the incoming value is ignored, so its successor, left at 0
        // above, cannot influence the result.
        return owner[size_t(pixel)] < 0 ? 0 : transfer(records[size_t(owner[size_t(pixel)])], v);
    };
    // Gives each pixel a starting value by walking its chain to a known value, then applying the
    // brightness maps on the way back. Pixels resolved by an earlier walk end later ones.
    for (int p = 0; p < N; ++p) {
        if (resolved[size_t(p)]) continue;
        std::vector<int> stack{p};
        mark[size_t(p)] = p;
        int q = successor[size_t(p)];
        int v;
        for (;;) {
            if (resolved[size_t(q)]) {
                v = half[size_t(q)];
                break;
            }
            // A mark equal to p means the walk has met itself, so the chain is a cycle; the size
            // test cuts off long chains at 513 pixels. Either way no known value is available and
            // one has to be approximated.
            if (mark[size_t(q)] == p || stack.size() >= 513) {
                int m[32];
                // Lists 32 pixels from q onward and applies their maps from the farthest back to
                // q, starting at 128. After a cut the list can run into resolved pixels; their
                // maps are still applied and their stored values are not used.
                m[0] = q;
                for (int i = 1; i < 32; ++i) m[i] = successor[size_t(m[i - 1])];
                v = 128;
                for (int i = 31; i >= 0; --i) v = F(m[i], v);
                break;
            }
            stack.push_back(q);
            mark[size_t(q)] = p;
            q = successor[size_t(q)];
        }
        // The top of the stack is the pixel nearest the chain's end, and v is its successor's
        // value at that moment. Popping in this order hands each pixel the finished value of the
        // next one. In a cycle, q is on the stack too and gets its value here.
        while (!stack.empty()) {
            const int pixel = stack.back();
            stack.pop_back();
            v = F(pixel, v);
            half[size_t(pixel)] = v;
            resolved[size_t(pixel)] = 1;
        }
    }
    // A frozen block is never computed again, even if the pixels it reads change in a later sweep.
    // Recomputing it could change the final bytes.
    std::vector<int> frozen(size_t(BC * BR), 0);
    int k = 0;
    // Sweeps update the half plane in place, so a block sees the new values of blocks before it
    // and the old values of those after it. Block order is therefore part of the result.
    for (int sweep = 0; sweep < 1000; ++sweep) {
        bool changed = false;
        for (int b = 0; b < BC * BR; ++b) {
            if (frozen[size_t(b)]) continue;
            const TransformRecord &r = records[size_t(b)];
            // Template values do not depend on the half plane, so these blocks freeze in the first
            // sweep without counting as a change.
            if (r.fromTemplate) {
                frozen[size_t(b)] = 1;
                continue;
            }
            const int br = b / BC, bc = b % BC;
            bool blockChanged = false;
            // Column first, then row. The order matters when a block's domain overlaps the block
            // itself, since the later pixels then read values just written.
            const int order[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            for (const auto &o : order) {
                int cx, cy;
                // The symmetry permutes the four 2 x 2 cells of the domain. Pixels inside a cell
                // need no reordering because their mean is the same in any order.
                symmetry(r.symmetry, 2, o[0], o[1], &cx, &cy);
                const int64_t col = r.domainX / 2 + 2 * cx, row = r.domainY / 2 + 2 * cy;
                int sum = 0;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) sum += half[size_t(clamp_to(row + j, HR) * HW + clamp_to(col + i, HW))];
                const int value = transfer(r, (sum + 2) / 4);
                int &target = half[size_t((2 * br + o[1]) * HW + 2 * bc + o[0])];
                // The difference is taken modulo 256, so up to 4 either way counts as unchanged,
                // even across the wrap: going from 255 to 1 gives 2.
                const int diff = ((value - target) % 256 + 256) % 256;
                if (!(diff <= 4 || diff >= 252)) blockChanged = true;
                // The new value is stored even when the change is too small to count, so a block
                // freezes with its latest values.
                target = value;
            }
            if (blockChanged)
                changed = true;
            else
                frozen[size_t(b)] = 1;
        }
        if (!changed) break;
        ++k;
    }
    // Writes the full-size picture from the settled half plane. Each output pixel reads one
    // half-plane pixel of the 4 x 4 domain, or the template at full resolution. Columns and rows
    // beyond the last whole block keep their earlier content.
    for (int br = 0; br < BR; ++br)
        for (int bc = 0; bc < BC; ++bc) {
            const TransformRecord &r = records[size_t(br * BC + bc)];
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) {
                    int c, rr;
                    symmetry(r.symmetry, 4, dx, dy, &c, &rr);
                    uint8_t &out = plane[size_t((4 * br + dy) * W + 4 * bc + dx)];
                    if (r.fromTemplate)
                        out = uint8_t(template_byte(tpl, r, int64_t(r.domainX) + c, int64_t(r.domainY) + rr));
                    else
                        out = uint8_t(transfer(
                            r, half[size_t(clamp_to(r.domainY / 2 + rr, HR) * HW + clamp_to(r.domainX / 2 + c, HW))]));
                }
        }
    // k counts the sweeps that changed something, so the closing sweep without change is added. If
    // all 1000 sweeps changed something, the minimum keeps the result at 1000.
    return std::min(k, 999) + 1;
}

// About two fifths of the step across the seam, limited to 16 from a difference of 39 on. A step
// of 10 gives 22 / 5 = 4, and -10 gives -4; a step of 1 gives 0.
int step_table(int d) {
    const int v = std::min(16, (2 * std::abs(d) + 2) / 5);
    return d < 0 ? -v : v;
}
// Rising and falling slopes are treated differently: 11 gives 12 / 6 = 2, but -11 gives -(12 / 10)
// = -1. The first nonzero results are at 5 and -9.
int slope_table(int d) { return d >= 0 ? std::min(16, (d + 1) / 6) : -std::min(16, (-d + 1) / 10); }

// Works in two stages: blocks first flag the group borders they lie on, then the flagged seams are
// smoothed. Bits 1 and 2 mark the seam left of a block, set from its right and left side; bits 4
// and 8 mark the seam above it, set from below and above.
void reference_seams(const std::vector<TransformRecord> &records, int32_t W, int32_t R, int32_t lumaBlockRows,
                     bool chroma, std::vector<uint8_t> &plane) {
    const int BC = W / 4, BR = R / 4;
    // The extra row and column take the right and bottom flags of the last blocks. The smoothing
    // loop does not visit them, so the plane's outer borders stay as they are.
    std::vector<int> flags(size_t((BC + 1) * (BR + 1)), 0);
    auto flag = [&](int i, int j) -> int & { return flags[size_t(i * (BC + 1) + j)]; };
    for (int i = 0; i < BR; ++i)
        for (int j = 0; j < BC; ++j) {
            const int label = records[size_t(i * BC + j)].classLabel;
            if (label != 1 && label != 2) continue;
            // Label 1 forms groups of 2 x 2 blocks and label 2 groups of 4 x 4.
            const int f = label == 1 ? 2 : 4;
            // Chroma rows are counted from the first chroma row, so their groups start there
            // whatever the number of luminance rows.
            const int g = i < lumaBlockRows ? i : i - lumaBlockRows;
            if (j % f == 0) flag(i, j) |= 1;
            if (j % f == f - 1) flag(i, j + 1) |= 2;
            if (g % f == 0) flag(i, j) |= 4;
            if (g % f == f - 1) flag(i + 1, j) |= 8;
        }
    // The top and left borders of the plane have no pixels on their far side, which the smoothing
    // would read.
    for (int j = 0; j <= BC; ++j) flag(0, j) &= ~12;
    for (int i = 0; i <= BR; ++i) flag(i, 0) &= ~3;
    // The borders between luminance and chroma, and between U and V at block column W / 8,
    // separate unrelated pictures and must not be blended.
    if (chroma) {
        for (int j = 0; j <= BC; ++j) flag(lumaBlockRows, j) &= ~12;
        for (int i = lumaBlockRows; i <= BR; ++i) flag(i, W / 8) &= ~3;
    }
    if (R < 4 || W < 4) return;
    // Reads all four pixels before writing, then changes just the sides whose group asked for it.
    // For 60 60 | 70 70, t1 = 4, t2 = 1 and h = 2, which gives 62 63 | 67 68 when both sides are
    // set.
    auto smooth = [&](size_t pc, size_t stride, bool own, bool other) {
        const int a = plane[pc - 2 * stride], b = plane[pc - stride], c = plane[pc], d = plane[pc + stride];
        const int t1 = step_table(c - b), t2 = slope_table(d - a), h = t1 / 2;
        if (own) {
            plane[pc] = uint8_t(clamp_byte(c - t1 + t2));
            plane[pc + stride] = uint8_t(clamp_byte(d - h));
        }
        if (other) {
            plane[pc - stride] = uint8_t(clamp_byte(b + t1 - t2));
            plane[pc - 2 * stride] = uint8_t(clamp_byte(a + h));
        }
    };
    // Seams are smoothed in place, block by block, the left seam before the upper one. Later seams
    // read pixels already changed, so another order gives other bytes.
    for (int i = 0; i < BR; ++i)
        for (int j = 0; j < BC; ++j) {
            const int F = flag(i, j);
            if (F & 3)
                for (int y = 4 * i; y < 4 * i + 4; ++y) smooth(size_t(y * W + 4 * j), 1, F & 1, F & 2);
            if (F & 12)
                for (int x = 4 * j; x < 4 * j + 4; ++x) smooth(size_t(4 * i * W + x), size_t(W), F & 4, F & 8);
        }
}

// One edge line: q0 at index i, neighbours `step` apart.
void reference_edge(std::vector<uint8_t> &plane, size_t i, size_t step) {
    // All six pixels are read first, so every formula below uses the unfiltered values, including
    // m and the side tests after p0 and q0 are written.
    const int p2 = plane[i - 3 * step], p1 = plane[i - 2 * step], p0 = plane[i - step];
    const int q0 = plane[i], q1 = plane[i + step], q2 = plane[i + 2 * step];
    if (!(std::abs(p0 - q0) < 24 && std::abs(p1 - p0) < 6 && std::abs(q1 - q0) < 6)) return;
    const int numerator = 4 * (q0 - p0) + (p1 - q1) + 4;
    // The division rounds down for negative numerators too, like a right shift by 3. For 60 60 60
    // | 70 70 70 the numerator is 40 - 10 + 4 = 34, which gives 4 and is limited to 2.
    const int delta = std::min(2, std::max(-2, numerator >= 0 ? numerator / 8 : -((-numerator + 7) / 8)));
    plane[i - step] = uint8_t(clamp_byte(p0 + delta));
    plane[i] = uint8_t(clamp_byte(q0 - delta));
    const int m = (p0 + q0 + 1) / 2;
    auto half_down = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    // p1 moves only if p2 is close to p0, and by at most 2. With p at 60 and q at 70, m = 65 and
    // half of 65 + 60 - 120 rounds down to 2, so p1 becomes 62.
    if (std::abs(p2 - p0) < 6) plane[i - 2 * step] = uint8_t(clamp_byte(p1 + std::min(2, std::max(-2, half_down(m + p2 - 2 * p1)))));
    if (std::abs(q2 - q0) < 6) plane[i + step] = uint8_t(clamp_byte(q1 + std::min(2, std::max(-2, half_down(m + q2 - 2 * q1)))));
}

// Within an area every vertical edge is filtered before the first horizontal one, which then reads
// filtered pixels. The bound + 2 keeps q2 inside the area: a width of 6 has no edge, a width of 7
// has one at 4.
void reference_deblock(int32_t W, int32_t H, bool chroma, std::vector<uint8_t> &plane) {
    auto area = [&](size_t origin, int width, int rows) {
        for (int x = 4; x + 2 < width; x += 4)
            for (int y = 0; y < rows; ++y) reference_edge(plane, origin + size_t(y * W + x), 1);
        for (int y = 4; y + 2 < rows; y += 4)
            for (int x = 0; x < width; ++x) reference_edge(plane, origin + size_t(y * W + x), size_t(W));
    };
    area(0, W, H);
    if (!chroma) return;
    // U and V lie side by side below the luminance, each half a row wide. Handling them as
    // separate areas keeps the filter from reading across their common border.
    area(size_t(H * W), W / 2, H / 2);
    area(size_t(H * W + W / 2), W / 2, H / 2);
}

// Rounds toward minus infinity, where plain division would round toward zero: -5 over 2 gives -3.
// b must be positive.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Converts the top left width x height pixels of the plane, which must be at least that large.
// Mode 0 copies luminance and does not touch the chroma rows; mode 1 and all other values use the
// two formulas below.
void reference_colour(const std::vector<uint8_t> &plane, int32_t W, int32_t L, int mode, int width, int height,
                      std::vector<uint8_t> &out) {
    out.assign(size_t(width * height * 3), 0);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const int Y = plane[size_t(i * W + j)];
            int R = Y, G = Y, B = Y;
            if (mode != 0) {
                // Chroma samples sit between luminance pixels, so an even row leans toward the
                // previous sample and an odd row toward the next. The limit is the plane's last
                // chroma row, not the picture's, so a smaller picture can use samples beyond its
                // own edge.
                const int ownRow = i / 2, otherRow = std::min(L / 2 - 1, std::max(0, i % 2 ? i / 2 + 1 : i / 2 - 1));
                const int ownCol = j / 2, otherCol = std::min(W / 2 - 1, std::max(0, j % 2 ? j / 2 + 1 : j / 2 - 1));
                auto at = [&](int plane0, int r, int c) { return int(plane[size_t((L + r) * W + plane0 + c)]); };
                auto interp = [&](int plane0) {
                    // The weights 9, 3, 3 and 1 add up to 16, and + 8 rounds to nearest. An own
                    // sample of 100 with neighbours 120 and 140 and a diagonal of 160 gives 1848 /
                    // 16 = 115.
                    return (9 * at(plane0, ownRow, ownCol) + 3 * at(plane0, ownRow, otherCol) +
                            3 * at(plane0, otherRow, ownCol) + at(plane0, otherRow, otherCol) + 8) / 16;
                };
                const int U = interp(0), V = interp(W / 2);
                if (mode == 1) {
                    const int dv = V - 128, du = U - 128;
                    // Red rounds the size of the difference and then restores the sign, whereas
                    // green rounds down at each division. For Y = 128, U = 255, V = 0: gv =
                    // -13336, gu = 6306, their sum over 128 rounds down to -55, and G = 183.
                    const int rv = dv < 0 ? -((16 * -dv + 4) / 10) : (16 * dv + 4) / 10;
                    const int gv = floor_div(1667 * dv + 8, 16), gu = floor_div(1589 * du + 16, 32);
                    R = Y + rv;
                    G = Y - floor_div(gv + gu, 128);
                    B = Y + 2 * (U - 128);
                } else {
                    // Red depends on U and blue on V here. Neutral chroma of 128 gives k = 171, so
                    // each channel comes out as Y + 1.
                    const int k = (2 * U + 2 * V + 1) / 3;
                    R = Y + k + 86 - 2 * U;
                    G = Y + k - 170;
                    B = Y + k + 86 - 2 * V;
                }
            }
            uint8_t *px = &out[size_t((i * width + j) * 3)];
            px[0] = uint8_t(clamp_byte(R));
            px[1] = uint8_t(clamp_byte(G));
            px[2] = uint8_t(clamp_byte(B));
        }
}

// Domains start between 12 pixels before the plane and 11 past its size, which exercises the
// border clamping. Class labels are 0 to 2, plus 4 to 6 for template blocks when these are
// allowed.
std::vector<TransformRecord> random_records(int32_t W, int32_t R, std::mt19937 &rng, bool templates) {
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
    for (TransformRecord &r : records) {
        r = TransformRecord{};
        r.domainX = int32_t(rng() % uint32_t(W + 24)) - 12;
        r.domainY = int32_t(rng() % uint32_t(R + 24)) - 12;
        r.offset = int16_t(int(rng() % 4800) - 200);
        r.contrast = uint8_t(rng() % 10);
        r.symmetry = uint8_t(rng() % 8);
        const int kind = int(rng() % 8);
        r.classLabel = uint8_t(kind < 3 ? kind : (kind == 7 && templates ? 4 + rng() % 3 : rng() % 3));
        r.fromTemplate = r.classLabel >= 4;
        // Template offsets from -350 to 349 reach both ends of the byte clamp. With offset 0 the
        // transfer of any byte is 0, since 8 * 255 stays below 2048.
        if (r.fromTemplate) {
            r.templateOffset = int16_t(int(rng() % 700) - 350);
            r.offset = 0;
            r.contrast = 6;
        }
        r.present = 1;
    }
    return records;
}

}  // namespace

TEST(EngineReview, AttractorMatchesAPlainReading) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t W = 4 * int32_t(1 + rng() % 10), R = 4 * int32_t(1 + rng() % 10);
        Template tpl{{}, int32_t(1 + rng() % 9), int32_t(1 + rng() % 9)};
        for (int i = 0; i < tpl.width * tpl.height; ++i) tpl.pixels.push_back(uint8_t(rng()));
        std::vector<TransformRecord> records = random_records(W, R, rng, true);
        std::vector<uint8_t> plane(size_t(W * R));
        // Both versions start from the same random bytes. Sizes are multiples of 4 here, so blocks
        // cover the whole plane and none of these bytes may survive in the result.
        for (auto &v : plane) v = uint8_t(rng());
        std::vector<uint8_t> expected = plane;
        const int sweeps = reference_attractor(records, W, R, tpl, expected);
        TemplateImage image{tpl.pixels.data(), tpl.width, tpl.height};
        DecodeStats stats{};
        ASSERT_EQ(iterate_attractor(records.data(), W, R, &image, plane.data(), &stats), 1);
        ASSERT_EQ(plane, expected) << "trial " << trial << " " << W << "x" << R;
        EXPECT_EQ(stats.largestSweeps, sweeps) << "trial " << trial;
    }
}

// Domain coordinates (full-plane pixels) for the cases the attractor treats
// apart: the half-resolution domain wholly inside, touching or crossing
// either border, far outside, and over the block itself.
int32_t attractor_domain(int32_t own, int32_t size, uint32_t kind, std::mt19937 &rng) {
    // A domain spans 8 full-plane pixels, so kind 0 draws starts from 0 to size - 8. Kind 3 starts
    // between 8 pixels before the block and 4 after it, and the default lies so far out that every
    // read clamps to one border.
    switch (kind) {
    case 0: return size >= 8 ? int32_t(rng() % uint32_t(size - 7)) : 0;
    case 1: return int32_t(rng() % 12) - 10;
    case 2: return size - 10 + int32_t(rng() % 12);
    case 3: return own - 8 + int32_t(rng() % 13);
    default: return int32_t(rng() % 2) ? -999 : size + 999;
    }
}

TEST(EngineReview, AttractorMatchesAPlainReadingOnEveryDomainCase) {
    // Planes of 4 to 40 pixels each way (odd half sizes and odd block counts
    // included), every symmetry, template blocks, contrasts 0 to 255 and
    // offsets around 2048.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 300; ++trial) {
        // Sizes need not be multiples of 4, so the comparison also covers the right and bottom
        // pixels that no block writes. The half plane has at most 20 x 20 = 400 pixels, too few
        // for a chain to reach the cut at 513.
        const int32_t W = 4 + int32_t(rng() % 37), R = 4 + int32_t(rng() % 37);
        Template tpl{{}, int32_t(1 + rng() % 12), int32_t(1 + rng() % 12)};
        for (int i = 0; i < tpl.width * tpl.height; ++i) tpl.pixels.push_back(uint8_t(rng()));
        std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)));
        for (size_t i = 0; i < records.size(); ++i) {
            TransformRecord &r = records[i];
            r = TransformRecord{};
            // For a quarter of the blocks both coordinates are near the block itself, which makes
            // cycles and domains overlapping their own block common.
            const bool nearOwn = rng() % 4 == 0;
            r.domainX = attractor_domain(int32_t(i % size_t(W / 4)) * 4, W, nearOwn ? 3 : rng() % 5, rng);
            r.domainY = attractor_domain(int32_t(i / size_t(W / 4)) * 4, R, nearOwn ? 3 : rng() % 5, rng);
            // Offsets run from 1448 to 2648, around the threshold of the transfer. Half of the
            // contrasts are 4 to 9, on both sides of 8, where the map neither shrinks nor
            // stretches differences.
            r.offset = int16_t(2048 + int32_t(rng() % 1201) - 600);
            r.contrast = uint8_t(rng() % 2 ? 4 + rng() % 6 : rng() % 256);
            r.symmetry = uint8_t(rng() % 8);
            r.fromTemplate = rng() % 8 == 0;
            if (r.fromTemplate) r.templateOffset = int16_t(int(rng() % 700) - 350);
        }
        std::vector<uint8_t> plane(size_t(W * R));
        for (auto &v : plane) v = uint8_t(rng());
        std::vector<uint8_t> expected = plane;
        const int sweeps = reference_attractor(records, W, R, tpl, expected);
        TemplateImage image{tpl.pixels.data(), tpl.width, tpl.height};
        DecodeStats stats{};
        ASSERT_EQ(iterate_attractor(records.data(), W, R, &image, plane.data(), &stats), 1);
        ASSERT_EQ(plane, expected) << "trial " << trial << " " << W << "x" << R;
        EXPECT_EQ(stats.largestSweeps, sweeps) << "trial " << trial;
    }
}

// The walk from the first pixel holds blocks 0 to 512 when it is cut at block 513. Its list covers
// blocks 513 to 529, 17 pixels, and then reaches the pixel of no block, which contributes 0.
TEST(EngineReview, AttractorChainsCutShortOfPixelsOfNoBlock) {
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
        // No record here uses a template, so the reference gets a 1 x 1 placeholder while the
        // library is called with a null template.
        const int sweeps = reference_attractor(records, c.W, c.R, Template{{0}, 1, 1}, expected);
        DecodeStats stats{};
        ASSERT_EQ(iterate_attractor(records.data(), c.W, c.R, nullptr, plane.data(), &stats), 1);
        EXPECT_EQ(plane, expected);
        EXPECT_EQ(stats.largestSweeps, sweeps);
    }
}

TEST(EngineReview, SeamSmoothingMatchesAPlainReading) {
    std::mt19937 rng(12);
    for (int trial = 0; trial < 60; ++trial) {
        // Multiples of 8 make the chroma planes, half as wide and half as high, consist of whole 4
        // x 4 blocks as well.
        const int32_t W = 8 * int32_t(1 + rng() % 6), H = 8 * int32_t(1 + rng() % 6);
        const bool chroma = rng() % 2;
        const int32_t R = chroma ? 3 * H / 2 : H;
        std::vector<TransformRecord> records = random_records(W, R, rng, true);
        std::vector<uint8_t> plane(size_t(W * R));
        for (auto &v : plane) v = uint8_t(rng());
        std::vector<uint8_t> expected = plane;
        reference_seams(records, W, R, H / 4, chroma, expected);
        ASSERT_EQ(smooth_group_seams(records.data(), W, R, H / 4, chroma, plane.data()), 1);
        ASSERT_EQ(plane, expected) << "trial " << trial << " " << W << "x" << R;
    }
}

TEST(EngineReview, DeblockingMatchesAPlainReading) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t W = 2 * int32_t(1 + rng() % 20), H = 2 * int32_t(1 + rng() % 20);
        const int chroma = int(rng() % 2), filter = int(rng() % 2);
        // The chroma rows exist even when a flag turns their filtering off, so the comparison also
        // shows that they were left alone.
        std::vector<uint8_t> plane(size_t(W * (H + H / 2)));
        // Mostly smooth content with small steps, so that most edges pass the thresholds.
        const int base = int(rng() % 256);
        for (auto &v : plane) v = uint8_t(clamp_byte(base + int(rng() % 9) - 4 + (rng() % 16 == 0 ? 20 : 0)));
        std::vector<uint8_t> expected = plane;
        reference_deblock(W, H, chroma && filter, expected);
        deblock_plane(W, H, chroma, filter, plane.data());
        ASSERT_EQ(plane, expected) << "trial " << trial << " " << W << "x" << H;
    }
}

TEST(EngineReview, ColourConversionMatchesAPlainReading) {
    std::mt19937 rng(14);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t W = 2 * int32_t(1 + rng() % 12), L = 2 * int32_t(1 + rng() % 12);
        const int mode = int(rng() % 4);
        // The picture may be smaller than the plane and odd in size, so its last row or column can
        // end in the middle of a chroma sample.
        const int width = 1 + int(rng() % uint32_t(W)), height = 1 + int(rng() % uint32_t(L));
        std::vector<uint8_t> plane(size_t(W * (L + L / 2)));
        for (auto &v : plane) v = uint8_t(rng());
        std::vector<uint8_t> expected;
        reference_colour(plane, W, L, mode, width, height, expected);
        // The reference fills every byte of its output, so a pixel the library skipped would
        // normally show up as 0xAA.
        std::vector<uint8_t> pixels(size_t(width * height * 3), 0xAA);
        RgbImage image{width, height, pixels.data()};
        convert_yuv420_to_rgb(plane.data(), W, L, mode, &image);
        ASSERT_EQ(pixels, expected) << "trial " << trial << " mode " << mode;
    }
}

namespace {

// Bits written least significant first, as the reader takes them.
struct Bits {
    std::vector<uint8_t> bytes;
    uint64_t count = 0;
    // Appends the low n bits of value, lowest first, and opens a new zero byte whenever count
    // reaches a multiple of 8. put(1, 2) followed by put(5, 3) gives the byte 0x15. n may be at
    // most 32.
    void put(uint32_t value, int n) {
        for (int i = 0; i < n; ++i, ++count) {
            if (count % 8 == 0) bytes.push_back(0);
            bytes.back() = uint8_t(bytes.back() | (((value >> i) & 1u) << (count % 8)));
        }
    }
};

}  // namespace

TEST(EngineReview, QuantizerIndexAndSelectorOrderPerIndexMode) {
    // One single block on a 3 x 2 domain grid of step 2. The same payload bits
    // after the partition mean different things per index mode: mode 1 reads
    // indexBits[0] bits, then the selector; other modes read the selector
    // first, then indexBits[selector] bits.
    std::vector<int16_t> table0(16), table1(16);
    // The tables use separate number ranges, so the resulting offset reveals both the table chosen
    // and the index read: 203 means table 1, index 3.
    for (int k = 0; k < 16; ++k) {
        table0[size_t(k)] = int16_t(100 + k);
        table1[size_t(k)] = int16_t(200 + k);
    }
    struct Case {
        uint32_t indexMode;
        uint32_t payload;  // after the partition: 4 quantizer bits
        int16_t offset;
        uint8_t contrast;
    };
    // indexBits {3, 2}; contrasts {6, 0x107}: only the low byte counts.
    const Case cases[] = {
        {1, 0x5 | (1u << 3), 200 + 5, 7},  // index 101, selector 1
        {1, 0x5, 100 + 5, 6},              // index 101, selector 0
        {2, 0x1 | (0x3u << 1), 200 + 3, 7},  // selector 1, then a 2-bit index 11
        {7, 0x0 | (0x5u << 1), 100 + 5, 6},  // selector 0, index 101 (3 bits)
    };
    for (const Case &c : cases) {
        QuantParams quant{};
        quant.indexMode = c.indexMode;
        quant.selectorMode = 2;
        quant.indexBits[0] = 3;
        quant.indexBits[1] = 2;
        quant.contrastBySelector[0] = 6;
        quant.contrastBySelector[1] = 0x107;
        quant.tables[0] = table0.data();
        quant.tables[1] = table1.data();
        const StreamGeometry geometry{1, 1, 0, 3, 2, 2};
        Bits bits;
        for (int pass = 0; pass < 3; ++pass) bits.put(0x1, 2);  // polarity 1 (stays), run 1
        bits.put(0x1, 2);                                       // last pass, polarity 1: label 0
        const int quantBits = c.indexMode == 2 ? 3 : 4;  // selector 1 in mode 2 has a 2-bit index
        bits.put(c.payload, quantBits);
        // Positions count along the grid rows: 4 = 1 * 3 + 1, and with a step of 2 the domain
        // lands at (2, 2).
        bits.put(4, 3);  // position 4 of 6: column 1, row 1
        bits.put(5, 3);  // symmetry
        BitReader reader;
        bit_reader_init(&reader, bits.bytes.data(), bits.bytes.size(), bits.count);
        reader.bitLength = bits.count;
        TransformRecord record{};
        ASSERT_EQ(read_transform_stream(&reader, &quant, &geometry, 0, 1, 0, &record, 16, 16, nullptr, 0), 1)
            << "mode " << c.indexMode;
        // The reader must stop exactly at the last bit written; a field read with the wrong width
        // would show here even if the record happened to match.
        EXPECT_EQ(reader.bitPos, bits.count);
        EXPECT_EQ(record.offset, c.offset) << "mode " << c.indexMode;
        EXPECT_EQ(record.contrast, c.contrast) << "mode " << c.indexMode;
        EXPECT_EQ(record.domainX, 2);
        EXPECT_EQ(record.domainY, 2);
        EXPECT_EQ(record.symmetry, 5);
        EXPECT_EQ(record.classLabel, 0);
    }
}
