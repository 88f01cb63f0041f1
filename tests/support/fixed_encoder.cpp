/*
 * Turns an RGB picture into a complete file by exhaustive or windowed search. The picture becomes
 * one plane holding luminance rows with both chroma halves below them. That plane is searched
 * twice, once with the luminance geometry and once with the chroma geometry, and the two resulting
 * layouts are written as bits behind a header. Candidates are scored through a table of the
 * decoder's transfer function, so the search bounds, the header fields, the quantizer parameters
 * and the geometries have to stay in step with one another. Domains are taken from the source
 * plane itself, not from a decoded result.
 */
#include "support/fixed_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

int clamp_byte(long v) { return v < 0 ? 0 : (v > 255 ? 255 : int(v)); }

// Transfer function of the decoder for quantizer index k and grey value v.
struct TransferTable {
    // Row k is close to 0.75 * v + 4 * (k - 64), clipped to a byte. For k = 64 the offset is 2048
    // and v = 100 gives (800 * 6 + 32) / 64 = 75; for k = 65 the offset is 2091 and v = 0 gives 4.
    uint8_t value[128][256];
    TransferTable() {
        for (int k = 0; k < 128; ++k) {
            // The lower bound takes effect up to k = 16, where the offset becomes 0 and 8 * v
            // stays below 2048, so rows 0 to 16 are entirely black.
            int x = std::max(512 * k - 32768, -24576);
            // Negative values are negated before dividing because integer division truncates
            // towards zero; this rounds both signs alike.
            int offset = 2048 + (x >= 0 ? (x + 6) / 12 : -((-x + 6) / 12));
            for (int v = 0; v < 256; ++v) {
                int t = offset + 8 * v;
                value[k][v] = t < 2048 ? 0 : uint8_t(std::min(255, ((t - 2048) * 6 + 32) / 64));
            }
        }
    }
};

// Rows 0 to H - 1 hold luminance. The H / 2 rows below hold U in the left W / 2 columns and V in
// the right ones, so a single stride of W serves all three components.
struct WorkingPlane {
    int32_t width = 0;  // W
    int32_t rows = 0;   // 3H/2
    Bytes pixels;
    std::vector<int> half;  // (W/2) x (rows/2), 2 x 2 averages
};

// Expects even dimensions, since chroma and the averaged plane are built from whole 2 x 2 groups.
WorkingPlane rgb_to_plane(const RgbPicture &picture) {
    const int W = picture.width, H = picture.height;
    WorkingPlane plane;
    plane.width = W;
    plane.rows = 3 * H / 2;
    plane.pixels.assign(size_t(W) * size_t(plane.rows), 128);
    // Inverse of R = Y + 1.6 dV, G = Y - (104.1875 dV + 49.65625 dU) / 128, B = Y + 2 dU.
    const double gv = 1667.0 / 16.0 / 128.0 / 1.6, gu = 1589.0 / 32.0 / 128.0 / 2.0;
    std::vector<double> du(size_t(W) * H), dv(size_t(W) * H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const uint8_t *p = &picture.pixels[(size_t(y) * W + x) * 3];
            // Putting dV = (R - Y) / 1.6 and dU = (B - Y) / 2 into the equation for G leaves Y as
            // the only unknown: Y * (1 + gv + gu) = G + gv * R + gu * B.
            double luma = (p[1] + gv * p[0] + gu * p[2]) / (1.0 + gv + gu);
            plane.pixels[size_t(y) * W + x] = uint8_t(clamp_byte(std::lround(luma)));
            // The differences use the unrounded luma, so its rounding error does not leak into the
            // chroma averages.
            du[size_t(y) * W + x] = (p[2] - luma) / 2.0;
            dv[size_t(y) * W + x] = (p[0] - luma) / 1.6;
        }
    }
    for (int r = 0; r < H / 2; ++r) {
        for (int c = 0; c < W / 2; ++c) {
            double su = 0, sv = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    su += du[size_t(2 * r + j) * W + 2 * c + i];
                    sv += dv[size_t(2 * r + j) * W + 2 * c + i];
                }
            plane.pixels[size_t(H + r) * W + c] = uint8_t(clamp_byte(std::lround(128 + su / 4)));
            plane.pixels[size_t(H + r) * W + W / 2 + c] = uint8_t(clamp_byte(std::lround(128 + sv / 4)));
        }
    }
    // Averaging in advance lets the search read a domain of 2L x 2L pixels as L x L values. It
    // covers the chroma rows too, because the chroma pass takes domains from there.
    const int HW = W / 2, HR = plane.rows / 2;
    plane.half.resize(size_t(HW) * HR);
    for (int y = 0; y < HR; ++y)
        for (int x = 0; x < HW; ++x) {
            const uint8_t *p = &plane.pixels[size_t(2 * y) * W + 2 * x];
            plane.half[size_t(y) * HW + x] = (p[0] + p[1] + p[W] + p[W + 1] + 2) / 4;
        }
    return plane;
}

struct SearchResult {
    // Total squared error, not the mean. Infinity lets the first candidate tried win, and makes
    // accept() refuse a group for which no domain fits.
    double error = std::numeric_limits<double>::infinity();
    int pixels = 0;
    // 64 is the index with zero brightness offset.
    int quantIndex = 64;
    uint32_t position = 0;
    int symmetry = 0;
};

// Search state of one pass: the plane, the pass's rows and domain grid, and
// for each group size and symmetry the half-plane offsets a range pixel reads.
struct PassSearch {
    // These three are borrowed pointers, so the plane, table and options must outlive the search.
    const WorkingPlane *plane;
    const TransferTable *transfer;
    const FixedEncoderOptions *options;
    int32_t blockRows, rowOffset, gridColumns, gridRows;
    // Indexed by level (0, 1, 2 for sides of 1, 2 and 4 blocks), then symmetry. Entries are
    // relative to the domain's top-left value in the averaged plane.
    std::vector<int> sourceOffsets[3][8];
};

// Works out the symmetry mapping once per pass, so the inner loop of search_group() needs just one
// lookup per pixel. The initializer list follows the field order of PassSearch and must change
// with it.
PassSearch make_pass_search(const WorkingPlane &plane, const TransferTable &transfer,
                            const FixedEncoderOptions &options, const StreamGeometry &geometry) {
    PassSearch p{&plane, &transfer, &options, geometry.blockRows, geometry.rowOffset, geometry.gridColumns,
                 geometry.gridRows, {}};
    const int HW = plane.width / 2;
    for (int side = 1, level = 0; side <= 4; side *= 2, ++level) {
        const int L = 4 * side;
        for (int s = 0; s < 8; ++s) {
            auto &offsets = p.sourceOffsets[level][s];
            offsets.resize(size_t(L) * L);
            for (int y = 0; y < L; ++y)
                for (int x = 0; x < L; ++x) {
                    int sx, sy;
                    map_symmetry(s, L, x, y, &sx, &sy);
                    offsets[size_t(y) * L + x] = sy * HW + sx;
                }
        }
    }
    return p;
}

// Best transform for the group of side `side` blocks whose top-left block
// is (column, row) of the pass; only blocks inside the pass count.
SearchResult search_group(const PassSearch &p, int side, int32_t column, int32_t row) {
    const int level = side == 1 ? 0 : (side == 2 ? 1 : 2);
    const int L = 4 * side, W = p.plane->width, HW = W / 2;
    const int32_t columns = W / 4;
    // -1 marks pixels of blocks beyond the pass's right or bottom edge. They are left out of the
    // sums and the error, so a clipped group is judged on its real pixels.
    std::vector<int> target(size_t(L) * L, -1);
    double targetSum = 0;
    int count = 0;
    // rowOffset moves the chroma pass down to the plane rows below the luminance.
    const int px = 4 * column, py = 4 * (row + p.rowOffset);
    for (int y = 0; y < L; ++y)
        for (int x = 0; x < L; ++x) {
            if (column + x / 4 >= columns || row + y / 4 >= p.blockRows) continue;
            int v = p.plane->pixels[size_t(py + y) * W + px + x];
            target[size_t(y) * L + x] = v;
            targetSum += v;
            ++count;
        }
    SearchResult best;
    best.pixels = count;
    if (count == 0) return best;
    const double targetMean = targetSum / count;

    int gx0 = 0, gx1 = p.gridColumns - 1, gy0 = 0, gy1 = p.gridRows - 1;
    if (p.options->searchRadius >= 0) {
        const int step = p.options->domainStep, r = p.options->searchRadius;
        // Centres the window on the domain that lies concentrically over the range, which starts L
        // / 2 before it. With px = 40, L = 4 and step 8, cx = 38 / 8 = 4, and a radius of 1 tries
        // X = 24, 32 and 40.
        int cx = std::max(0, px - L / 2) / step, cy = std::max(0, py - L / 2) / step;
        gx0 = std::max(gx0, cx - r);
        gx1 = std::min(gx1, cx + r);
        gy0 = std::max(gy0, cy - r);
        gy1 = std::min(gy1, cy + r);
    }
    std::vector<int> domain(size_t(L) * L);
    for (int gy = gy0; gy <= gy1; ++gy) {
        const int Y = gy * p.options->domainStep;
        // The grid also counts positions whose domain would overrun the plane. Y only grows, so
        // the first overrun ends the loop. A 16 x 16 picture has no room for the 32-pixel domain
        // of a 4 x 4 tile, so such a tile falls back to smaller groups.
        if (Y + 2 * L > p.plane->rows) break;
        for (int gx = gx0; gx <= gx1; ++gx) {
            const int X = gx * p.options->domainStep;
            if (X + 2 * L > W) break;
            // Domain steps of 2 or 8 keep X and Y even, so halving them is exact.
            const int *base = &p.plane->half[size_t(Y / 2) * HW + X / 2];
            for (int s = 0; s < 8; ++s) {
                const auto &offsets = p.sourceOffsets[level][s];
                double domainSum = 0;
                for (size_t i = 0; i < target.size(); ++i) {
                    domain[i] = base[offsets[i]];
                    if (target[i] >= 0) domainSum += domain[i];
                }
                // Solves mean = 0.75 * domain mean + 4 * (k - 64) for k. A target mean of 128 and
                // a domain mean of 100 give 64 + round(13.25) = 77. The neighbours are tried as
                // well because the estimate ignores rounding and clipping in the table; the upper
                // limit matters for a white target over a black domain, where k0 is 128.
                long k0 = 64 + std::lround((targetMean - 0.75 * domainSum / count) / 4.0);
                for (long k = std::max(0L, k0 - 1); k <= std::min(127L, k0 + 1); ++k) {
                    const uint8_t *f = p.transfer->value[k];
                    double error = 0;
                    for (size_t i = 0; i < target.size(); ++i) {
                        if (target[i] < 0) continue;
                        double d = target[i] - f[domain[i]];
                        error += d * d;
                    }
                    // The strict comparison keeps the earliest candidate on a tie, so the result
                    // depends on the loop order.
                    if (error < best.error) {
                        best.error = error;
                        best.quantIndex = int(k);
                        // Row-major grid number; gridColumns must be the same value the layout's
                        // geometry carries.
                        best.position = uint32_t(gy * p.gridColumns + gx);
                        best.symmetry = s;
                    }
                }
            }
        }
    }
    return best;
}

// Compares the mean squared error without dividing. At a tolerance of 20, a full 2 x 2 quad of 64
// pixels may have a total error of up to 1280.
bool accept(const SearchResult &result, double tolerance) {
    return result.pixels > 0 && result.error <= tolerance * result.pixels;
}

// Works from coarse to fine: a 4 x 4 tile is tried first, then its 2 x 2 quads, then single
// blocks. A group that passes the tolerance ends the descent for its area.
PassLayout plan_pass(const WorkingPlane &plane, const TransferTable &transfer, const FixedEncoderOptions &options,
                     const StreamGeometry &geometry) {
    const int32_t columns = geometry.blockColumns, rows = geometry.blockRows;
    PassLayout layout = make_pass_layout(geometry, 0, 1);
    const PassSearch search = make_pass_search(plane, transfer, options, geometry);

    // Gives the group of `side` blocks at (column, row) one class and transform.
    auto assign = [&](int label, int side, int32_t column, int32_t row, const SearchResult &r) {
        BlockTransform t;
        t.quantIndex = uint32_t(r.quantIndex);
        t.position = r.position;
        t.symmetry = uint32_t(r.symmetry);
        // Blocks of a group share one label and transform; the bounds drop those outside the pass.
        for (int32_t y = row; y < std::min(rows, row + side); ++y)
            for (int32_t x = column; x < std::min(columns, column + side); ++x) {
                layout.labels[size_t(y) * columns + x] = uint8_t(label);
                layout.transforms[size_t(y) * columns + x] = t;
            }
    };
    for (int32_t tileRow = 0; tileRow < rows; tileRow += 4) {
        for (int32_t tileColumn = 0; tileColumn < columns; tileColumn += 4) {
            if (options.allowGroups) {
                SearchResult r = search_group(search, 4, tileColumn, tileRow);
                if (accept(r, options.groupTolerance)) {
                    assign(2, 4, tileColumn, tileRow, r);
                    continue;
                }
            }
            for (int32_t row = tileRow; row < std::min(rows, tileRow + 4); row += 2) {
                for (int32_t column = tileColumn; column < std::min(columns, tileColumn + 4); column += 2) {
                    if (options.allowGroups) {
                        SearchResult r = search_group(search, 2, column, row);
                        if (accept(r, options.groupTolerance)) {
                            assign(1, 2, column, row, r);
                            continue;
                        }
                    }
                    // Single blocks are the last resort, so their best transform is taken whatever
                    // its error.
                    for (int32_t y = row; y < std::min(rows, row + 2); ++y)
                        for (int32_t x = column; x < std::min(columns, column + 2); ++x)
                            assign(0, 1, x, y, search_group(search, 1, x, y));
                }
            }
        }
    }
    return layout;
}

}  // namespace

RgbPicture make_test_picture(int32_t width, int32_t height) {
    RgbPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * size_t(height) * 3);
    // The disc reaches at most 0.57 of the width and 0.62 of the height, so it touches neither the
    // textured rectangle nor the stripes.
    const double cx = 0.35 * width, cy = 0.4 * height, radius = 0.22 * std::min(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            double fx = double(x) / width, fy = double(y) / height;
            double r = 40 + 150 * fx, g = 60 + 120 * fy, b = 120 + 60 * std::sin(6.0 * fx + 3.0 * fy);
            double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < radius * radius) {  // a flat disc with a hard edge
                r = 220, g = 70, b = 50;
            }
            if (fx > 0.6 && fy > 0.55) {  // a textured rectangle: hashed noise over a checker
                // Unsigned arithmetic wraps by definition, so the noise is repeatable; it ranges
                // from -8 to 7.
                uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
                h ^= h >> 13;
                h *= 0x5bd1e995u;
                double noise = double((h >> 8) & 15) - 8;
                double checker = ((x / 2 + y / 2) & 1) ? 12 : -12;
                r = 120 + checker + noise, g = 140 + checker - noise, b = 90 + noise;
            }
            if (fx < 0.3 && fy > 0.7) {  // diagonal stripes
                double stripe = ((x + y) / 8) & 1 ? 170 : 70;
                r = g = b = stripe;
            }
            uint8_t *p = &picture.pixels[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(clamp_byte(std::lround(r)));
            p[1] = uint8_t(clamp_byte(std::lround(g)));
            p[2] = uint8_t(clamp_byte(std::lround(b)));
        }
    }
    return picture;
}

double psnr(const Bytes &a, const Bytes &b) {
    // Empty input is refused too, since it has no mean error.
    if (a.size() != b.size() || a.empty()) throw std::invalid_argument("psnr: sizes differ");
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    // If all bytes differ by 1, the mean squared error is 1 and the result is about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// Fields are appended in file order, so inserting or resizing one shifts those after it and
// changes the 67 written as the header length. The picture size appears twice, as output size and
// as transform canvas.
Bytes fixed_header(uint32_t width, uint32_t height, uint32_t step, uint32_t payloadLength) {
    Bytes h;
    put_text(h, std::string("FTC", 3));
    put_u8(h, 0);
    for (uint32_t v : {1u, 1u, 2u, 1u}) put_u8(h, v);
    put_u16le(h, width);
    put_u16le(h, height);
    put_u16le(h, 24);             // output depth
    put_u16le(h, 1);              // image/profile selector
    put_u32le(h, 67);             // header length
    put_u32le(h, payloadLength);
    put_u32le(h, 0);              // auxiliary section
    put_u8(h, 1);                 // transform stream version 1.1
    put_u8(h, 1);
    put_u16le(h, 16);             // reconstruction depth constant
    put_u16le(h, 0);              // canvas origin
    put_u16le(h, 0);
    put_u16le(h, width);          // transform canvas
    put_u16le(h, height);
    put_u16le(h, 0);              // variable extension
    put_u16le(h, 0);              // region section
    put_u16le(h, 4);              // range block
    put_u16le(h, 4);
    put_u16le(h, step);
    // 3 bits cover the 8 symmetries and 7 bits the 128 rows of the transfer table that the search
    // uses.
    put_u8(h, 3);                 // symmetry bits
    put_u8(h, 7);                 // quantization index bits
    put_u8(h, 4);                 // quantizer step code
    put_u16le(h, 0);              // quantizer origin
    put_u16le(h, 1);              // transform definitions
    put_u16le(h, 6);              // definition type
    put_u16le(h, 8);              // component precision
    put_u8(h, step == 8 ? 1 : 0);
    for (int i = 0; i < 5; ++i) put_u8(h, 0);
    return h;
}

Bytes fixed_file(uint32_t width, uint32_t height, uint32_t step, const Bytes &payload) {
    Bytes file = fixed_header(width, height, step, uint32_t(payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// The 7 index bits repeat the header's field, and the contrast of 6 matches the factor 6 / 8 built
// into TransferTable.
QuantParams fixed_quant_params() {
    QuantParams quant = {};
    quant.indexMode = 0;
    quant.selectorMode = 1;
    quant.indexBits[0] = 7;
    quant.contrastBySelector[0] = 6;
    return quant;
}

StreamGeometry fixed_luma_geometry(uint32_t width, uint32_t height, uint32_t step) {
    StreamGeometry g = {};
    g.blockColumns = int32_t(width / 4);
    g.blockRows = int32_t(height / 4);
    g.rowOffset = 0;
    // Rounds up, so a partial step at the edge still gets a grid position: a width of 20 with step
    // 8 gives 3.
    g.gridColumns = int32_t((width + step - 1) / step);
    g.gridRows = int32_t((height + step - 1) / step);
    g.domainStep = int32_t(step);
    return g;
}

StreamGeometry fixed_chroma_geometry(uint32_t width, uint32_t height, uint32_t step) {
    StreamGeometry g = fixed_luma_geometry(width, height, step);
    // U and V lie side by side, so the column count stays that of luminance while the rows halve.
    // For a height of 64 and step 8 there are 8 block rows starting at block row 16, and 8 + 4 =
    // 12 grid rows, which lets chroma blocks use luminance domains as well.
    g.blockRows = int32_t(height / 8);
    g.rowOffset = int32_t(height / 4);
    g.gridRows += int32_t((height / 2 + step - 1) / step);
    return g;
}

Bytes fixed_payload(const PassLayout &luma, const PassLayout &chroma) {
    const QuantParams quant = fixed_quant_params();
    BitWriter out;
    write_transform_pass(out, quant, luma);
    // Without this the chroma pass would begin in the middle of a byte whenever the luminance bits
    // do not fill their last one.
    align_to_byte(out);
    write_transform_pass(out, quant, chroma);
    return out.bytes;
}

Bytes encode_fixed_file(const RgbPicture &picture, const FixedEncoderOptions &options) {
    // Chroma has half the size in both directions and is cut into 4 x 4 blocks, so multiples of 8
    // leave no partial block and none that straddles U and V.
    if (picture.width % 8 != 0 || picture.height % 8 != 0 || picture.width <= 0 || picture.height <= 0)
        throw std::invalid_argument("encode_fixed_file: dimensions must be positive multiples of 8");
    if (options.domainStep != 2 && options.domainStep != 8)
        throw std::invalid_argument("encode_fixed_file: domain step must be 2 or 8");
    // Built on the first call and kept, as it does not depend on the picture or options.
    static const TransferTable transfer;
    const WorkingPlane plane = rgb_to_plane(picture);
    const uint32_t W = uint32_t(picture.width), H = uint32_t(picture.height), step = uint32_t(options.domainStep);
    Bytes payload = fixed_payload(plan_pass(plane, transfer, options, fixed_luma_geometry(W, H, step)),
                                  plan_pass(plane, transfer, options, fixed_chroma_geometry(W, H, step)));
    return fixed_file(W, H, step, payload);
}
