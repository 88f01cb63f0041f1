// Progressive reconstruction of one tile component: block means and pixel
// groups seed a half-resolution image, four iterations refine it (double-size
// domains from the previous image, same-size domains in place in dependency
// order), and one full-resolution pass produces the pixels. See
// progressive_reconstruct.h for the contract.
//
// Every contrast factor is a multiple of 1/8, so the scaled difference
// floor((factor * d + 2^(s-1)) / 2^s) with the factor in 16.16 fixed point is
// floor((c * d + 2^(s-14)) / 2^(s-13)) with c = factor / 8192, 1..15: a
// product that fits 32 bits for any pair of 16-bit cells, and 16 bits for
// cells of 0..255.
#include <cstring>

#include "heap.h"
#include "integer.h"
#include "progressive/progressive_reconstruct.h"
#include "progressive/progressive_transforms.h"
#include "status.h"

#if IFSDECODE_HAVE_X86_PATHS
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kFactorUnit = 8192;

constexpr bool factors_are_eighths() {
    for (int32_t factor : kContrastFactors)
        if (factor % kFactorUnit != 0 || factor / kFactorUnit < 1 || factor / kFactorUnit > 15) return false;
    return true;
}
static_assert(factors_are_eighths(), "the block kernels take the contrast factors as eighths of 1..15");

// The two scalings: a double-size sample holds four cells (shift 18 of the
// 16.16 product), a same-size one a single cell (shift 16).
struct Scaling {
    int32_t round;
    int shift;
};
constexpr Scaling kFourCells{16, 5};
constexpr Scaling kOneCell{4, 3};

inline int32_t scaled(int32_t eighths, int32_t difference, Scaling scaling, int32_t brightness) {
    // An arithmetic shift is a floor division, also below zero.
    return saturate(((eighths * difference + scaling.round) >> scaling.shift) + brightness);
}

struct Image {
    int16_t *cells;
    int32_t width;
    int32_t height;
    int16_t at(int32_t x, int32_t y) const {
        return cells[int64_t(clamp_index(y, height)) * width + clamp_index(x, width)];
    }
};

// Domain position (u, w) of range position (i, j) in an n x n block, as
// u = u0 + ui * i + uj * j and w = w0 + wi * i + wj * j.
struct SymmetryWalk {
    int32_t u0, ui, uj, w0, wi, wj;
};

inline SymmetryWalk symmetry_walk(int32_t symmetry, int32_t n) {
    const int32_t m = n - 1;
    switch (symmetry) {
    case 0: return {0, 1, 0, 0, 0, 1};
    case 1: return {m, -1, 0, 0, 0, 1};
    case 2: return {0, 1, 0, m, 0, -1};
    case 3: return {m, -1, 0, m, 0, -1};
    case 4: return {0, 0, 1, 0, 1, 0};
    case 5: return {m, 0, -1, 0, 1, 0};
    case 6: return {0, 0, 1, m, -1, 0};
    default: return {m, 0, -1, m, -1, 0};
    }
}

inline int32_t rounded_mean(int64_t sum, int32_t n) {
    const int64_t area = int64_t(n) * n;
    if (sum >= 0 && (n & (n - 1)) == 0) return int32_t((sum + area / 2) >> __builtin_ctzll(uint64_t(area)));
    return int32_t((sum + area / 2) / area);
}

// Where a block's domain samples are read: sample (u, w) of the domain lies
// at (originX + scale * u, originY + scale * w) of `source`; with pairs it is
// the sum of that cell and its right, lower and lower-right neighbours.
struct DomainRead {
    int32_t originX;
    int32_t originY;
    int32_t scale;
    bool pairs;
};

// Gathers the n x n samples of a block in range order (sample (i, j) from
// domain position (u, w) of the symmetry map) and returns their sum.
inline int64_t gather_samples(const Image &source, const DomainRead &read, int32_t n, const SymmetryWalk &walk,
                              int32_t *samples) {
    const int32_t reach = read.scale * (n - 1) + (read.pairs ? 1 : 0);
    const bool inside = read.originX >= 0 && read.originY >= 0 && read.originX + reach < source.width &&
                        read.originY + reach < source.height;
    const int32_t width = source.width;
    int64_t sum = 0;
    if (inside) {
        const int64_t step = int64_t(read.scale) * (int64_t(walk.wi) * width + walk.ui);
        for (int32_t j = 0; j < n; ++j) {
            const int32_t u = walk.u0 + walk.uj * j, w = walk.w0 + walk.wj * j;
            const int16_t *cell =
                source.cells + int64_t(read.originY + read.scale * w) * width + read.originX + read.scale * u;
            int32_t *row = samples + int64_t(j) * n;
            int64_t rowSum = 0;
            if (read.pairs) {
                for (int32_t i = 0; i < n; ++i, cell += step) {
                    row[i] = cell[0] + cell[1] + cell[width] + cell[width + 1];
                    rowSum += row[i];
                }
            } else {
                for (int32_t i = 0; i < n; ++i, cell += step) {
                    row[i] = cell[0];
                    rowSum += row[i];
                }
            }
            sum += rowSum;
        }
        return sum;
    }
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            const int32_t u = walk.u0 + walk.ui * i + walk.uj * j, w = walk.w0 + walk.wi * i + walk.wj * j;
            const int32_t x = read.originX + read.scale * u, y = read.originY + read.scale * w;
            const int32_t value = read.pairs ? source.at(x, y) + source.at(x + 1, y) + source.at(x, y + 1) +
                                                   source.at(x + 1, y + 1)
                                             : source.at(x, y);
            samples[int64_t(j) * n + i] = value;
            sum += value;
        }
    return sum;
}

// Block values from samples: count cells, in the samples' order.
void scale_values_portable(int16_t *values, const int32_t *samples, int64_t count, int32_t mean, int32_t eighths,
                           Scaling scaling, int32_t brightness) {
    for (int64_t i = 0; i < count; ++i)
        values[i] = int16_t(scaled(eighths, samples[i] - mean, scaling, brightness));
}

#if IFSDECODE_HAVE_X86_PATHS
// The same for samples, mean and brightness in 0..1020, 0..1020 and 0..255:
// every step fits 16 bits, eight cells at a time (then four).
// The constants of one block's scaling on 16-bit lanes.
struct ScaleVectors {
    __m128i mean, factor, round, brightness, low10, top, wrap, shift;
};

inline ScaleVectors scale_vectors(int32_t mean, int32_t eighths, Scaling scaling, int32_t brightness) {
    return ScaleVectors{_mm_set1_epi16(int16_t(mean)),           _mm_set1_epi16(int16_t(eighths)),
                        _mm_set1_epi16(int16_t(scaling.round)),  _mm_set1_epi16(int16_t(brightness)),
                        _mm_set1_epi16(1023),                    _mm_set1_epi16(255),
                        _mm_set1_epi16(640),                     _mm_cvtsi32_si128(scaling.shift)};
}

// Eight values from eight samples.
inline __m128i scale_eight(__m128i samples, const ScaleVectors &k) {
    const __m128i difference = _mm_sub_epi16(samples, k.mean);
    __m128i v = _mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(difference, k.factor), k.round), k.shift);
    v = _mm_and_si128(_mm_add_epi16(v, k.brightness), k.low10);
    // The wrap clamp: m below 256 stays, below 640 becomes 255, above 0.
    return _mm_and_si128(_mm_min_epi16(v, k.top), _mm_cmplt_epi16(v, k.wrap));
}

void scale_values_sse2(int16_t *values, const int32_t *samples, int64_t count, int32_t mean, int32_t eighths,
                       Scaling scaling, int32_t brightness) {
    const ScaleVectors k = scale_vectors(mean, eighths, scaling, brightness);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(values + i), scale_eight(_mm_packs_epi32(a, b), k));
    }
    if (i + 4 <= count) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(values + i), scale_eight(_mm_packs_epi32(a, a), k));
        i += 4;
    }
    scale_values_portable(values + i, samples + i, count - i, mean, eighths, scaling, brightness);
}

// Reverses the eight 16-bit lanes of v.
inline __m128i reverse_eight(__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}

// Transposes eight rows of eight 16-bit lanes.
inline void transpose_eight(__m128i r[8]) {
    __m128i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        b[4 * i] = _mm_unpacklo_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 1] = _mm_unpackhi_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 2] = _mm_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
        b[4 * i + 3] = _mm_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = _mm_unpacklo_epi64(b[i], b[i + 4]);
        r[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[i + 4]);
    }
}

// An 8 x 8 block whose domain lies inside its source, on vectors: each
// domain row becomes eight 16-bit samples, the symmetry a transposition and
// reversals as for 4 x 4 blocks. Cells of 0..255 only.
void apply_block8_sse2(const Image &source, Image *target, const ProgressiveTransform &t, const DomainRead &read,
                       int32_t rangeX, int32_t rangeY, Scaling scaling) {
    const int32_t width = source.width;
    const int16_t *base = source.cells + int64_t(read.originY) * width + read.originX;
    const __m128i ones = _mm_set1_epi16(1);
    __m128i d[8];
    for (int w = 0; w < 8; ++w) {
        if (read.pairs) {
            const int16_t *row = base + int64_t(2 * w) * width;
            const auto pair_sums = [&](int32_t x) {
                const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
                const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + width + x));
                return _mm_madd_epi16(_mm_add_epi16(upper, lower), ones);
            };
            d[w] = _mm_packs_epi32(pair_sums(0), pair_sums(8));
        } else {
            d[w] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + int64_t(w) * width));
        }
    }
    const int32_t symmetry = t.transformType & 7;
    if (symmetry >= 4) transpose_eight(d);
    if (symmetry == 1 || symmetry == 3 || symmetry == 6 || symmetry == 7)
        for (__m128i &row : d) row = reverse_eight(row);
    const bool flip = symmetry == 2 || symmetry == 3 || symmetry == 5 || symmetry == 7;
    __m128i total = _mm_setzero_si128();
    for (const __m128i &row : d) total = _mm_add_epi32(total, _mm_madd_epi16(row, ones));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t mean = rounded_mean(_mm_cvtsi128_si32(total), 8);
    const ScaleVectors k = scale_vectors(mean, kContrastFactors[t.contrastIndex] / kFactorUnit, scaling, t.brightness);
    const int64_t stride = target->width;
    int16_t *out = target->cells + int64_t(rangeY) * stride + rangeX;
    for (int j = 0; j < 8; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j * stride), scale_eight(d[flip ? 7 - j : j], k));
}

// A 2 x 2 block whose domain lies inside its source, on vectors: the four
// samples in domain order, put in range order by one of the symmetry's
// shuffles. Cells of 0..255 only.
void apply_block2_sse2(const Image &source, Image *target, const ProgressiveTransform &t, const DomainRead &read,
                       int32_t rangeX, int32_t rangeY, Scaling scaling) {
    const int32_t width = source.width;
    const int16_t *base = source.cells + int64_t(read.originY) * width + read.originX;
    __m128i d;
    if (read.pairs) {
        const __m128i ones = _mm_set1_epi16(1);
        const auto row = [&](int32_t y) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(base + int64_t(y) * width));
        };
        const __m128i top = _mm_madd_epi16(_mm_add_epi16(row(0), row(1)), ones);
        const __m128i bottom = _mm_madd_epi16(_mm_add_epi16(row(2), row(3)), ones);
        d = _mm_unpacklo_epi64(top, bottom);
    } else {
        int32_t upper, lower;
        memcpy(&upper, base, sizeof upper);
        memcpy(&lower, base + width, sizeof lower);
        const __m128i cells = _mm_unpacklo_epi32(_mm_cvtsi32_si128(upper), _mm_cvtsi32_si128(lower));
        d = _mm_srai_epi32(_mm_unpacklo_epi16(cells, cells), 16);
    }
    // Range position k = 2j + i reads domain position 2w + u.
    switch (t.transformType & 7) {
    case 0: break;
    case 1: d = _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 3, 0, 1)); break;
    case 2: d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2)); break;
    case 3: d = _mm_shuffle_epi32(d, _MM_SHUFFLE(0, 1, 2, 3)); break;
    case 4: d = _mm_shuffle_epi32(d, _MM_SHUFFLE(3, 1, 2, 0)); break;
    case 5: d = _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 0, 3, 1)); break;
    case 6: d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 3, 0, 2)); break;
    default: d = _mm_shuffle_epi32(d, _MM_SHUFFLE(0, 2, 1, 3)); break;
    }
    __m128i total = _mm_add_epi32(d, _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2)));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t mean = rounded_mean(_mm_cvtsi128_si32(total), 2);
    const ScaleVectors k = scale_vectors(mean, kContrastFactors[t.contrastIndex] / kFactorUnit, scaling, t.brightness);
    const __m128i v = scale_eight(_mm_packs_epi32(d, d), k);
    const int32_t upper = _mm_cvtsi128_si32(v), lower = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
    int16_t *out = target->cells + int64_t(rangeY) * target->width + rangeX;
    memcpy(out, &upper, sizeof upper);
    memcpy(out + target->width, &lower, sizeof lower);
}

// A 4 x 4 block whose domain lies inside its source, on vectors: the four
// domain rows are read whole (four-cell sums by pairs of rows and adjacent
// cells, or single cells), the symmetry becomes a transposition (symmetries
// 4..7), a reversal within the rows and one of the row order, and the values
// go out row by row. Cells of 0..255 only.
void apply_block4_sse2(const Image &source, Image *target, const ProgressiveTransform &t, const DomainRead &read,
                       int32_t rangeX, int32_t rangeY, Scaling scaling) {
    const int32_t width = source.width;
    const int16_t *base = source.cells + int64_t(read.originY) * width + read.originX;
    __m128i d[4];
    if (read.pairs) {
        const __m128i ones = _mm_set1_epi16(1);
        for (int w = 0; w < 4; ++w) {
            const int16_t *row = base + int64_t(2 * w) * width;
            const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
            const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + width));
            d[w] = _mm_madd_epi16(_mm_add_epi16(upper, lower), ones);
        }
    } else {
        for (int w = 0; w < 4; ++w) {
            const __m128i cells = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(base + int64_t(w) * width));
            d[w] = _mm_srai_epi32(_mm_unpacklo_epi16(cells, cells), 16);
        }
    }
    const int32_t symmetry = t.transformType & 7;
    if (symmetry >= 4) {
        const __m128i t0 = _mm_unpacklo_epi32(d[0], d[1]), t1 = _mm_unpacklo_epi32(d[2], d[3]);
        const __m128i t2 = _mm_unpackhi_epi32(d[0], d[1]), t3 = _mm_unpackhi_epi32(d[2], d[3]);
        d[0] = _mm_unpacklo_epi64(t0, t1);
        d[1] = _mm_unpackhi_epi64(t0, t1);
        d[2] = _mm_unpacklo_epi64(t2, t3);
        d[3] = _mm_unpackhi_epi64(t2, t3);
    }
    if (symmetry == 1 || symmetry == 3 || symmetry == 6 || symmetry == 7)
        for (__m128i &row : d) row = _mm_shuffle_epi32(row, _MM_SHUFFLE(0, 1, 2, 3));
    const bool flip = symmetry == 2 || symmetry == 3 || symmetry == 5 || symmetry == 7;
    __m128i total = _mm_add_epi32(_mm_add_epi32(d[0], d[1]), _mm_add_epi32(d[2], d[3]));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t mean = rounded_mean(_mm_cvtsi128_si32(total), 4);
    const ScaleVectors k = scale_vectors(mean, kContrastFactors[t.contrastIndex] / kFactorUnit, scaling, t.brightness);
    const __m128i upper = scale_eight(flip ? _mm_packs_epi32(d[3], d[2]) : _mm_packs_epi32(d[0], d[1]), k);
    const __m128i lower = scale_eight(flip ? _mm_packs_epi32(d[1], d[0]) : _mm_packs_epi32(d[2], d[3]), k);
    const int64_t stride = target->width;
    int16_t *out = target->cells + int64_t(rangeY) * stride + rangeX;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), upper);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + stride), _mm_unpackhi_epi64(upper, upper));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * stride), lower);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 3 * stride), _mm_unpackhi_epi64(lower, lower));
}
#endif

// One block kernel: how a block's values are made from its samples.
using ValueScaler = void (*)(int16_t *, const int32_t *, int64_t, int32_t, int32_t, Scaling, int32_t);

struct Kernels {
    ValueScaler portable;
    ValueScaler narrow;  // for cells of 0..255 only, or null
};

Kernels kernels_for(CpuPath path) {
#if IFSDECODE_HAVE_X86_PATHS
    if (path != CpuPath::portable) return Kernels{scale_values_portable, scale_values_sse2};
#else
    static_cast<void>(path);
#endif
    return Kernels{scale_values_portable, nullptr};
}

// What the block kernels share within one component: room for one block's
// samples and values, the kernels, and whether every cell lies in 0..255.
struct BlockRoom {
    int32_t *samples;
    int16_t *values;
    Kernels kernels;
    bool inRange;
};

// Writes the n x n range at (rangeX, rangeY) of `target` from samples in
// range order, through `values`.
inline void write_range(Image *target, const ProgressiveTransform &t, int32_t n, int32_t rangeX, int32_t rangeY,
                        const int32_t *samples, int16_t *values, int32_t mean, Scaling scaling,
                        const BlockRoom &room) {
    const int32_t eighths = kContrastFactors[t.contrastIndex] / kFactorUnit;
    const bool narrow = room.kernels.narrow && room.inRange && t.brightness >= 0 && t.brightness <= 255;
    (narrow ? room.kernels.narrow : room.kernels.portable)(values, samples, int64_t(n) * n, mean, eighths, scaling,
                                                           t.brightness);
    for (int32_t j = 0; j < n; ++j)
        memcpy(target->cells + int64_t(rangeY + j) * target->width + rangeX, values + int64_t(j) * n,
               size_t(n) * sizeof(int16_t));
}

// A block of side N, one of the sides the decoder makes: its samples and
// values are on the stack and the loops are unrolled for N.
template <int32_t N>
void apply_block_sized(const Image &source, Image *target, const ProgressiveTransform &t, const DomainRead &read,
                       int32_t rangeX, int32_t rangeY, Scaling scaling, const BlockRoom &room) {
    // The cells the domain covers, reach + 1 on a side.
    const int32_t reach = read.scale * (N - 1) + (read.pairs ? 1 : 0);
    const bool inside = read.originX >= 0 && read.originY >= 0 && read.originX + reach < source.width &&
                        read.originY + reach < source.height;
    constexpr int32_t kWindow = 2 * N;
    if (!inside && reach < kWindow) {
        // A domain reaching past an edge reads its cells clamped; copied so
        // into a window of their own, it is read as one inside.
        int16_t window[kWindow * kWindow];
        int32_t columns[kWindow];
        const int32_t side = reach + 1;
        for (int32_t x = 0; x < side; ++x) columns[x] = clamp_index(read.originX + x, source.width);
        for (int32_t y = 0; y < side; ++y) {
            const int16_t *row = source.cells + int64_t(clamp_index(read.originY + y, source.height)) * source.width;
            for (int32_t x = 0; x < side; ++x) window[y * side + x] = row[columns[x]];
        }
        const Image copy{window, side, side};
        const DomainRead moved{0, 0, read.scale, read.pairs};
        return apply_block_sized<N>(copy, target, t, moved, rangeX, rangeY, scaling, room);
    }
#if IFSDECODE_HAVE_X86_PATHS
    if (N <= 8 && inside && room.kernels.narrow && room.inRange && t.brightness >= 0 && t.brightness <= 255 &&
        read.scale == (read.pairs ? 2 : 1)) {
        if (N == 2) return apply_block2_sse2(source, target, t, read, rangeX, rangeY, scaling);
        if (N == 4) return apply_block4_sse2(source, target, t, read, rangeX, rangeY, scaling);
        return apply_block8_sse2(source, target, t, read, rangeX, rangeY, scaling);
    }
#endif
    int32_t samples[N * N];
    int16_t values[N * N];
    const SymmetryWalk walk = symmetry_walk(t.transformType & 7, N);
    const int32_t mean = rounded_mean(gather_samples(source, read, N, walk, samples), N);
    write_range(target, t, N, rangeX, rangeY, samples, values, mean, scaling, room);
}

// A block whose samples are read from one image and whose range is written to
// another (or to the same image where the two do not overlap).
void apply_block(const Image &source, Image *target, const ProgressiveTransform &t, int32_t n, const DomainRead &read,
                 int32_t rangeX, int32_t rangeY, Scaling scaling, const BlockRoom &room) {
    switch (n) {
    case 2: return apply_block_sized<2>(source, target, t, read, rangeX, rangeY, scaling, room);
    case 4: return apply_block_sized<4>(source, target, t, read, rangeX, rangeY, scaling, room);
    case 8: return apply_block_sized<8>(source, target, t, read, rangeX, rangeY, scaling, room);
    case 16: return apply_block_sized<16>(source, target, t, read, rangeX, rangeY, scaling, room);
    default: break;
    }
    const SymmetryWalk walk = symmetry_walk(t.transformType & 7, n);
    const int32_t mean = rounded_mean(gather_samples(source, read, n, walk, room.samples), n);
    write_range(target, t, n, rangeX, rangeY, room.samples, room.values, mean, scaling, room);
}

// Same-size domain read from `image` itself at (originX + u, originY + w);
// the mean is taken first, then the range at (rangeX, rangeY) is rewritten in
// place, so a domain overlapping it reads the values just written.
void apply_same_size(Image *image, const ProgressiveTransform &t, int32_t n, int32_t originX, int32_t originY,
                     int32_t rangeX, int32_t rangeY, const BlockRoom &room) {
    const DomainRead read{originX, originY, 1, false};
    // Without overlap (the clamped domain lies in the square spanned by its
    // clamped corners) the gathered samples are the values read while
    // rewriting.
    const int32_t x0 = clamp_index(originX, image->width), y0 = clamp_index(originY, image->height);
    const int32_t x1 = clamp_index(originX + n - 1, image->width), y1 = clamp_index(originY + n - 1, image->height);
    const bool apart = x1 < rangeX || x0 >= rangeX + n || y1 < rangeY || y0 >= rangeY + n;
    if (apart) {
        apply_block(*image, image, t, n, read, rangeX, rangeY, kOneCell, room);
        return;
    }
    const SymmetryWalk walk = symmetry_walk(t.transformType & 7, n);
    const int32_t mean = rounded_mean(gather_samples(*image, read, n, walk, room.samples), n);
    const int32_t eighths = kContrastFactors[t.contrastIndex] / kFactorUnit;
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            const int32_t u = walk.u0 + walk.ui * i + walk.uj * j, w = walk.w0 + walk.wi * i + walk.wj * j;
            const int32_t sample = image->at(originX + u, originY + w);
            image->cells[int64_t(rangeY + j) * image->width + rangeX + i] =
                int16_t(scaled(eighths, sample - mean, kOneCell, t.brightness));
        }
}

// True when no cell is -1 (unset); one pass without an early exit, so that it
// runs on whole vectors.
bool all_cells_set(const int16_t *cells, int64_t count) {
    int unset = 0;
    for (int64_t i = 0; i < count; ++i) unset |= cells[i] == -1;
    return !unset;
}

// Working arrays of the dependency order, per call.
struct OrderArrays {
    HeapArray<int32_t> unmet;       // K counts of unmet references
    HeapArray<int32_t> listStart;   // K + 1 running offsets
    HeapArray<int32_t> dependants;  // references, grouped by owner
    HeapArray<uint8_t> visited;     // K marks
    HeapArray<int32_t> queue;       // 2K + 2 entries
    HeapArray<int32_t> order;       // K positions in evaluation order
};

// Visits every clamped cell of transform p's domain square on the
// half-resolution image and hands its owner (other than p itself) to `visit`.
template <typename Visit>
void for_each_reference(const int32_t *owner, const ProgressiveTransform &t, int32_t p, int32_t width,
                        int32_t height, Visit visit) {
    const int32_t n = t.size / 2;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t y = clamp_index(t.domainY + j, height);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x = clamp_index(t.domainX + i, width);
            const int32_t o = owner[int64_t(y) * width + x];
            if (o != -1 && o != p) visit(o);
        }
    }
}

// Builds order->order: the evaluation order of the k same-size transforms. A
// queue is seeded with the lowest unvisited position whenever it runs empty
// (its count forced to 0); popping a transform releases one reference of each
// of its dependants, and a dependant whose count reaches exactly 0 is queued.
int order_same_size(OrderArrays *ws, const TileTransforms *tile, const int32_t *sameSize, const int32_t *owner,
                    int32_t k, int32_t width, int32_t height) {
    ws->unmet = heap_array<int32_t>(uint64_t(k));
    ws->listStart = heap_array<int32_t>(uint64_t(k) + 1);
    ws->visited = heap_array<uint8_t>(uint64_t(k));
    ws->queue = heap_array<int32_t>(2 * uint64_t(k) + 2);
    ws->order = heap_array<int32_t>(uint64_t(k));
    if (!ws->unmet || !ws->listStart || !ws->visited || !ws->queue || !ws->order) return kStatusNoMemory;
    for (int32_t p = 0; p < k; ++p) {
        ws->unmet[p] = 0;
        ws->visited[p] = 0;
        ws->listStart[p] = 0;
    }
    ws->listStart[k] = 0;

    // First pass: count references per transform and per owner.
    for (int32_t p = 0; p < k; ++p) {
        for_each_reference(owner, tile->transforms[sameSize[p]], p, width, height, [&](int32_t o) {
            ++ws->unmet[p];
            ++ws->listStart[o + 1];
        });
    }
    for (int32_t p = 0; p < k; ++p) ws->listStart[p + 1] += ws->listStart[p];
    ws->dependants = heap_array<int32_t>(uint64_t(ws->listStart[k]));
    if (!ws->dependants) return kStatusNoMemory;
    // Second pass: fill each owner's dependants through a running cursor.
    HeapArray<int32_t> cursor = heap_array<int32_t>(uint64_t(k));
    if (!cursor) return kStatusNoMemory;
    for (int32_t p = 0; p < k; ++p) cursor[p] = ws->listStart[p];
    for (int32_t p = 0; p < k; ++p) {
        for_each_reference(owner, tile->transforms[sameSize[p]], p, width, height,
                           [&](int32_t o) { ws->dependants[cursor[o]++] = p; });
    }
    cursor.reset();

    int32_t head = 0, tail = 0, ordered = 0, lowestUnvisited = 0;
    while (ordered < k) {
        if (head == tail) {
            while (ws->visited[lowestUnvisited]) ++lowestUnvisited;
            ws->unmet[lowestUnvisited] = 0;
            ws->queue[tail++] = lowestUnvisited;
        }
        const int32_t p = ws->queue[head++];
        if (ws->visited[p]) continue;
        ws->visited[p] = 1;
        ws->order[ordered++] = p;
        for (int32_t r = ws->listStart[p]; r < ws->listStart[p + 1]; ++r) {
            const int32_t q = ws->dependants[r];
            if (ws->visited[q]) continue;
            if (--ws->unmet[q] == 0) ws->queue[tail++] = q;
        }
    }
    return kStatusOk;
}

// Room for `wanted` elements in each of a group of arrays sharing one
// capacity; the arrays' contents are not kept.
template <typename T>
bool take_room(HeapArray<T> *array, uint64_t wanted) {
    array->reset();
    *array = heap_array<T>(wanted);
    return bool(*array);
}

// One component's reconstruction: the tile, the component and half-resolution
// sizes, and the working arrays.
struct ComponentBuild {
    const TileTransforms *tile;
    int32_t width;       // the component, a x v
    int32_t height;
    int32_t halfWidth;   // the half-resolution image, p x q
    int32_t halfHeight;
    int32_t sameSizeCount;  // K
    int32_t changingCount;  // double-size transforms of more than one cell
    int32_t largest;        // the largest block size
    bool inRange;           // every seed lies in 0..255
    ReconstructRoom *room;
    CpuPath path;
    OrderArrays order;

    int64_t half_cells() const { return int64_t(halfWidth) * halfHeight; }
    int64_t full_cells() const { return int64_t(width) * height; }
    Image current() const { return Image{room->current.get(), halfWidth, halfHeight}; }
    Image previous() const { return Image{room->previous.get(), halfWidth, halfHeight}; }
    Image full() const { return Image{room->full.get(), width, height}; }
    BlockRoom block_room() const {
        return BlockRoom{room->samples.get(), room->values.get(), kernels_for(path), inRange};
    }
};

// The three images and the owner map, every cell unset (-1) on the
// half-resolution ones, and the transform lists.
int take_images(ComponentBuild *c) {
    ReconstructRoom &room = *c->room;
    const uint64_t halfCells = uint64_t(c->half_cells()), fullCells = uint64_t(c->full_cells());
    if (halfCells > room.halfCapacity || !room.current) {
        room.halfCapacity = 0;
        if (!take_room(&room.current, halfCells) || !take_room(&room.previous, halfCells) ||
            !take_room(&room.owner, halfCells))
            return kStatusNoMemory;
        room.halfCapacity = halfCells;
    }
    if (fullCells > room.fullCapacity || !room.full) {
        room.fullCapacity = 0;
        if (!take_room(&room.full, fullCells)) return kStatusNoMemory;
        room.fullCapacity = fullCells;
    }
    const uint64_t transforms = uint64_t(c->tile->transformCount);
    if (transforms > room.listCapacity || !room.changing) {
        room.listCapacity = 0;
        if (!take_room(&room.changing, transforms) || !take_room(&room.sameSize, transforms))
            return kStatusNoMemory;
        room.listCapacity = transforms;
    }
    memset(room.current.get(), 0xFF, size_t(halfCells) * sizeof(int16_t));
    memset(room.owner.get(), 0xFF, size_t(halfCells) * sizeof(int32_t));
    return kStatusOk;
}

// Block means seed the half-resolution image; every block must lie inside
// the component and cover cells no other block covers. Lists the same-size
// transforms and the double-size ones of more than one cell, and finds the
// largest block.
int seed_block_means(ComponentBuild *c) {
    const TileTransforms *tile = c->tile;
    const int32_t p = c->halfWidth, q = c->halfHeight;
    int16_t *cells = c->room->current.get();
    int32_t *sameSize = c->room->sameSize.get(), *changing = c->room->changing.get();
    int32_t k = 0, changingCount = 0, largest = 1;
    bool inRange = true;
    for (int32_t t = 0; t < tile->transformCount; ++t) {
        const ProgressiveTransform &tr = tile->transforms[t];
        if (tr.size < 2 || (tr.x & 1) || (tr.y & 1) || tr.x < 0 || tr.y < 0) return kStatusBadData;
        const int32_t n = tr.size / 2, x0 = tr.x / 2, y0 = tr.y / 2;
        if (int64_t(x0) + n > p || int64_t(y0) + n > q) return kStatusBadData;
        if (int64_t(tr.x) + tr.size > c->width || int64_t(tr.y) + tr.size > c->height) return kStatusBadData;
        if (tr.contrastIndex < 0 || tr.contrastIndex > 12) return kStatusBadData;
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                int16_t &cell = cells[int64_t(y0 + j) * p + x0 + i];
                if (cell != -1) return kStatusBadData;
                cell = int16_t(tr.brightness);
            }
        if (tr.brightness < 0 || tr.brightness > 255) inRange = false;
        if (tr.transformType & 8) sameSize[k++] = t;
        else if (n > 1) changing[changingCount++] = t;
        if (tr.size > largest) largest = tr.size;
    }
    c->sameSizeCount = k;
    c->changingCount = changingCount;
    c->largest = largest;
    c->inRange = inRange;
    return kStatusOk;
}

// Room for one block's domain samples.
int take_samples(ComponentBuild *c) {
    ReconstructRoom &room = *c->room;
    const uint64_t wanted = uint64_t(int64_t(c->largest) * c->largest);
    if (wanted > room.samplesCapacity || !room.samples) {
        room.samplesCapacity = 0;
        if (!take_room(&room.samples, wanted) || !take_room(&room.values, wanted)) return kStatusNoMemory;
        room.samplesCapacity = wanted;
    }
    return kStatusOk;
}

// Pixel groups: each four consecutive direct pixels cover one cell. After
// them every half-resolution cell must be set.
int seed_pixel_groups(ComponentBuild *c) {
    const TileTransforms *tile = c->tile;
    const int32_t p = c->halfWidth, q = c->halfHeight;
    int16_t *cells = c->room->current.get();
    if (tile->pixelCount % 4 != 0) return kStatusBadData;
    for (int32_t g = 0; g < tile->pixelCount; g += 4) {
        const int32_t x = tile->pixelX[g], y = tile->pixelY[g];
        if (x < 0 || y < 0 || x / 2 >= p || y / 2 >= q) return kStatusBadData;
        int16_t &cell = cells[int64_t(y / 2) * p + x / 2];
        if (cell != -1) return kStatusBadData;
        const int64_t sum = int64_t(tile->pixelValues[g]) + tile->pixelValues[g + 1] + tile->pixelValues[g + 2] +
                            tile->pixelValues[g + 3];
        cell = int16_t(sum / 4);
        if (cell < 0 || cell > 255) c->inRange = false;
    }
    for (int32_t g = 0; g < tile->pixelCount; ++g)
        if (tile->pixelValues[g] < 0 || tile->pixelValues[g] > 255) c->inRange = false;
    return all_cells_set(cells, c->half_cells()) ? kStatusOk : kStatusBadData;
}

// The owner map of the same-size ranges and their evaluation order.
int order_dependencies(ComponentBuild *c) {
    const int32_t k = c->sameSizeCount;
    if (k == 0) return kStatusOk;
    const int32_t p = c->halfWidth;
    const int32_t *sameSize = c->room->sameSize.get();
    int32_t *owner = c->room->owner.get();
    for (int32_t s = 0; s < k; ++s) {
        const ProgressiveTransform &tr = c->tile->transforms[sameSize[s]];
        const int32_t n = tr.size / 2, x0 = tr.x / 2, y0 = tr.y / 2;
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) owner[int64_t(y0 + j) * p + x0 + i] = s;
    }
    return order_same_size(&c->order, c->tile, sameSize, owner, k, p, c->halfHeight);
}

// Four iterations at half resolution: double-size domains from the previous
// image, then same-size domains in place in dependency order. A double-size
// block of one cell has its own sample as mean, so it takes its brightness
// (saturated) in the first iteration and keeps it; later iterations visit
// only the larger blocks.
void iterate_half_resolution(ComponentBuild *c) {
    const TileTransforms *tile = c->tile;
    ReconstructRoom &room = *c->room;
    Image current = c->current();
    const Image previous = c->previous();
    const BlockRoom blocks = c->block_room();
    for (int iteration = 0; iteration < 4; ++iteration) {
        memcpy(room.previous.get(), room.current.get(), size_t(c->half_cells()) * sizeof(int16_t));
        if (iteration == 0) {
            for (int32_t t = 0; t < tile->transformCount; ++t) {
                const ProgressiveTransform &tr = tile->transforms[t];
                if ((tr.transformType & 8) || tr.size / 2 > 1) continue;
                current.cells[int64_t(tr.y / 2) * current.width + tr.x / 2] = int16_t(saturate(tr.brightness));
            }
        }
        for (int32_t s = 0; s < c->changingCount; ++s) {
            const ProgressiveTransform &tr = tile->transforms[room.changing[s]];
            const DomainRead read{tr.domainX, tr.domainY, 2, true};
            apply_block(previous, &current, tr, tr.size / 2, read, tr.x / 2, tr.y / 2, kFourCells, blocks);
        }
        for (int32_t s = 0; s < c->sameSizeCount; ++s) {
            const ProgressiveTransform &tr = tile->transforms[room.sameSize[c->order.order[s]]];
            apply_same_size(&current, tr, tr.size / 2, tr.domainX, tr.domainY, tr.x / 2, tr.y / 2, blocks);
        }
    }
}

// Full resolution: same-size ranges start flat, the others are rendered from
// the half-resolution result, then the direct pixels, then the same-size
// transforms in place. Every cell must be set.
int render_full_resolution(ComponentBuild *c) {
    const TileTransforms *tile = c->tile;
    ReconstructRoom &room = *c->room;
    const int32_t a = c->width, v = c->height;
    const Image current = c->current();
    Image full = c->full();
    const BlockRoom blocks = c->block_room();
    int16_t *cells = room.full.get();
    const int64_t fullCells = c->full_cells();
    memset(cells, 0xFF, size_t(fullCells) * sizeof(int16_t));
    for (int32_t t = 0; t < tile->transformCount; ++t) {
        const ProgressiveTransform &tr = tile->transforms[t];
        const int32_t n = tr.size;
        if (tr.transformType & 8) {
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i) cells[int64_t(tr.y + j) * a + tr.x + i] = int16_t(tr.brightness);
            continue;
        }
        const DomainRead read{tr.domainX, tr.domainY, 1, false};
        apply_block(current, &full, tr, n, read, tr.x, tr.y, kOneCell, blocks);
    }
    for (int32_t g = 0; g < tile->pixelCount; ++g) {
        const int32_t x = tile->pixelX[g], y = tile->pixelY[g];
        if (x < 0 || y < 0 || x >= a || y >= v) return kStatusBadData;
        cells[int64_t(y) * a + x] = int16_t(tile->pixelValues[g]);
    }
    for (int32_t s = 0; s < c->sameSizeCount; ++s) {
        const ProgressiveTransform &tr = tile->transforms[room.sameSize[c->order.order[s]]];
        apply_same_size(&full, tr, tr.size, 2 * tr.domainX, 2 * tr.domainY, tr.x, tr.y, blocks);
    }
    return all_cells_set(cells, fullCells) ? kStatusOk : kStatusBadData;
}

}  // namespace

int reconstruct_progressive_component(const TileTransforms *tile, int32_t componentWidth, int32_t componentHeight,
                                      uint8_t *destination, int32_t stride, ReconstructRoom *room, CpuPath path) {
    ComponentBuild c{};
    c.tile = tile;
    c.width = componentWidth;
    c.height = componentHeight;
    c.halfWidth = componentWidth / 2;
    c.halfHeight = componentHeight / 2;
    c.room = room;
    c.path = path;
    int status = take_images(&c);
    if (status == kStatusOk) status = seed_block_means(&c);
    if (status == kStatusOk) status = take_samples(&c);
    if (status == kStatusOk) status = seed_pixel_groups(&c);
    if (status == kStatusOk) status = order_dependencies(&c);
    if (status != kStatusOk) return status;
    iterate_half_resolution(&c);
    status = render_full_resolution(&c);
    if (status != kStatusOk) return status;

    // The low byte of every cell is the pixel.
    for (int32_t j = 0; j < c.height; ++j) {
        uint8_t *row = destination + int64_t(j) * stride;
        const int16_t *source = room->full.get() + int64_t(j) * c.width;
        for (int32_t i = 0; i < c.width; ++i) row[i] = uint8_t(source[i] & 0xFF);
    }
    return kStatusOk;
}

int reconstruct_progressive_component(const TileTransforms *tile, int32_t componentWidth, int32_t componentHeight,
                                      uint8_t *destination, int32_t stride) {
    ReconstructRoom room{};
    return reconstruct_progressive_component(tile, componentWidth, componentHeight, destination, stride, &room,
                                             cpu_best_path());
}
