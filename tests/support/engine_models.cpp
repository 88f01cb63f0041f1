// Plain readings of the reconstruction stages: each stage written out in its
// plainest form, straight from the rules, with plain vectors and no attention
// to speed. They share nothing with the library's code beyond the record
// type and, for the refinement, the symmetry table.
#include "support/engine_models.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Brings a coordinate into 0 to limit - 1, so reads beyond a border repeat the border pixel. The
// limit must be at least 1.
int64_t clamp_to(int64_t v, int64_t limit) { return std::min<int64_t>(std::max<int64_t>(v, 0), limit - 1); }
int clamp_byte(int v) { return std::min(255, std::max(0, v)); }

// Maps a position in an n x n square to the position it is read from, for s from 0 to 7. Bit 2
// swaps x and y, then bit 0 mirrors the column and bit 1 the row. With s = 5 and n = 4, (1, 0)
// becomes (3, 1).
void symmetry(int s, int n, int x, int y, int *sx, int *sy) {
    const int m = n - 1;
    const int table[8][2] = {{x, y},         {m - x, y},     {x, m - y}, {m - x, m - y},
                             {y, x},         {m - y, x},     {y, m - x}, {m - y, m - x}};
    *sx = table[s][0];
    *sy = table[s][1];
}

// Scales a grey value by contrast / 8 and shifts it, in integers. Offset 2048 with contrast 8
// changes nothing: v = 100 gives t = 2848, then (800 * 8 + 32) / 64 = 100. Values of t below 2048
// return early as black.
int transfer(const TransformRecord &r, int v) {
    const int t = r.offset + 8 * v;
    if (t < 2048) return 0;
    return std::min(255, ((t - 2048) * r.contrast + 32) / 64);
}

int template_byte(const ReferenceTemplate &t, const TransformRecord &r, int64_t x, int64_t y) {
    return clamp_byte(t.pixels[size_t(clamp_to(y, t.height) * t.width + clamp_to(x, t.width))] + r.templateOffset);
}

// The correction is the same for both signs, is 0 for a step of 1 and reaches its cap of 16 at 39.
// A step of 10 gives 22 / 5 = 4.
int step_table(int d) {
    const int v = std::min(16, (2 * std::abs(d) + 2) / 5);
    return d < 0 ? -v : v;
}
// Falling slopes count for less than rising ones: 11 gives 12 / 6 = 2, but -11 gives -(12 / 10) =
// -1.
int slope_table(int d) { return d >= 0 ? std::min(16, (d + 1) / 6) : -std::min(16, (-d + 1) / 10); }

// One edge line: q0 at index i, neighbours `step` apart.
void reference_edge(std::vector<uint8_t> &plane, size_t i, size_t step) {
    // All six pixels are read before any is written, so the outer corrections below work from the
    // old values. The caller must leave three pixels before the edge and two after q0.
    const int p2 = plane[i - 3 * step], p1 = plane[i - 2 * step], p0 = plane[i - step];
    const int q0 = plane[i], q1 = plane[i + step], q2 = plane[i + 2 * step];
    // A step of 24 or more, or an uneven surface beside the edge, is taken as picture content and
    // left alone.
    if (!(std::abs(p0 - q0) < 24 && std::abs(p1 - p0) < 6 && std::abs(q1 - q0) < 6)) return;
    const int numerator = 4 * (q0 - p0) + (p1 - q1) + 4;
    // Divides by 8 rounding down, also for negative values, then limits the change to 2. For 100,
    // 100 | 110, 110 the numerator is 40 - 10 + 4 = 34, which gives 4 and is cut to 2, so the edge
    // becomes 102 | 108.
    const int delta = std::min(2, std::max(-2, numerator >= 0 ? numerator / 8 : -((-numerator + 7) / 8)));
    plane[i - step] = uint8_t(clamp_byte(p0 + delta));
    plane[i] = uint8_t(clamp_byte(q0 - delta));
    const int m = (p0 + q0 + 1) / 2;
    auto half_down = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    if (std::abs(p2 - p0) < 6) plane[i - 2 * step] = uint8_t(clamp_byte(p1 + std::min(2, std::max(-2, half_down(m + p2 - 2 * p1)))));
    if (std::abs(q2 - q0) < 6) plane[i + step] = uint8_t(clamp_byte(q1 + std::min(2, std::max(-2, half_down(m + q2 - 2 * q1)))));
}

// Rounds towards minus infinity for a positive b, where plain division rounds towards zero: -1 by
// 128 gives -1.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// Repeats the transforms at full size on values held in 1/256 grey steps. Blocks are updated in
// place, row by row, so later blocks of a pass already read the new values of earlier ones;
// another order could give other bytes.
void reference_refine(const std::vector<TransformRecord> &records, int32_t W, int32_t R, std::vector<uint8_t> &plane) {
    std::vector<int32_t> work(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) work[i] = plane[i] * 256;
    for (int pass = 0; pass < 64 && R >= 4 && W >= 4; ++pass) {
        int32_t largest = 0;
        for (int i = 0; i < R / 4; ++i)
            for (int j = 0; j < W / 4; ++j) {
                const TransformRecord &rec = records[size_t(i * (W / 4) + j)];
                if (rec.fromTemplate) continue;
                for (int m = 0; m < 4; ++m)
                    for (int d = 0; d < 4; ++d) {
                        int c, r;
                        map_symmetry(rec.symmetry, 4, d, m, &c, &r);
                        // The source area is 8 x 8 pixels, read as 4 x 4 cells of 2 x 2, hence the
                        // factor 2 on the mapped position.
                        int64_t col = int64_t(rec.domainX) + 2 * c, row = int64_t(rec.domainY) + 2 * r;
                        int64_t S = 0;
                        for (int dr = 0; dr < 2; ++dr)
                            for (int dc = 0; dc < 2; ++dc)
                                S += work[size_t(clamp_to(row + dr, R) * W + clamp_to(col + dc, W))];
                        // The same formula as transfer, times 256. S adds four pixels in 1/256
                        // steps, so 2 * S equals 8 * 256 times their mean, and 524288 is 2048 *
                        // 256.
                        int64_t x = (256 * int64_t(rec.offset) + 2 * S - 524288) * int64_t(rec.contrast);
                        int64_t q = x + 32;
                        int64_t v = q >= 0 ? q / 64 : -((-q + 63) / 64);
                        // 65280 is 255 * 256, so the rounding at the end cannot go past 255.
                        v = std::min<int64_t>(std::max<int64_t>(v, 0), 65280);
                        int32_t &old = work[size_t((4 * i + m) * W + 4 * j + d)];
                        largest = std::max(largest, int32_t(std::abs(v - old)));
                        old = int32_t(v);
                    }
            }
        // Stops once no pixel moved by 8/256, that is 1/32 of a grey level, or more in the pass.
        if (largest < 8) break;
    }
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((work[i] + 128) / 256);
}

// Attractor iteration, phase by phase, with plain vectors.
int reference_attractor(const std::vector<TransformRecord> &records, int32_t W, int32_t R, const ReferenceTemplate &tpl,
                        std::vector<uint8_t> &plane) {
    // Without a single full block the plane is left as it was, and the result is the same 1 that
    // an immediately settled picture gives.
    if (R < 4 || W < 4) return 1;
    // The iteration runs on a half-size picture, in which each 4 x 4 block covers 2 x 2 pixels.
    const int HW = W / 2, HR = R / 2, BC = W / 4, BR = R / 4;
    const int N = HW * HR;
    // successor names the one half-size pixel each pixel is computed from, which turns the
    // transforms into chains to follow. mark holds the start pixel of the walk that last visited a
    // pixel.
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
                    if (r.fromTemplate) {
                        int sum = 0;
                        for (int j = 0; j < 2; ++j)
                            for (int i = 0; i < 2; ++i) {
                                int c, rr;
                                symmetry(r.symmetry, 4, 2 * dx + i, 2 * dy + j, &c, &rr);
                                sum += template_byte(tpl, r, int64_t(r.domainX) + c, int64_t(r.domainY) + rr);
                            }
                        // Template pixels depend on no other picture pixel, so they are final at
                        // once, as the rounded mean of four template bytes, and serve as ends for
                        // the chains.
                        half[size_t(p)] = (sum + 2) / 4;
                        resolved[size_t(p)] = 1;
                        successor[size_t(p)] = p;
                    } else {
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
        return owner[size_t(pixel)] < 0 ? 0 : transfer(records[size_t(owner[size_t(pixel)])], v);
    };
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
            // The walk has met itself or grown to 513 pixels. A value for q is then estimated by
            // looking 32 links ahead, starting from mid-grey 128 and applying the transfers back
            // to q.
            if (mark[size_t(q)] == p || stack.size() >= 513) {
                int m[32];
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
        // Unwinds from the last pixel to the first, because each pixel's value is the transfer of
        // its successor's value. A pixel q at which a long walk was cut is not on the stack and
        // gets its own walk later.
        while (!stack.empty()) {
            const int pixel = stack.back();
            stack.pop_back();
            v = F(pixel, v);
            half[size_t(pixel)] = v;
            resolved[size_t(pixel)] = 1;
        }
    }
    std::vector<int> frozen(size_t(BC * BR), 0);
    int k = 0;
    // The chains used one source pixel per value; these sweeps use the mean of four. A block is
    // frozen after a sweep in which it barely moved and is not computed again, even if its sources
    // change later.
    for (int sweep = 0; sweep < 1000; ++sweep) {
        bool changed = false;
        for (int b = 0; b < BC * BR; ++b) {
            if (frozen[size_t(b)]) continue;
            const TransformRecord &r = records[size_t(b)];
            if (r.fromTemplate) {
                frozen[size_t(b)] = 1;
                continue;
            }
            const int br = b / BC, bc = b % BC;
            bool blockChanged = false;
            // Left to right, then top to bottom. Results are written at once, so a block whose
            // source overlaps itself reads its own new pixels.
            const int order[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            for (const auto &o : order) {
                int cx, cy;
                symmetry(r.symmetry, 2, o[0], o[1], &cx, &cy);
                const int64_t col = r.domainX / 2 + 2 * cx, row = r.domainY / 2 + 2 * cy;
                int sum = 0;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) sum += half[size_t(clamp_to(row + j, HR) * HW + clamp_to(col + i, HW))];
                const int value = transfer(r, (sum + 2) / 4);
                int &target = half[size_t((2 * br + o[1]) * HW + 2 * bc + o[0])];
                // The difference is taken modulo 256, so 254 and 2 count as 4 apart and still pass
                // as settled. The new value is stored in either case.
                const int diff = ((value - target) % 256 + 256) % 256;
                if (!(diff <= 4 || diff >= 252)) blockChanged = true;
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
    for (int br = 0; br < BR; ++br)
        for (int bc = 0; bc < BC; ++bc) {
            const TransformRecord &r = records[size_t(br * BC + bc)];
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) {
                    int c, rr;
                    symmetry(r.symmetry, 4, dx, dy, &c, &rr);
                    uint8_t &out = plane[size_t((4 * br + dy) * W + 4 * bc + dx)];
                    // Template blocks are read from the template at full size again, not from
                    // their averaged half-size pixels, which would lose detail.
                    if (r.fromTemplate)
                        out = uint8_t(template_byte(tpl, r, int64_t(r.domainX) + c, int64_t(r.domainY) + rr));
                    else
                        out = uint8_t(transfer(
                            r, half[size_t(clamp_to(r.domainY / 2 + rr, HR) * HW + clamp_to(r.domainX / 2 + c, HW))]));
                }
        }
    // k leaves out the quiet sweep that ended the loop, so adding 1 gives the sweeps run: 1 if
    // nothing changed at first, 1000 if the limit was hit.
    return std::min(k, 999) + 1;
}

void reference_seams(const std::vector<TransformRecord> &records, int32_t W, int32_t R, int32_t lumaBlockRows,
                     bool chroma, std::vector<uint8_t> &plane) {
    const int BC = W / 4, BR = R / 4;
    // One extra row and column, because a block also marks the edges to its right and below, which
    // are stored with the next block.
    std::vector<int> flags(size_t((BC + 1) * (BR + 1)), 0);
    auto flag = [&](int i, int j) -> int & { return flags[size_t(i * (BC + 1) + j)]; };
    for (int i = 0; i < BR; ++i)
        for (int j = 0; j < BC; ++j) {
            const int label = records[size_t(i * BC + j)].classLabel;
            if (label != 1 && label != 2) continue;
            // Label 1 marks units of 2 x 2 blocks and label 2 units of 4 x 4, so edges inside a
            // unit stay unmarked. Bits 1 and 4 ask to smooth the block's own side of its left and
            // top edge, bits 2 and 8 the neighbour's side.
            const int f = label == 1 ? 2 : 4;
            // Chroma rows count from their own top, so units line up there even if the luma rows
            // are not a multiple of f.
            const int g = i < lumaBlockRows ? i : i - lumaBlockRows;
            if (j % f == 0) flag(i, j) |= 1;
            if (j % f == f - 1) flag(i, j + 1) |= 2;
            if (g % f == 0) flag(i, j) |= 4;
            if (g % f == f - 1) flag(i + 1, j) |= 8;
        }
    // Edges on the picture border have no pixels on the far side; leaving them marked would make
    // smooth read outside the plane or in the row above.
    for (int j = 0; j <= BC; ++j) flag(0, j) &= ~12;
    for (int i = 0; i <= BR; ++i) flag(i, 0) &= ~3;
    // The two chroma planes lie side by side below the luma. The edge above them and the one
    // between them, at block W / 8, separate unrelated pictures and must not be blended.
    if (chroma) {
        for (int j = 0; j <= BC; ++j) flag(lumaBlockRows, j) &= ~12;
        for (int i = lumaBlockRows; i <= BR; ++i) flag(i, W / 8) &= ~3;
    }
    if (R < 4 || W < 4) return;
    auto smooth = [&](size_t pc, size_t stride, bool own, bool other) {
        const int a = plane[pc - 2 * stride], b = plane[pc - stride], c = plane[pc], d = plane[pc + stride];
        // For 100, 100 | 110, 110 the step gives t1 = 4 and h = 2, the slope t2 = 1. With both
        // sides asked for, the pixels become 102, 103 | 107, 108.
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
    // Each block does its left edge and then its top edge before the next block starts. The passes
    // overlap at corners, so splitting them into two loops could change the result.
    for (int i = 0; i < BR; ++i)
        for (int j = 0; j < BC; ++j) {
            const int F = flag(i, j);
            if (F & 3)
                for (int y = 4 * i; y < 4 * i + 4; ++y) smooth(size_t(y * W + 4 * j), 1, F & 1, F & 2);
            if (F & 12)
                for (int x = 4 * j; x < 4 * j + 4; ++x) smooth(size_t(4 * i * W + x), size_t(W), F & 4, F & 8);
        }
}

void reference_deblock(int32_t W, int32_t H, bool chroma, std::vector<uint8_t> &plane) {
    auto area = [&](size_t origin, int width, int rows) {
        // Starts at 4 and stops while two more pixels remain, since reference_edge reads from
        // three before to two after the edge. Vertical edges of the whole area come first, and the
        // horizontal ones work on their result.
        for (int x = 4; x + 2 < width; x += 4)
            for (int y = 0; y < rows; ++y) reference_edge(plane, origin + size_t(y * W + x), 1);
        for (int y = 4; y + 2 < rows; y += 4)
            for (int x = 0; x < width; ++x) reference_edge(plane, origin + size_t(y * W + x), size_t(W));
    };
    area(0, W, H);
    if (!chroma) return;
    // Each chroma plane is its own area of half the width and height but keeps the row distance W,
    // so no edge runs across the gap between the two.
    area(size_t(H * W), W / 2, H / 2);
    area(size_t(H * W + W / 2), W / 2, H / 2);
}

void reference_colour(const std::vector<uint8_t> &plane, int32_t W, int32_t L, int mode, int width, int height,
                      std::vector<uint8_t> &out) {
    out.assign(size_t(width * height * 3), 0);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const int Y = plane[size_t(i * W + j)];
            int R = Y, G = Y, B = Y;
            if (mode != 0) {
                // Chroma has half the resolution, so each pixel also takes the nearer neighbour:
                // row 5 uses chroma rows 2 and 3, row 4 uses 2 and 1. At the borders the neighbour
                // is clamped to the pixel's own row or column.
                const int ownRow = i / 2, otherRow = std::min(L / 2 - 1, std::max(0, i % 2 ? i / 2 + 1 : i / 2 - 1));
                const int ownCol = j / 2, otherCol = std::min(W / 2 - 1, std::max(0, j % 2 ? j / 2 + 1 : j / 2 - 1));
                auto at = [&](int plane0, int r, int c) { return int(plane[size_t((L + r) * W + plane0 + c)]); };
                auto interp = [&](int plane0) {
                    // The weights 9, 3, 3 and 1 add up to 16, so an even colour area keeps its
                    // value; 8 rounds to nearest.
                    return (9 * at(plane0, ownRow, ownCol) + 3 * at(plane0, ownRow, otherCol) +
                            3 * at(plane0, otherRow, ownCol) + at(plane0, otherRow, otherCol) + 8) / 16;
                };
                const int U = interp(0), V = interp(W / 2);
                if (mode == 1) {
                    const int dv = V - 128, du = U - 128;
                    // Red adds 1.6 times dv, rounded alike for both signs: dv = 10 gives 164 / 10
                    // = 16 and dv = -10 gives -16. The green terms below round down instead, so
                    // the two must not share a helper.
                    const int rv = dv < 0 ? -((16 * -dv + 4) / 10) : (16 * dv + 4) / 10;
                    const int gv = floor_div(1667 * dv + 8, 16), gu = floor_div(1589 * du + 16, 32);
                    R = Y + rv;
                    G = Y - floor_div(gv + gu, 128);
                    B = Y + 2 * (U - 128);
                } else {
                    // k is two thirds of U + V, rounded. For U = V = 128 it is 171, and red, green
                    // and blue all come out as Y + 1, so a neutral colour stays grey.
                    const int k = (2 * U + 2 * V + 1) / 3;
                    R = Y + k + 86 - 2 * U;
                    G = Y + k - 170;
                    B = Y + k + 86 - 2 * V;
                }
            }
            uint8_t *px = &out[size_t((i * width + j) * 3)];
            // The sums above can leave the byte range, for example Y = 250 with 16 added, and
            // would wrap round to dark values without the clamp.
            px[0] = uint8_t(clamp_byte(R));
            px[1] = uint8_t(clamp_byte(G));
            px[2] = uint8_t(clamp_byte(B));
        }
}
