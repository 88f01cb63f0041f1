/*
 * Builds compressed region streams, test pictures and template files from a picture in memory. For
 * each region the matching canvas rectangle is cut out, and each pass over it is planned by an
 * exhaustive search that maps blocks, or groups of 4 or 16 blocks, onto symmetric copies of the
 * region's half-size plane. The finished plan holds one label per scan position and one transform
 * per group. It then goes either through the range coder, group by group, or through the bit
 * writer, block by block. Both paths rely on the same scan order and on pass-relative block
 * coordinates, so the geometry helpers must stay in step with both writers.
 */
#include "support/region_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "region/quant_tables.h"
#include "support/stream_writer.h"

namespace {

// Takes a long so that sums and lround results are limited before they are narrowed to int.
int clamp_byte(long v) { return v < 0 ? 0 : (v > 255 ? 255 : int(v)); }

// The decoder's transfer function.
int transfer(int offset, int contrast, int v) {
    // Works in fixed point: samples are scaled by 8 and the contrast by 64, with 32 added for
    // rounding. Offset 1024, contrast 9 and v 200 give t = 2624, then (576 * 9 + 32) / 64 = 81.
    int t = offset + 8 * v;
    // Cutting off here keeps the numerator below non-negative, so the integer division rounds in
    // one direction.
    if (t < 2048) return 0;
    int r = ((t - 2048) * contrast + 32) / 64;
    return r > 255 ? 255 : r;
}

// One region cut out of the canvas, with its 2 x 2 averaged half plane.
struct RegionPlane {
    int32_t width = 0;
    // Counts pixel rows, chroma included: a 32 x 16 region with chroma has 24.
    int32_t rows = 0;
    Bytes pixels;
    std::vector<int> half;
};

// Copies the rectangle into a plane of its own, with the two chroma halves side by side under the
// luma rows. Chroma coordinates are halved, so an odd rect.x or rect.y is rounded down. The
// rectangle must lie inside the canvas, since nothing here checks it.
RegionPlane cut_region(const CanvasPicture &source, const RegionRectSpec &rect) {
    const int32_t w = int32_t(rect.width), h = int32_t(rect.height);
    const bool chroma = source.chromaMode != 0;
    RegionPlane plane;
    plane.width = w;
    plane.rows = chroma ? h + h / 2 : h;
    plane.pixels.assign(size_t(w) * plane.rows, 0);
    const size_t cw = size_t(source.canvasWidth), ch = size_t(source.canvasHeight);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            plane.pixels[size_t(r) * w + c] = source.plane[(rect.y + r) * cw + rect.x + c];
    if (chroma) {
        for (int32_t r = 0; r < h / 2; ++r)
            for (int32_t c = 0; c < w / 2; ++c) {
                // Canvas chroma starts right after the last luma row, and its second half starts
                // at column cw / 2. In a canvas 16 rows high, a region at y 8 reads its first
                // chroma row from canvas row 16 + 4 = 20.
                const size_t canvasRow = (ch + rect.y / 2 + r) * cw;
                plane.pixels[size_t(h + r) * w + c] = source.plane[canvasRow + rect.x / 2 + c];
                plane.pixels[size_t(h + r) * w + w / 2 + c] = source.plane[canvasRow + cw / 2 + rect.x / 2 + c];
            }
    }
    // Rounding down drops an odd last row or column, which keeps the reads of p[w] and p[w + 1]
    // below inside the plane.
    const int32_t hw = w / 2, hr = plane.rows / 2;
    plane.half.resize(size_t(hw) * hr);
    for (int32_t y = 0; y < hr; ++y)
        for (int32_t x = 0; x < hw; ++x) {
            const uint8_t *p = &plane.pixels[size_t(2 * y) * w + 2 * x];
            // Adding 2 rounds to nearest: the pixels 1, 2, 2, 2 sum to 7 and give 9 / 4 = 2.
            plane.half[size_t(y) * hw + x] = (p[0] + p[1] + p[w] + p[w + 1] + 2) / 4;
        }
    return plane;
}

// Best match so far for one block or group. The infinite starting error lets the first candidate
// win, and found stays false if no candidate was tried. error is a sum of squares over pixels, so
// the two must be read together.
struct Transform {
    bool found = false;
    double error = std::numeric_limits<double>::infinity();
    int pixels = 0;
    uint32_t selector = 0;
    uint32_t index = 0;
    uint32_t symmetry = 0;
    int32_t baseX = 0;  // full-resolution domain column (template blocks: template column)
    int32_t baseY = 0;
    uint32_t templateIndex = 0;
};

// Half-plane offset of every pixel of an L x L group (L = 4 side) under a
// symmetry, exactly as the decoder maps members and pixels.
std::vector<std::pair<int, int>> group_source_offsets(int side, int symmetry) {
    // Tabulates the symmetry once so that the search loop only adds offsets. The symmetry acts
    // twice: on the order of the 4 x 4 members inside the group, and on the pixels inside each
    // member.
    const int L = 4 * side;
    std::vector<std::pair<int, int>> offsets(size_t(L) * L);
    for (int y = 0; y < L; ++y)
        for (int x = 0; x < L; ++x) {
            int mx = 0, my = 0, c = 0, r = 0;
            // A single block has no members to reorder, so mx and my stay 0.
            if (side > 1) map_symmetry(symmetry, side, x / 4, y / 4, &mx, &my);
            map_symmetry(symmetry, 4, x % 4, y % 4, &c, &r);
            offsets[size_t(y) * L + x] = {4 * mx + c, 4 * my + r};
        }
    return offsets;
}

class GroupSearch {
public:
    // Keeps references to all three arguments, so they must outlive the search object. The tables
    // are built for sides 1, 2 and 4 under all 8 symmetries, which makes one object per pass
    // cheaper than one per group.
    GroupSearch(const RegionPlane &plane, const SpecQuantizers &quantizers, const RegionEncoderOptions &options)
        : plane_(plane), quantizers_(quantizers), options_(options) {
        for (int level = 0; level < 3; ++level)
            for (int s = 0; s < 8; ++s) offsets_[level][s] = group_source_offsets(1 << level, s);
    }

    // The best transform for a group of side blocks whose top-left block is
    // at pass-relative (column, row); only blocks inside the pass count.
    Transform search(int side, const StreamGeometry &geometry, int32_t column, int32_t row) const {
        // side must be 1, 2 or 4; it picks the offset table for a group of 4, 8 or 16 pixels
        // square.
        const int L = 4 * side, level = side == 1 ? 0 : (side == 2 ? 1 : 2);
        const int32_t w = plane_.width, hw = w / 2;
        // Adding rowOffset turns the pass-relative row into a plane row, so the chroma pass reads
        // its targets below the luma.
        const int px = 4 * column, py = 4 * (row + geometry.rowOffset);
        // -1 marks pixels outside the pass. Real samples are 0 to 255, so the sign alone tells
        // them apart.
        std::vector<int> target(size_t(L) * L, -1);
        double sum = 0;
        int count = 0;
        for (int y = 0; y < L; ++y)
            for (int x = 0; x < L; ++x) {
                // Groups at the right and bottom edges may be only partly inside. With 6 block
                // columns, a 16-block group at column 4 counts two of its four columns, and count
                // shrinks to match.
                if (column + x / 4 >= geometry.blockColumns || row + y / 4 >= geometry.blockRows) continue;
                int v = plane_.pixels[size_t(py + y) * w + px + x];
                target[size_t(y) * L + x] = v;
                sum += v;
                ++count;
            }
        Transform best;
        best.pixels = count;
        // Leaves found false and avoids dividing by zero when no block of the group lies in the
        // pass.
        if (count == 0) return best;
        const double mean = sum / count;
        // The window reaches twice as far left as right. A domain of L half-plane pixels covers 2
        // * L full-resolution ones, hence the limit w - 2 * L: with w = 32 and L = 8 the last
        // start is 16. If the plane is narrower than the domain, x1 is negative, the loop does not
        // run and found stays false.
        const int span = options_.searchSpan;
        // Domains stay inside the plane and on the pass's position grid.
        const int x0 = std::max(0, px - span * L),
                  x1 = std::min({w - 2 * L, px + span * L / 2, 2 * (geometry.gridColumns - 1)});
        // The grid limit differs by pass: gridRows covers only luma rows in the first pass and the
        // chroma rows as well in the second.
        const int y0 = std::max(0, py - span * L),
                  y1 = std::min({plane_.rows - 2 * L, py + span * L / 2, 2 * (geometry.gridRows - 1)});
        // A window that lies wholly beyond the last position shrinks to it.
        const int xs = std::min(x0, std::max(x1, 0)), ys = std::min(y0, std::max(y1, 0));
        std::vector<int> domain(target.size());
        // Starts are rounded down to a multiple of 4, so bases are even in full resolution and
        // halving them into grid positions loses nothing.
        for (int by = ys - ys % 4; by <= y1; by += 4) {
            if (by < 0) continue;
            for (int bx = xs - xs % 4; bx <= x1; bx += 4) {
                if (bx < 0) continue;
                const int *base = &plane_.half[size_t(by / 2) * hw + bx / 2];
                for (int s = 0; s < 8; ++s) {
                    const auto &offsets = offsets_[level][s];
                    double domainSum = 0;
                    for (size_t i = 0; i < target.size(); ++i) {
                        // Samples are fetched for the whole group, but only those with a real
                        // target pixel enter the mean. Both means therefore cover the same pixels
                        // at a clipped edge.
                        domain[i] = base[size_t(offsets[i].second) * hw + offsets[i].first];
                        if (target[i] >= 0) domainSum += domain[i];
                    }
                    consider(target, domain, mean, domainSum / count, s, bx, by, &best);
                }
            }
        }
        return best;
    }

private:
    // Estimates the best offset from the two means, then measures the true squared error only for
    // the table entries around it instead of the whole table.
    void consider(const std::vector<int> &target, const std::vector<int> &domain, double targetMean,
                  double domainMean, int symmetry, int bx, int by, Transform *best) const {
        const uint32_t selectors = quantizers_.quant.selectorMode == 2 ? 2 : 1;
        for (uint32_t sel = 0; sel < selectors; ++sel) {
            // A negative onlySelector allows every selector. A value with no matching quantizer
            // skips them all, so nothing is found.
            if (options_.onlySelector >= 0 && sel != uint32_t(options_.onlySelector)) continue;
            const std::vector<int16_t> &table = quantizers_.tables[sel];
            const int contrast = quantizers_.quant.contrastBySelector[sel] & 0xFF;
            // This is transfer() solved for the offset at the mean values. Target mean 90, domain
            // mean 100 and contrast 9 give 2048 + 640 - 800 = 1888, and transfer(1888, 9, 100)
            // returns 90 again.
            const double wanted = 2048 + 64.0 * targetMean / contrast - 8.0 * domainMean;
            const size_t entries = size_t(1) << quantizers_.quant.indexBits[sel];
            // The binary search needs the table entries in ascending order. Clamping first keeps
            // the conversion to int16_t in range.
            long nearest = long(std::lower_bound(table.begin(), table.begin() + long(entries), int16_t(std::clamp(
                                                     wanted, -32768.0, 32767.0))) - table.begin());
            // Tries the neighbours too, because lower_bound returns the first entry not below the
            // wanted value and rounding can favour another. If all 64 entries are smaller, nearest
            // is 64 and only entry 63 is tried.
            for (long k = std::max(0L, nearest - 1); k <= std::min(long(entries) - 1, nearest + 1); ++k) {
                double error = 0;
                for (size_t i = 0; i < target.size(); ++i) {
                    if (target[i] < 0) continue;
                    double d = target[i] - transfer(table[size_t(k)], contrast, domain[i]);
                    error += d * d;
                }
                // The strict comparison keeps the earliest candidate on a tie, so the output
                // depends on the loop order: row, column, symmetry, selector, index.
                if (error < best->error) {
                    best->found = true;
                    best->error = error;
                    best->selector = sel;
                    best->index = uint32_t(k);
                    best->symmetry = uint32_t(symmetry);
                    best->baseX = bx;
                    best->baseY = by;
                }
            }
        }
    }

    // These references do not own anything; plan_pass keeps the referenced objects alive for the
    // whole search.
    const RegionPlane &plane_;
    const SpecQuantizers &quantizers_;
    const RegionEncoderOptions &options_;
    std::vector<std::pair<int, int>> offsets_[3][8];
};

// A single template block: the template patch and offset index that fit the
// block best.
Transform search_template(const RegionPlane &plane, const QuantParams &quant, const Bytes &templatePixels,
                          int32_t column, int32_t row) {
    // Templates are sampled at their own resolution, without the halved plane. py leaves out
    // rowOffset, so this fits only a pass that starts at plane row 0, and the block must lie
    // wholly inside the plane.
    const int32_t tw = int32_t(quant.templateGridColumns), th = int32_t(quant.templateGridRows);
    const int px = 4 * column, py = 4 * row;
    int target[16];
    double mean = 0;
    for (int i = 0; i < 16; ++i) {
        target[i] = plane.pixels[size_t(py + i / 4) * plane.width + px + i % 4];
        mean += target[i] / 16.0;
    }
    const int entries = 1 << quant.templateIndexBits;
    Transform best;
    best.pixels = 16;
    // Patches start on every second pixel and must fit whole. A template less than 4 pixels wide
    // or high offers none, and found stays false.
    for (int ty = 0; ty + 4 <= th; ty += 2)
        for (int tx = 0; tx + 4 <= tw; tx += 2)
            for (int s = 0; s < 8; ++s) {
                int samples[16];
                double sampleMean = 0;
                for (int i = 0; i < 16; ++i) {
                    int c = 0, r = 0;
                    map_symmetry(s, 4, i % 4, i / 4, &c, &r);
                    samples[i] = templatePixels[size_t(ty + r) * tw + tx + c];
                    sampleMean += samples[i] / 16.0;
                }
                // Inverts the offset formula below to land near the best index. With step 8, base
                // 0 and a mean difference of 20, 276 / 8 = 34.5 rounds to 35. The loop then tries
                // 34 to 36, which are offsets 16, 24 and 32.
                long t0 = std::lround((mean - sampleMean + 256 - quant.templateOffsetBase) / quant.templateOffsetStep);
                for (long t = std::max(0L, t0 - 1); t <= std::min(long(entries) - 1, t0 + 1); ++t) {
                    long offset = t * quant.templateOffsetStep + quant.templateOffsetBase - 256;
                    // An offset this low drives every 8-bit sample to 0 after clamping, so the
                    // exact value no longer affects the error.
                    if (offset < -511) offset = -512;
                    if (quant.templateOffsetBase >= 4096) offset -= 8192;
                    double error = 0;
                    for (int i = 0; i < 16; ++i) {
                        // Template blocks have no contrast: the offset is added to the sample and
                        // the sum is clamped.
                        double d = target[i] - clamp_byte(samples[i] + offset);
                        error += d * d;
                    }
                    if (error < best.error) {
                        best.found = true;
                        best.error = error;
                        best.symmetry = uint32_t(s);
                        best.baseX = tx;
                        best.baseY = ty;
                        best.templateIndex = uint32_t(t);
                    }
                }
            }
    return best;
}

// The block column and row (pass-relative) of a scan position.
void scan_block_of(const StreamGeometry &geometry, uint32_t position, int32_t *column, int32_t *row) {
    // Positions run through 4 x 4 block tiles, 16 at a time, and the tiles run row by row. The
    // tile count is rounded up, so a result can lie outside the pass. With 8 block columns there
    // are 2 tiles per row, and position 37 is entry 5 of tile 2, whose corner is column 0, row 4.
    const uint32_t tilesX = (uint32_t(geometry.blockColumns) + 3) / 4;
    const uint32_t tile = position / 16, k = position % 16;
    *column = int32_t((tile % tilesX) * 4 + kScanColumn[k]);
    *row = int32_t((tile / tilesX) * 4 + kScanRow[k]);
}

// Must guard every use of a scan position as a real block, because partly filled tiles still own
// 16 positions.
bool inside(const StreamGeometry &geometry, uint32_t position) {
    int32_t column, row;
    scan_block_of(geometry, position, &column, &row);
    return column < geometry.blockColumns && row < geometry.blockRows;
}

// A planned pass: labels per scan position and one transform per group,
// keyed by first scan position and class.
struct PassPlan {
    StreamGeometry geometry{};
    // 0 is a single block, 1 a group of 4, 2 a group of 16 and 4 a template block.
    std::vector<uint8_t> labels;
    std::map<uint64_t, Transform> transforms;
};

// Labels stay below 8, so start and label cannot collide: start 4 gives 32 for a single block and
// 33 for a group of 4.
uint64_t group_key(uint32_t start, uint8_t label) { return uint64_t(start) * 8 + label; }

// Plans top-down and greedily: a tile is tried as one group, then as four quads, then as single
// blocks. The first size within tolerance wins without comparing it to smaller ones. Single blocks
// are taken whatever their error, since there is nothing smaller to fall back on.
PassPlan plan_pass(const RegionPlane &plane, const SpecQuantizers &quantizers, const RegionEncoderOptions &options,
                   const StreamGeometry &geometry, bool templateTile, const Bytes &templatePixels) {
    PassPlan plan;
    plan.geometry = geometry;
    const uint32_t positions = range_scan_positions(geometry);
    // Starting from 0 means single blocks need no label written, and positions outside the pass
    // also read as 0.
    plan.labels.assign(positions, 0);
    GroupSearch search(plane, quantizers, options);
    auto accept = [&](const Transform &t) {
        // The tolerance is a mean squared error per counted pixel. A tolerance of 10 allows a full
        // quad of 64 pixels a total of 640, and a clipped group proportionally less.
        return t.found && t.error <= options.groupTolerance * t.pixels;
    };
    for (uint32_t tile = 0; tile < positions; tile += 16) {
        int32_t column, row;
        scan_block_of(geometry, tile, &column, &row);
        // Only the first tile of the pass gets template blocks. All 16 labels are set, but
        // transforms are stored just for positions inside the pass.
        if (templateTile && tile == 0) {
            for (uint32_t p = 0; p < 16; ++p) {
                plan.labels[p] = 4;
                if (!inside(geometry, p)) continue;
                scan_block_of(geometry, p, &column, &row);
                plan.transforms[group_key(p, 4)] = search_template(plane, quantizers.quant, templatePixels, column, row);
            }
            continue;
        }
        if (options.allowGroups) {
            Transform t = search.search(4, geometry, column, row);
            if (accept(t)) {
                // Labels all 16 positions, even those outside the pass, because both writers find
                // the group through them.
                std::fill(plan.labels.begin() + tile, plan.labels.begin() + tile + 16, uint8_t(2));
                plan.transforms[group_key(tile, 2)] = t;
                continue;
            }
        }
        for (uint32_t quad = tile; quad < tile + 16; quad += 4) {
            // One test stands for the whole quad. This depends on its first scan position being
            // its top-left block, so that the other three are outside whenever that one is.
            if (!inside(geometry, quad)) continue;
            scan_block_of(geometry, quad, &column, &row);
            if (options.allowGroups) {
                Transform t = search.search(2, geometry, column, row);
                if (accept(t)) {
                    std::fill(plan.labels.begin() + quad, plan.labels.begin() + quad + 4, uint8_t(1));
                    plan.transforms[group_key(quad, 1)] = t;
                    continue;
                }
            }
            for (uint32_t p = quad; p < quad + 4; ++p) {
                if (!inside(geometry, p)) continue;
                scan_block_of(geometry, p, &column, &row);
                Transform t = search.search(1, geometry, column, row);
                // Happens when the plane is too small for an 8 x 8 domain, for example at a region
                // width of 4, or when onlySelector names a quantizer that is not there.
                if (!t.found) throw std::runtime_error("region encoder: no domain fits a single block");
                plan.transforms[group_key(p, 0)] = t;
            }
        }
    }
    return plan;
}

// The group of a position in a planned pass: its class and first scan position.
uint32_t group_start(uint32_t position, uint8_t label) {
    // Integer division rounds down to the group's first position: 37 becomes 32 in a group of 16
    // and 36 in a group of 4.
    if (label == 2 || label == 6) return position / 16 * 16;
    if (label == 1 || label == 5) return position / 4 * 4;
    return position;
}

// Spreads each group's transform over its blocks, since this layout is indexed by block in raster
// order and not by group.
PassLayout bit_pass_layout(const PassPlan &plan, uint32_t templateGridColumns) {
    const StreamGeometry &g = plan.geometry;
    PassLayout layout = make_pass_layout(g, 1, 0, 0);
    for (uint32_t p = 0; p < plan.labels.size(); ++p) {
        // Without this check a column past the right edge would be stored as a block of the next
        // row.
        if (!inside(g, p)) continue;
        int32_t column, row;
        scan_block_of(g, p, &column, &row);
        const uint8_t label = plan.labels[p];
        // at() throws if the labels name a group that has no transform, so a broken plan stops
        // here.
        const Transform &t = plan.transforms.at(group_key(group_start(p, label), label));
        const size_t block = size_t(row) * g.blockColumns + column;
        layout.labels[block] = label;
        BlockTransform &bt = layout.transforms[block];
        bt.symmetry = t.symmetry;
        if (label >= 4) {
            // Counts in template pixels: patch column 6, row 2 in a 16-wide template is 2 * 16 + 6
            // = 38.
            bt.position = uint32_t(t.baseY) * templateGridColumns + uint32_t(t.baseX);
            bt.templateIndex = t.templateIndex;
        } else {
            bt.quantIndex = t.index;
            bt.selector = t.selector;
            // Counts in half-plane pixels: base column 8, row 4 with 16 grid columns is 2 * 16 + 4
            // = 36.
            bt.position = uint32_t(t.baseY / 2) * uint32_t(g.gridColumns) + uint32_t(t.baseX / 2);
        }
    }
    return layout;
}

// Emits one entry per group, in the order of range_group_starts. That call reads geometry and
// labels, so both must be set before the loop. write_range_pass recomputes the same starts and
// pairs them with the groups by index.
RangePassPlan range_pass_plan(const PassPlan &plan, const RegionEncoderOptions &options) {
    RangePassPlan range;
    range.geometry = plan.geometry;
    range.flags = options.perPositionClassBits ? 2 : 0;
    range.labels = plan.labels;
    range.predictColumns = range.predictRows = options.predictDomains;
    for (uint32_t start : range_group_starts(range)) {
        const uint8_t label = range.labels[start];
        const Transform &t = plan.transforms.at(group_key(start, label));
        RangeGroup group;
        group.classLabel = label;
        group.selector = t.selector;
        group.index = t.index;
        group.symmetry = t.symmetry;
        group.column = uint32_t(t.baseX / 2);
        group.row = uint32_t(t.baseY / 2);
        range.groups.push_back(group);
    }
    return range;
}

// The pass geometry of a w x h region, written out here independently of
// the decoder.
StreamGeometry pass_geometry(const RegionRectSpec &rect, int pass) {
    // Pass 0 covers luma and pass 1 the chroma rows below it. A 32 x 16 region has 8 x 4 blocks
    // and a 16 x 8 grid in pass 0. In pass 1 it has 8 x 2 blocks at row offset 4 and a 16 x 12
    // grid, so chroma blocks may also use luma as their domain.
    StreamGeometry g{};
    g.blockColumns = int32_t(rect.width / 4);
    g.gridColumns = int32_t((rect.width + 1) / 2);
    g.domainStep = 2;
    g.blockRows = int32_t(pass == 0 ? rect.height / 4 : rect.height / 8);
    g.rowOffset = pass == 0 ? 0 : int32_t(rect.height / 4);
    g.gridRows = int32_t(pass == 0 ? (rect.height + 1) / 2 : (rect.height + 1) / 2 + (rect.height / 2 + 1) / 2);
    return g;
}


}  // namespace

// Takes the furthest right or bottom edge of all regions, and 0 for an empty list. Gaps between
// regions do not matter.
uint32_t canvas_extent(const std::vector<RegionRectSpec> &regions, bool horizontal) {
    uint32_t extent = 0;
    for (const RegionRectSpec &r : regions) extent = std::max(extent, horizontal ? r.x + r.width : r.y + r.height);
    return extent;
}

// Codes other than the two named ones fall back to mode 1. The plane layout here depends only on
// whether the mode is zero.
uint32_t chroma_mode_of(uint32_t colourCode) {
    return colourCode == 0x0101 ? 0 : (colourCode == 0x0104 ? 2 : 1);
}

// Draws a repeatable picture with a ramp, a slow wave, a hard vertical edge and a fine
// checkerboard, so that both large groups and single blocks have something to fit.
CanvasPicture make_canvas_picture(uint32_t chromaMode, int32_t canvasWidth, int32_t canvasHeight) {
    CanvasPicture picture;
    picture.chromaMode = chromaMode;
    picture.canvasWidth = canvasWidth;
    picture.canvasHeight = canvasHeight;
    const int32_t rows = chromaMode ? canvasHeight + canvasHeight / 2 : canvasHeight;
    // The grey fill remains visible where the halved chroma loops stop short, as in the last
    // column of an odd canvas width.
    picture.plane.assign(size_t(canvasWidth) * rows, 128);
    for (int32_t y = 0; y < canvasHeight; ++y)
        for (int32_t x = 0; x < canvasWidth; ++x) {
            double v = 50 + 120.0 * x / canvasWidth + 25 * std::sin(y / 6.0) + (x > canvasWidth / 3 ? 40 : 0);
            // The squares are 2 x 2 pixels on even coordinates, so the pattern survives the 2 x 2
            // averaging when a region starts on even coordinates.
            if (x > 2 * canvasWidth / 3 && y > canvasHeight / 2) v += ((x / 2 + y / 2) % 2) ? 12 : -12;
            picture.plane[size_t(y) * canvasWidth + x] = uint8_t(clamp_byte(std::lround(v)));
        }
    if (chromaMode) {
        for (int32_t r = 0; r < canvasHeight / 2; ++r)
            for (int32_t c = 0; c < canvasWidth / 2; ++c) {
                // Both chroma halves share a row, the second starting at canvasWidth / 2.
                // cut_region reads this same layout.
                uint8_t *row = &picture.plane[size_t(canvasHeight + r) * canvasWidth];
                row[c] = uint8_t(clamp_byte(std::lround(128 + 40 * std::sin(c / 5.0) + r)));
                row[canvasWidth / 2 + c] = uint8_t(clamp_byte(std::lround(120 + 30 * std::cos(r / 4.0) - c / 2)));
            }
    }
    return picture;
}

// Returns supplied pixels unchanged, so they must already hold width * height bytes. Otherwise it
// generates a pattern that wraps at 256: in a 16-wide picture, x 15 and y 2 give 255 + 6 = 261,
// stored as 5. The divisor is at least 1, which covers a width of 1.
Bytes template_pixels(const TemplatePicture &picture) {
    if (!picture.pixels.empty()) return picture.pixels;
    Bytes pixels(size_t(picture.width) * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            pixels[size_t(y) * picture.width + x] = uint8_t((x * 255 / std::max(1u, picture.width - 1) + y * 3) & 0xFF);
    return pixels;
}

// Returns a region file and its matching template file. The given regions must span exactly 32 x
// 16 with a colour code of chroma mode 1, or encoding throws. Region 1 uses templates, so if it
// exists the profile must not be 2.
TemplatedRegionFile encode_templated_region_file(RegionFileSpec fileSpec) {
    TemplateRefSpec ref;
    ref.width = 16;
    ref.height = 16;
    ref.name = text_bytes("Stone.Ftt");
    // Replaces whatever references the caller set. The reference and the template picture must
    // agree in size, because the search takes its row stride from the reference but its pixels
    // from the picture.
    fileSpec.references = {ref};
    RegionEncoderOptions options;
    options.templateRegions = {1};
    options.templatePicture.width = 16;
    options.templatePicture.height = 16;
    options.templatePicture.identity = ref.identity;
    return {encode_region_file(make_canvas_picture(1, 32, 16), fileSpec, options),
            make_ftt_file(options.templatePicture)};
}

Bytes make_ftt_file(const TemplatePicture &picture) {
    Bytes out;
    // The explicit length keeps the trailing zero byte, which a plain string literal would lose.
    put_text(out, std::string("FTT\0", 4));
    put_u16le(out, 0);
    put_u16le(out, 0x0101);
    put_u16le(out, picture.width);
    put_u16le(out, picture.height);
    put_u16le(out, 8);
    put_u16le(out, 0);
    // Four characters, seven 16-bit values and two 32-bit values make 26 bytes ahead of the
    // pixels, equal to the value written here. A change to the header fields has to keep the two
    // equal.
    put_u16le(out, 26);
    put_u32le(out, picture.width * picture.height);
    put_u32le(out, picture.identity);
    Bytes pixels = template_pixels(picture);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Turns the file's quantizer entries into ready tables and the parameters shared by the search and
// both writers.
SpecQuantizers spec_quantizers(const RegionFileSpec &fileSpec) {
    SpecQuantizers result;
    const size_t q = fileSpec.quantizers.size();
    if (q < 1 || q > 2) throw std::invalid_argument("one or two quantizers");
    const bool scaled = fileSpec.minorVersion == 1;
    const QuantizerEntrySpec &shared = fileSpec.quantizers[0];
    QuantParams &quant = result.quant;
    for (size_t j = 0; j < q; ++j) {
        const QuantizerEntrySpec &entry = fileSpec.quantizers[j];
        // In the scaled form the first entry supplies bits, step and base for both tables, and
        // only the kind comes from each entry itself.
        const QuantizerEntrySpec &source = scaled ? shared : entry;
        result.tables[j].assign(size_t(1) << source.bits, 0);
        if (!build_quantizer_table(scaled, entry.kind, source.bits, source.step, source.base, result.tables[j].data()))
            throw std::invalid_argument("quantizer table cannot be built");
        quant.indexBits[j] = int32_t(source.bits);
        quant.contrastBySelector[j] = int32_t(entry.kind);
    }
    // With one quantizer the second table is a copy, so both table pointers set below refer to
    // filled tables.
    if (q == 1) result.tables[1] = result.tables[0];
    quant.indexMode = scaled ? 1 : 2;
    quant.selectorMode = uint32_t(q);
    // These pointers refer to the buffers of result.tables. They survive a move of the result, but
    // a copied SpecQuantizers would still point into the original's tables.
    quant.tables[0] = result.tables[0].data();
    quant.tables[1] = result.tables[1].data();
    quant.templateGridColumns = fileSpec.references.empty() ? 1 : fileSpec.references[0].width;
    quant.templateGridRows = fileSpec.references.empty() ? 1 : fileSpec.references[0].height;
    quant.templateStep = 1;
    quant.templateIndexBits = int32_t(fileSpec.fttOffsetBits);
    quant.templateOffsetStep = int32_t(fileSpec.fttOffsetStep);
    // The cast through int16_t restores the sign: 0xFF00 becomes -256.
    quant.templateOffsetBase = int32_t(int16_t(fileSpec.fttOffsetBase));
    return result;
}

// Counts whole tiles, so partly filled ones still add 16. A pass of 6 x 2 blocks has 32 positions,
// only 12 of them inside.
uint32_t range_scan_positions(const StreamGeometry &geometry) {
    return ((uint32_t(geometry.blockColumns) + 3) / 4) * ((uint32_t(geometry.blockRows) + 3) / 4) * 16;
}

// Lists all groups of 16 first, then the groups of 4, then single blocks, each in scan order. A
// group counts when at least one position inside the pass carries its label. This order fixes
// which RangeGroup belongs to which blocks.
std::vector<uint32_t> range_group_starts(const RangePassPlan &plan) {
    const uint32_t positions = range_scan_positions(plan.geometry);
    if (plan.labels.size() != positions) throw std::invalid_argument("one label per scan position");
    std::vector<uint32_t> starts;
    for (uint8_t cls : {2, 1, 0}) {
        const uint32_t side = cls == 2 ? 16 : (cls == 1 ? 4 : 1);
        for (uint32_t start = 0; start < positions; start += side)
            for (uint32_t p = start; p < start + side; ++p)
                if (inside(plan.geometry, p) && plan.labels[p] == cls) {
                    starts.push_back(start);
                    break;
                }
    }
    return starts;
}

// Writes the flags, the two class models, the class symbols, and then one list each for selector,
// index, symmetry, column and row. Each list is preceded by its own model, which has to be
// complete before the first symbol is coded, so all symbols are collected first.
void write_range_pass(RangeEncoder &encoder, const RangePassPlan &plan, uint32_t selectorMode, int indexBits) {
    const std::vector<uint32_t> starts = range_group_starts(plan);
    if (starts.size() != plan.groups.size()) throw std::invalid_argument("one RangeGroup per coded group");
    const uint32_t positions = uint32_t(plan.labels.size());
    const bool perPosition = (plan.flags & 2u) != 0;
    encode_symbol(encoder, uniform_model(4), plan.flags);

    // Class symbols: per tile the quadrant mask (or per quad the member
    // mask), per quad the singles mask.
    std::vector<uint32_t> aSymbols, bSymbols;
    for (uint32_t tile = 0; tile < positions; tile += 16) {
        uint32_t quadrantMask = 0;
        uint32_t memberMasks[4] = {0, 0, 0, 0}, singles[4] = {0, 0, 0, 0};
        // Class 1 has no mask of its own and is whatever the other two leave over: labels 0, 0, 1,
        // 1 give a singles mask of 3 and a member mask of 0.
        for (uint32_t q = 0; q < 4; ++q)
            for (uint32_t k = 0; k < 4; ++k) {
                const uint8_t label = plan.labels[tile + 4 * q + k];
                if (label > 2) throw std::invalid_argument("range-coded labels are 0, 1 or 2");
                if (label == 0) singles[q] |= 1u << k;
                if (label == 2) memberMasks[q] |= 1u << k;
                if (label == 2) quadrantMask |= 1u << q;
            }
        // The short form spends one bit per quadrant on class 2, so every non-single block in a
        // marked quadrant must be class 2. A class 1 block there could not be expressed, hence the
        // exception.
        if (!perPosition) {
            for (uint32_t q = 0; q < 4; ++q)
                if (memberMasks[q] != 0 && (memberMasks[q] | singles[q]) != 0xF)
                    throw std::invalid_argument("a quadrant mixes classes 1 and 2 without per-position bits");
            aSymbols.push_back(quadrantMask);
        }
        for (uint32_t q = 0; q < 4; ++q) {
            if (perPosition) aSymbols.push_back(memberMasks[q]);
            bSymbols.push_back(singles[q]);
        }
    }
    // at() also serves as the range check: a symbol of n or more throws before its list is
    // written.
    auto counts_of = [](const std::vector<uint32_t> &symbols, uint32_t n) {
        std::vector<uint32_t> counts(n, 0);
        for (uint32_t s : symbols) ++counts.at(s);
        return counts;
    };
    const CumulativeModel modelA = encode_model_for_counts(encoder, counts_of(aSymbols, 16));
    const CumulativeModel modelB = encode_model_for_counts(encoder, counts_of(bSymbols, 16));
    size_t a = 0, b = 0;
    // Symbols must leave in the order they were collected. Here the two kinds are interleaved,
    // either one quadrant mask and four singles masks per tile, or a member mask and a singles
    // mask per quad.
    for (uint32_t tile = 0; tile < positions; tile += 16) {
        if (!perPosition) encode_symbol(encoder, modelA, aSymbols[a++]);
        for (uint32_t q = 0; q < 4; ++q) {
            if (perPosition) encode_symbol(encoder, modelA, aSymbols[a++]);
            encode_symbol(encoder, modelB, bSymbols[b++]);
        }
    }

    auto write_list = [&](const std::vector<uint32_t> &symbols, uint32_t n) {
        const CumulativeModel model = encode_model_for_counts(encoder, counts_of(symbols, n));
        for (uint32_t s : symbols) encode_symbol(encoder, model, s);
    };
    const size_t groups = plan.groups.size();
    std::vector<uint32_t> list(groups);
    // With a single quantizer no selector list is written at all.
    if (selectorMode == 2) {
        for (size_t i = 0; i < groups; ++i) list[i] = plan.groups[i].selector;
        write_list(list, 2);
    }
    // Indexes wider than 9 bits are split so that no model exceeds 512 symbols. A 12-bit index of
    // 2741 goes out as 342 in the high list and 5 in the low one, while a 6-bit index needs just
    // one list.
    const int highBits = std::min(indexBits, 9), lowBits = indexBits - highBits;
    for (size_t i = 0; i < groups; ++i) list[i] = plan.groups[i].index >> lowBits;
    write_list(list, 1u << highBits);
    if (lowBits > 0) {
        for (size_t i = 0; i < groups; ++i) list[i] = plan.groups[i].index & ((1u << lowBits) - 1);
        write_list(list, 1u << lowBits);
    }
    for (size_t i = 0; i < groups; ++i) list[i] = plan.groups[i].symmetry;
    write_list(list, 8);
    for (int axis = 0; axis < 2; ++axis) {
        const bool predict = axis == 0 ? plan.predictColumns : plan.predictRows;
        const int64_t n = axis == 0 ? plan.geometry.gridColumns : plan.geometry.gridRows;
        encode_symbol(encoder, uniform_model(2), predict ? 1 : 0);
        for (size_t i = 0; i < groups; ++i) {
            int64_t v = axis == 0 ? plan.groups[i].column : plan.groups[i].row;
            if (predict) {
                int32_t column, row;
                scan_block_of(plan.geometry, starts[i], &column, &row);
                const int64_t c = axis == 0 ? column : row;
                // Codes the distance from the block's own place, which is 2 * c in half-plane
                // pixels, so a domain at that place becomes n / 2. The second modulo repairs
                // negative results: with n 16, value 1 and c 5, the sum is -1 and becomes 15. For
                // rows, c is pass-relative, without rowOffset.
                v = ((v + n / 2 - 2 * c) % n + n) % n;
            }
            list[i] = uint32_t(v);
        }
        write_list(list, uint32_t(n));
    }
}

// Produces one stream per region, in the order of fileSpec.regions. The options name template
// regions by that same index.
std::vector<Bytes> encode_region_streams(const CanvasPicture &source, const RegionFileSpec &fileSpec,
                                         const RegionEncoderOptions &options) {
    const uint32_t chromaMode = chroma_mode_of(fileSpec.colourCode);
    // The source must match the extent of the regions, not the width and height stored in the file
    // spec.
    if (source.chromaMode != chromaMode || uint32_t(source.canvasWidth) != canvas_extent(fileSpec.regions, true) ||
        uint32_t(source.canvasHeight) != canvas_extent(fileSpec.regions, false))
        throw std::invalid_argument("the source must be the coded canvas of the fileSpec");
    const SpecQuantizers quantizers = spec_quantizers(fileSpec);
    const Bytes templatePicture = template_pixels(options.templatePicture);
    std::vector<Bytes> streams;
    for (uint32_t i = 0; i < fileSpec.regions.size(); ++i) {
        const RegionRectSpec &rect = fileSpec.regions[i];
        const RegionPlane plane = cut_region(source, rect);
        const bool templateRegion =
            std::find(options.templateRegions.begin(), options.templateRegions.end(), i) != options.templateRegions.end();
        const int passes = chromaMode ? 2 : 1;
        if (fileSpec.entropyProfile == 2) {
            if (templateRegion) throw std::invalid_argument("template classes need the bit-coded profile");
            // One encoder runs through both passes, so the second continues the interval of the
            // first and finish() is called once per region.
            RangeEncoder encoder;
            for (int pass = 0; pass < passes; ++pass) {
                const StreamGeometry g = pass_geometry(rect, pass);
                PassPlan plan = plan_pass(plane, quantizers, options, g, false, templatePicture);
                write_range_pass(encoder, range_pass_plan(plan, options), quantizers.quant.selectorMode,
                                 quantizers.quant.indexBits[0]);
            }
            streams.push_back(finish(encoder));
        } else {
            BitWriter out;
            for (int pass = 0; pass < passes; ++pass) {
                const StreamGeometry g = pass_geometry(rect, pass);
                // Templates apply to the first pass only; search_template relies on that because
                // it ignores the row offset.
                PassPlan plan = plan_pass(plane, quantizers, options, g, templateRegion && pass == 0, templatePicture);
                PassLayout layout = bit_pass_layout(plan, quantizers.quant.templateGridColumns);
                // The second pass starts on a byte boundary, unlike the range-coded form, where it
                // follows on directly.
                if (pass == 1) align_to_byte(out);
                write_transform_pass(out, quantizers.quant, layout);
            }
            streams.push_back(out.bytes);
        }
    }
    return streams;
}

// Takes the spec by value, so filling in the streams leaves the caller's copy unchanged.
Bytes encode_region_file(const CanvasPicture &source, RegionFileSpec fileSpec, const RegionEncoderOptions &options) {
    fileSpec.streams = encode_region_streams(source, fileSpec, options);
    return write_region_file(fileSpec);
}

// Gives a spec with a single quantizer, so no selector is coded unless the caller adds a second
// entry. Streams are left for encode_region_file to fill.
RegionFileSpec region_file_spec(uint32_t colourCode, uint32_t profile, uint32_t minor, uint32_t width,
                                uint32_t height, std::vector<RegionRectSpec> regions) {
    RegionFileSpec fileSpec;
    fileSpec.colourCode = colourCode;
    fileSpec.entropyProfile = profile;
    fileSpec.minorVersion = minor;
    fileSpec.width = width;
    fileSpec.height = height;
    fileSpec.regions = regions;
    fileSpec.quantizers = {QuantizerEntrySpec{6, 9, 4, 1024}};
    // The scaled form reads its entry differently in spec_quantizers, so it gets different
    // starting values.
    if (minor == 1) fileSpec.quantizers = {QuantizerEntrySpec{6, 8, 1, 128}};
    return fileSpec;
}
