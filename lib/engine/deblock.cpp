// Adaptive deblocking of the 4 x 4 block grid.
//
// deblock_plane filters, in place, every luminance block edge (vertical edges
// first, then horizontal), and, when both flags are set, those of the U and
// V planes, each inside its own half so the U/V border stays untouched. An
// edge is only changed where both sides are smooth and the step is below 24;
// no pixel moves by more than 2. Cannot fail.
//
// The horizontal edges' columns are independent of each other, so the vector
// path filters eight columns at once; the vertical edges' rows are too, so it
// filters them eight rows at once on transposed columns. Both give the same
// bytes as the portable path. On several threads the vertical edges are
// filtered by bands of rows, then the horizontal ones by bands of columns.
#include <algorithm>

#include "engine/reconstruct.h"
#include "parallel/bands.h"

#if IFSDECODE_HAVE_X86_PATHS
#include <emmintrin.h>
#endif

namespace {

inline int clamp_range(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }
inline int absolute(int value) { return value < 0 ? -value : value; }

#if IFSDECODE_HAVE_X86_PATHS

inline __m128i load_eight(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

inline void store_eight(uint8_t *p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
}

inline __m128i absolute_16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i clamp_2(__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-2)), _mm_set1_epi16(2)); }

inline __m128i select_16(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// filter_block_edge on eight independent edges in 16-bit lanes: p2 .. q2 are
// the six pixels across the edge, p1 .. q1 become the filtered four. Returns
// false (and leaves them) when no lane is filtered.
inline bool filter_lanes_sse2(__m128i p2, __m128i &p1, __m128i &p0, __m128i &q0, __m128i &q1, __m128i q2) {
    const __m128i smooth = _mm_set1_epi16(6);
    const __m128i filtered = _mm_and_si128(_mm_cmplt_epi16(absolute_16(_mm_sub_epi16(p0, q0)), _mm_set1_epi16(24)),
                                           _mm_and_si128(_mm_cmplt_epi16(absolute_16(_mm_sub_epi16(p1, p0)), smooth),
                                                         _mm_cmplt_epi16(absolute_16(_mm_sub_epi16(q1, q0)), smooth)));
    if (_mm_movemask_epi8(filtered) == 0) return false;
    const __m128i step4 = _mm_slli_epi16(_mm_sub_epi16(q0, p0), 2);
    const __m128i delta =
        clamp_2(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(step4, _mm_sub_epi16(p1, q1)), _mm_set1_epi16(4)), 3));
    const __m128i middle = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
    const __m128i moveP1 = _mm_and_si128(filtered, _mm_cmplt_epi16(absolute_16(_mm_sub_epi16(p2, p0)), smooth));
    const __m128i moveQ1 = _mm_and_si128(filtered, _mm_cmplt_epi16(absolute_16(_mm_sub_epi16(q2, q0)), smooth));
    const __m128i newP1 =
        _mm_add_epi16(p1, clamp_2(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(middle, p2), _mm_add_epi16(p1, p1)), 1)));
    const __m128i newQ1 =
        _mm_add_epi16(q1, clamp_2(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(middle, q2), _mm_add_epi16(q1, q1)), 1)));
    // Lanes stay in 0..255: the unsigned saturating pack on storing is the
    // clamp, and a vertical edge's next edge reads the clamped values.
    const __m128i low = _mm_setzero_si128(), high = _mm_set1_epi16(255);
    auto clamp_byte_16 = [&](__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, low), high); };
    p1 = select_16(moveP1, clamp_byte_16(newP1), p1);
    p0 = select_16(filtered, clamp_byte_16(_mm_add_epi16(p0, delta)), p0);
    q0 = select_16(filtered, clamp_byte_16(_mm_sub_epi16(q0, delta)), q0);
    q1 = select_16(moveQ1, clamp_byte_16(newQ1), q1);
    return true;
}

// Eight neighbouring columns of one horizontal edge.
void filter_eight_columns_sse2(uint8_t *q0Pixel, ptrdiff_t step) {
    const __m128i p2 = load_eight(q0Pixel - 3 * step), q2 = load_eight(q0Pixel + 2 * step);
    __m128i p1 = load_eight(q0Pixel - 2 * step), p0 = load_eight(q0Pixel - step);
    __m128i q0 = load_eight(q0Pixel), q1 = load_eight(q0Pixel + step);
    if (!filter_lanes_sse2(p2, p1, p0, q0, q1, q2)) return;
    store_eight(q0Pixel - 2 * step, p1);
    store_eight(q0Pixel - step, p0);
    store_eight(q0Pixel, q0);
    store_eight(q0Pixel + step, q1);
}

// Transposes eight rows of eight bytes (the low halves of in[0..7]) into
// out[0..3], which hold columns 2k and 2k + 1 in their low and high halves.
inline void transpose_eight_by_eight(const __m128i in[8], __m128i out[4]) {
    const __m128i a0 = _mm_unpacklo_epi8(in[0], in[1]), a1 = _mm_unpacklo_epi8(in[2], in[3]);
    const __m128i a2 = _mm_unpacklo_epi8(in[4], in[5]), a3 = _mm_unpacklo_epi8(in[6], in[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    out[0] = _mm_unpacklo_epi32(b0, b2);
    out[1] = _mm_unpackhi_epi32(b0, b2);
    out[2] = _mm_unpacklo_epi32(b1, b3);
    out[3] = _mm_unpackhi_epi32(b1, b3);
}

// The vertical edges of eight rows, up to x + 2 < width (a multiple of 8).
// The rows are turned into column vectors of eight 16-bit lanes (one lane
// per row), a window of kWindowColumns at a time on the stack, the edges
// filtered left to right, as in each row alone, and the columns turned back.
// Each window starts at the last eight columns of the one before, which hold
// every pixel the next edge reads.
constexpr int64_t kWindowColumns = 256;

void filter_vertical_edges_eight_rows_sse2(uint8_t *origin, int64_t stride, int64_t width) {
    const __m128i zero = _mm_setzero_si128();
    __m128i window[kWindowColumns];
    int64_t nextEdge = 4;
    for (int64_t start = 0;; start += kWindowColumns - 8) {
        const int64_t end = start + kWindowColumns < width ? start + kWindowColumns : width;
        for (int64_t x = start; x < end; x += 8) {
            __m128i rows[8], pairs[4];
            for (int r = 0; r < 8; ++r)
                rows[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(origin + r * stride + x));
            transpose_eight_by_eight(rows, pairs);
            for (int k = 0; k < 4; ++k) {
                window[x - start + 2 * k] = _mm_unpacklo_epi8(pairs[k], zero);
                window[x - start + 2 * k + 1] = _mm_unpackhi_epi8(pairs[k], zero);
            }
        }
        for (; nextEdge + 2 < end; nextEdge += 4) {
            __m128i *c = window + (nextEdge - start);
            filter_lanes_sse2(c[-3], c[-2], c[-1], c[0], c[1], c[2]);
        }
        for (int64_t x = start; x < end; x += 8) {
            __m128i bytes[8], pairs[4];
            for (int k = 0; k < 8; ++k) bytes[k] = _mm_packus_epi16(window[x - start + k], window[x - start + k]);
            transpose_eight_by_eight(bytes, pairs);
            for (int k = 0; k < 4; ++k) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(origin + (2 * k) * stride + x), pairs[k]);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(origin + (2 * k + 1) * stride + x),
                                 _mm_srli_si128(pairs[k], 8));
            }
        }
        if (end == width) return;
    }
}

#endif

// Vertical edges at x = 4, 8, ... (x + 2 < width) of `rows` rows starting at
// `origin`. The rows of a vertical edge are independent of each other, and
// within a row the edges go left to right (an edge reads the pixel its left
// neighbour wrote), so any set of rows can be filtered on its own.
void filter_vertical_edges(uint8_t *origin, int64_t stride, int64_t width, int64_t rows, CpuPath path) {
#if IFSDECODE_HAVE_X86_PATHS
    const int64_t vectorWidth = path == CpuPath::portable ? 0 : width - width % 8;
    const int64_t vectorRows = vectorWidth > 0 ? rows - rows % 8 : 0;
#else
    (void)path;
    const int64_t vectorWidth = 0;
    const int64_t vectorRows = 0;
#endif
    // The vector pass covers the edges that lie wholly in its columns; the
    // edges to their right follow row by row.
    int64_t firstPlainEdge = 4;
    while (firstPlainEdge + 2 < vectorWidth) firstPlainEdge += 4;
#if IFSDECODE_HAVE_X86_PATHS
    for (int64_t y = 0; y < vectorRows; y += 8)
        filter_vertical_edges_eight_rows_sse2(origin + y * stride, stride, vectorWidth);
#endif
    // Plain edges column by column: the rows of one edge do not depend on
    // each other, so they overlap in the processor.
    for (int64_t x = firstPlainEdge; x + 2 < width; x += 4)
        for (int64_t y = 0; y < vectorRows; ++y) filter_block_edge(origin + y * stride + x, 1);
    for (int64_t x = 4; x + 2 < width; x += 4)
        for (int64_t y = vectorRows; y < rows; ++y) filter_block_edge(origin + y * stride + x, 1);
}

// Horizontal edges at y = 4, 8, ... (y + 2 < rows) of `width` columns
// starting at `origin`, top to bottom (an edge reads the rows the one above
// it wrote). The columns are independent of each other, so any set of
// columns can be filtered on its own.
void filter_horizontal_edges(uint8_t *origin, int64_t stride, int64_t width, int64_t rows, CpuPath path) {
#if IFSDECODE_HAVE_X86_PATHS
    const int64_t vectorWidth = path == CpuPath::portable ? 0 : width - width % 8;
#else
    (void)path;
    const int64_t vectorWidth = 0;
#endif
    for (int64_t y = 4; y + 2 < rows; y += 4) {
        uint8_t *edge = origin + y * stride;
#if IFSDECODE_HAVE_X86_PATHS
        for (int64_t x = 0; x < vectorWidth; x += 8) filter_eight_columns_sse2(edge + x, ptrdiff_t(stride));
#endif
        for (int64_t x = vectorWidth; x < width; ++x) filter_block_edge(edge + x, ptrdiff_t(stride));
    }
}

// Vertical edges first, then horizontal ones, of one area.
void deblock_area(uint8_t *origin, int64_t stride, int64_t width, int64_t rows, CpuPath path) {
    filter_vertical_edges(origin, stride, width, rows, path);
    filter_horizontal_edges(origin, stride, width, rows, path);
}

// The areas of one deblocking (luminance, then U and V when filtered). They
// share no pixel, so the vertical edges of all of them are filtered by bands
// of their rows taken together, then the horizontal edges by bands of their
// columns; within each area that is the order of deblock_area.
struct DeblockAreas {
    uint8_t *origin[3];
    int64_t width[3];
    int64_t rows[3];
    int count;
    int64_t stride;
    CpuPath path;
};

// Rows begin .. end - 1 of the areas' rows counted one area after another.
void vertical_band(void *opaque, uint64_t begin, uint64_t end) {
    const DeblockAreas *a = static_cast<const DeblockAreas *>(opaque);
    int64_t first = 0;
    for (int k = 0; k < a->count; first += a->rows[k], ++k) {
        const int64_t from = std::max(int64_t(begin), first), to = std::min(int64_t(end), first + a->rows[k]);
        if (from < to)
            filter_vertical_edges(a->origin[k] + (from - first) * a->stride, a->stride, a->width[k], to - from,
                                  a->path);
    }
}

// Columns begin .. end - 1 of the areas' columns counted one area after another.
void horizontal_band(void *opaque, uint64_t begin, uint64_t end) {
    const DeblockAreas *a = static_cast<const DeblockAreas *>(opaque);
    int64_t first = 0;
    for (int k = 0; k < a->count; first += a->width[k], ++k) {
        const int64_t from = std::max(int64_t(begin), first), to = std::min(int64_t(end), first + a->width[k]);
        if (from < to)
            filter_horizontal_edges(a->origin[k] + (from - first), a->stride, to - from, a->rows[k], a->path);
    }
}

// Bands of at least this many rows or columns, a multiple of the vector
// paths' eight.
constexpr uint64_t kMinDeblockBand = 32;

void deblock_parallel(const DeblockAreas &areas, uint32_t threads) {
    int64_t totalRows = 0, totalColumns = 0;
    for (int k = 0; k < areas.count; ++k) {
        totalRows += areas.rows[k];
        totalColumns += areas.width[k];
    }
    DeblockAreas shared = areas;
    run_bands(uint64_t(totalRows), threads, 8, kMinDeblockBand, vertical_band, &shared);
    run_bands(uint64_t(totalColumns), threads, 8, kMinDeblockBand, horizontal_band, &shared);
}

}  // namespace

void filter_block_edge(uint8_t *q0Pixel, ptrdiff_t step) {
    const int p2 = q0Pixel[-3 * step], p1 = q0Pixel[-2 * step], p0 = q0Pixel[-step];
    const int q0 = q0Pixel[0], q1 = q0Pixel[step], q2 = q0Pixel[2 * step];
    if (absolute(p0 - q0) >= 24 || absolute(p1 - p0) >= 6 || absolute(q1 - q0) >= 6) return;
    const int delta = clamp_range((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -2, 2);
    q0Pixel[-step] = uint8_t(clamp_range(p0 + delta, 0, 255));
    q0Pixel[0] = uint8_t(clamp_range(q0 - delta, 0, 255));
    const int middle = (p0 + q0 + 1) >> 1;
    if (absolute(p2 - p0) < 6)
        q0Pixel[-2 * step] = uint8_t(clamp_range(p1 + clamp_range((middle + p2 - 2 * p1) >> 1, -2, 2), 0, 255));
    if (absolute(q2 - q0) < 6)
        q0Pixel[step] = uint8_t(clamp_range(q1 + clamp_range((middle + q2 - 2 * q1) >> 1, -2, 2), 0, 255));
}

void deblock_plane_path(int32_t W, int32_t H, int chromaPresent, int filterChroma, uint8_t *plane, CpuPath path,
                        uint32_t threads) {
    if (W <= 0 || H <= 0) return;
    if (!cpu_path_available(path)) path = CpuPath::portable;
    if (threads > 1) {
        const bool chroma = chromaPresent && filterChroma;
        uint8_t *chromaRows = plane + int64_t(H) * W;
        const DeblockAreas areas{
            {plane, chromaRows, chromaRows + W / 2}, {W, W / 2, W / 2}, {H, H / 2, H / 2}, chroma ? 3 : 1, W, path};
        deblock_parallel(areas, threads);
        return;
    }
    deblock_area(plane, W, W, H, path);
    if (!chromaPresent || !filterChroma) return;
    uint8_t *chroma = plane + int64_t(H) * W;
    const int64_t halfWidth = W / 2;
    const int64_t chromaRows = H / 2;
    deblock_area(chroma, W, halfWidth, chromaRows, path);              // U
    deblock_area(chroma + halfWidth, W, halfWidth, chromaRows, path);  // V
}

void deblock_plane(int32_t W, int32_t H, int chromaPresent, int filterChroma, uint8_t *plane, uint32_t threads) {
    deblock_plane_path(W, H, chromaPresent, filterChroma, plane, cpu_best_path(), threads);
}
