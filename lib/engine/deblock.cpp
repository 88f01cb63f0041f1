// Adaptive deblocking of the 4 x 4 block grid.
//
// deblock_plane filters, in place, every luminance block edge (vertical edges
// first, then horizontal), and, when both flags are set, those of the U and
// V planes, each inside its own half so the U/V border stays untouched. An
// edge is only changed where both sides are smooth and the step is below 24;
// no pixel moves by more than 2. Cannot fail.
//
// The horizontal edges' columns are independent of each other, so the vector
// path filters eight columns at once; it gives the same bytes as the
// portable path.
#include "engine/reconstruct.h"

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

// filter_block_edge on eight neighbouring columns of one horizontal edge,
// in 16-bit lanes; the unsigned saturating pack is the clamp to 0..255.
void filter_eight_columns_sse2(uint8_t *q0Pixel, ptrdiff_t step) {
    const __m128i p2 = load_eight(q0Pixel - 3 * step), p1 = load_eight(q0Pixel - 2 * step);
    const __m128i p0 = load_eight(q0Pixel - step), q0 = load_eight(q0Pixel);
    const __m128i q1 = load_eight(q0Pixel + step), q2 = load_eight(q0Pixel + 2 * step);
    const __m128i smooth = _mm_set1_epi16(6);
    const __m128i filtered =
        _mm_and_si128(_mm_cmplt_epi16(absolute_16(_mm_sub_epi16(p0, q0)), _mm_set1_epi16(24)),
                      _mm_and_si128(_mm_cmplt_epi16(absolute_16(_mm_sub_epi16(p1, p0)), smooth),
                                    _mm_cmplt_epi16(absolute_16(_mm_sub_epi16(q1, q0)), smooth)));
    if (_mm_movemask_epi8(filtered) == 0) return;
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
    store_eight(q0Pixel - 2 * step, select_16(moveP1, newP1, p1));
    store_eight(q0Pixel - step, select_16(filtered, _mm_add_epi16(p0, delta), p0));
    store_eight(q0Pixel, select_16(filtered, _mm_sub_epi16(q0, delta), q0));
    store_eight(q0Pixel + step, select_16(moveQ1, newQ1, q1));
}

#endif

// Vertical edges at x = 4, 8, ... (x + 2 < width) of `rows` rows starting at
// `origin`, then horizontal edges at y = 4, 8, ... (y + 2 < rows).
void deblock_area(uint8_t *origin, int64_t stride, int64_t width, int64_t rows, CpuPath path) {
    for (int64_t x = 4; x + 2 < width; x += 4)
        for (int64_t y = 0; y < rows; ++y) filter_block_edge(origin + y * stride + x, 1);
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

void deblock_plane_path(int32_t W, int32_t H, int chromaPresent, int filterChroma, uint8_t *plane, CpuPath path) {
    if (W <= 0 || H <= 0) return;
    if (!cpu_path_available(path)) path = CpuPath::portable;
    deblock_area(plane, W, W, H, path);
    if (!chromaPresent || !filterChroma) return;
    uint8_t *chroma = plane + int64_t(H) * W;
    const int64_t halfWidth = W / 2;
    const int64_t chromaRows = H / 2;
    deblock_area(chroma, W, halfWidth, chromaRows, path);              // U
    deblock_area(chroma + halfWidth, W, halfWidth, chromaRows, path);  // V
}

void deblock_plane(int32_t W, int32_t H, int chromaPresent, int filterChroma, uint8_t *plane) {
    deblock_plane_path(W, H, chromaPresent, filterChroma, plane, cpu_best_path());
}
