// Colour conversion of a YuvPlane into 8-bit RGB, with the chroma samples
// sited at the centre of each 2 x 2 luminance group and interpolated
// bilinearly (weights 9, 3, 3, 1 out of 16).
//
// The vector path gives the same bytes as the portable one.
#include <algorithm>
#include <array>
#include <cstddef>

#include "cpu/cpu_features.h"
#include "engine/yuv_plane.h"
#include "heap.h"
#include "ifsdecode.h"
#include "integer.h"
#include "parallel/bands.h"

#if IFSDECODE_HAVE_X86_PATHS
#include <immintrin.h>
#endif

namespace {

constexpr int floor_div(int numerator, int denominator) {
    int q = numerator / denominator;
    return (numerator % denominator != 0 && ((numerator < 0) != (denominator < 0))) ? q - 1 : q;
}

struct YuvTables {
    std::array<int, 256> rv;
    std::array<int, 256> gv;
    std::array<int, 256> gu;
};

constexpr YuvTables make_yuv_tables() {
    YuvTables t{};
    for (int x = 0; x < 256; ++x) {
        int d = x - 128;
        int magnitude = (16 * (d < 0 ? -d : d) + 4) / 10;
        t.rv[x] = d < 0 ? -magnitude : magnitude;
        t.gv[x] = floor_div(1667 * d + 8, 16);
        t.gu[x] = floor_div(1589 * d + 16, 32);
    }
    return t;
}

// Built at compile time: per-pixel work is look-ups, additions and shifts.
constexpr YuvTables kYuvTables = make_yuv_tables();

// The two chroma rows a luminance row interpolates from, and the limits of
// the U half (V lies halfStride further on).
struct ChromaRows {
    const uint8_t *own;
    const uint8_t *other;
    int halfStride;
    int lastColumn;
};

inline void convert_pixel(const uint8_t *luma, const ChromaRows &c, int32_t colourMode, int j, uint8_t *rgb) {
    const int ownColumn = j / 2;
    const int otherColumn = clamp_range((j & 1) ? ownColumn + 1 : ownColumn - 1, 0, c.lastColumn);
    const uint8_t *rowA = c.own;
    const uint8_t *rowC = c.other;
    const int u = (9 * rowA[ownColumn] + 3 * rowA[otherColumn] + 3 * rowC[ownColumn] + rowC[otherColumn] + 8) >> 4;
    const int vo = c.halfStride;
    const int v = (9 * rowA[vo + ownColumn] + 3 * rowA[vo + otherColumn] + 3 * rowC[vo + ownColumn] +
                   rowC[vo + otherColumn] + 8) >>
                  4;
    const int y = luma[j];
    int r, g, b;
    if (colourMode == kColourYuv) {
        r = y + kYuvTables.rv[v];
        g = y - floor_div(kYuvTables.gv[v] + kYuvTables.gu[u], 128);
        b = y + 2 * (u - 128);
    } else {
        const int k = (2 * u + 2 * v + 1) / 3;
        r = y + k + 86 - 2 * u;
        g = y + k - 170;
        b = y + k + 86 - 2 * v;
    }
    rgb[0] = clamp_byte(r);
    rgb[1] = clamp_byte(g);
    rgb[2] = clamp_byte(b);
}

#if IFSDECODE_HAVE_X86_PATHS

// The vector path converts eight pixels (four chroma columns) at a time in
// 16-bit lanes, wherever the neighbouring chroma columns need no clamping.
// The tables become arithmetic: the rounded division by 10 of 16 |d| + 4
// (at most 2,052) is a multiply by 6,554 keeping the high half, the
// division by 3 of 2 u + 2 v + 1 (at most 1,021) a multiply by 21,846;
// both are exact over those ranges. Right shifts of signed values are the
// floor divisions.

// Own and neighbouring chroma samples of eight pixels starting at chroma
// column c0 (columns c0 - 1 .. c0 + 6 are read).
inline void chroma_samples_sse2(const uint8_t *row, int c0, __m128i *own, __m128i *other) {
    const __m128i w =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + c0 - 1)), _mm_setzero_si128());
    const __m128i from = _mm_srli_si128(w, 2);  // columns c0, c0 + 1, ...
    *own = _mm_unpacklo_epi16(from, from);
    *other = _mm_unpacklo_epi16(w, _mm_srli_si128(w, 4));  // c0 - 1, c0 + 1, c0, c0 + 2, ...
}

inline __m128i interpolate_sse2(const uint8_t *rowA, const uint8_t *rowC, int c0) {
    __m128i ownA, otherA, ownC, otherC;
    chroma_samples_sse2(rowA, c0, &ownA, &otherA);
    chroma_samples_sse2(rowC, c0, &ownC, &otherC);
    const __m128i three = _mm_set1_epi16(3);
    __m128i sum = _mm_mullo_epi16(ownA, _mm_set1_epi16(9));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(otherA, ownC), three));
    sum = _mm_add_epi16(sum, _mm_add_epi16(otherC, _mm_set1_epi16(8)));
    return _mm_srli_epi16(sum, 4);
}

// floor((d * factor + round) / 2^shift) in 32 bits, for the eight lanes.
inline void scaled_32_sse2(__m128i d, int16_t factor, int32_t round, int shift, __m128i *low, __m128i *high) {
    const __m128i f = _mm_set1_epi16(factor);
    const __m128i lo = _mm_mullo_epi16(d, f), hi = _mm_mulhi_epi16(d, f);
    const __m128i r = _mm_set1_epi32(round);
    *low = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), r), _mm_cvtsi32_si128(shift));
    *high = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), r), _mm_cvtsi32_si128(shift));
}

// floor((gv[v] + gu[u]) / 128) of the tables, from d = v - 128 and u - 128.
inline __m128i green_chroma_sse2(__m128i dv, __m128i du) {
    __m128i gvLow, gvHigh, guLow, guHigh;
    scaled_32_sse2(dv, 1667, 8, 4, &gvLow, &gvHigh);
    scaled_32_sse2(du, 1589, 16, 5, &guLow, &guHigh);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(gvLow, guLow), 7),
                           _mm_srai_epi32(_mm_add_epi32(gvHigh, guHigh), 7));
}

void convert_eight_sse2(const uint8_t *luma, const ChromaRows &c, int32_t colourMode, int j, uint8_t *rgb) {
    const int c0 = j / 2;
    const __m128i u = interpolate_sse2(c.own, c.other, c0);
    const __m128i v = interpolate_sse2(c.own + c.halfStride, c.other + c.halfStride, c0);
    const __m128i y =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(luma + j)), _mm_setzero_si128());
    __m128i r, g, b;
    if (colourMode == kColourYuv) {
        const __m128i centre = _mm_set1_epi16(128);
        const __m128i dv = _mm_sub_epi16(v, centre), du = _mm_sub_epi16(u, centre);
        const __m128i magnitude = _mm_max_epi16(dv, _mm_sub_epi16(_mm_setzero_si128(), dv));
        const __m128i tenth =
            _mm_mulhi_epu16(_mm_add_epi16(_mm_slli_epi16(magnitude, 4), _mm_set1_epi16(4)), _mm_set1_epi16(6554));
        const __m128i sign = _mm_srai_epi16(dv, 15);
        r = _mm_add_epi16(y, _mm_sub_epi16(_mm_xor_si128(tenth, sign), sign));
        g = _mm_sub_epi16(y, green_chroma_sse2(dv, du));
        b = _mm_add_epi16(y, _mm_slli_epi16(du, 1));
    } else {
        const __m128i u2 = _mm_slli_epi16(u, 1), v2 = _mm_slli_epi16(v, 1);
        const __m128i k =
            _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(u2, v2), _mm_set1_epi16(1)), _mm_set1_epi16(21846));
        const __m128i yk = _mm_add_epi16(y, k);
        r = _mm_sub_epi16(_mm_add_epi16(yk, _mm_set1_epi16(86)), u2);
        g = _mm_sub_epi16(yk, _mm_set1_epi16(170));
        b = _mm_sub_epi16(_mm_add_epi16(yk, _mm_set1_epi16(86)), v2);
    }
    alignas(16) uint8_t planes[3][16];
    _mm_store_si128(reinterpret_cast<__m128i *>(planes[0]), _mm_packus_epi16(r, r));
    _mm_store_si128(reinterpret_cast<__m128i *>(planes[1]), _mm_packus_epi16(g, g));
    _mm_store_si128(reinterpret_cast<__m128i *>(planes[2]), _mm_packus_epi16(b, b));
    for (int k = 0; k < 8; ++k) {
        rgb[3 * k] = planes[0][k];
        rgb[3 * k + 1] = planes[1][k];
        rgb[3 * k + 2] = planes[2][k];
    }
}

// The AVX2 path: sixteen pixels (eight chroma columns) at a time, the same
// arithmetic as convert_eight_sse2 with pixels 0 .. 7 in the low half of each
// register and 8 .. 15 in the high half; every step stays within its half.
// Chroma columns c0 - 1 .. c0 + 10 are read.

IFSDECODE_TARGET_AVX2 inline __m256i interpolate_avx2(const uint8_t *rowA, const uint8_t *rowC, int c0) {
    __m128i ownA[2], otherA[2], ownC[2], otherC[2];
    for (int half = 0; half < 2; ++half) {
        chroma_samples_sse2(rowA, c0 + 4 * half, &ownA[half], &otherA[half]);
        chroma_samples_sse2(rowC, c0 + 4 * half, &ownC[half], &otherC[half]);
    }
    const __m256i ownAll = _mm256_setr_m128i(ownA[0], ownA[1]);
    const __m256i sides = _mm256_add_epi16(_mm256_setr_m128i(otherA[0], otherA[1]), _mm256_setr_m128i(ownC[0], ownC[1]));
    __m256i sum = _mm256_mullo_epi16(ownAll, _mm256_set1_epi16(9));
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(sides, _mm256_set1_epi16(3)));
    sum = _mm256_add_epi16(sum, _mm256_add_epi16(_mm256_setr_m128i(otherC[0], otherC[1]), _mm256_set1_epi16(8)));
    return _mm256_srli_epi16(sum, 4);
}

IFSDECODE_TARGET_AVX2 inline void scaled_32_avx2(__m256i d, int16_t factor, int32_t round, int shift, __m256i *low,
                                                 __m256i *high) {
    const __m256i f = _mm256_set1_epi16(factor);
    const __m256i lo = _mm256_mullo_epi16(d, f), hi = _mm256_mulhi_epi16(d, f);
    const __m256i r = _mm256_set1_epi32(round);
    *low = _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), r), _mm_cvtsi32_si128(shift));
    *high = _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), r), _mm_cvtsi32_si128(shift));
}

IFSDECODE_TARGET_AVX2 inline __m256i green_chroma_avx2(__m256i dv, __m256i du) {
    __m256i gvLow, gvHigh, guLow, guHigh;
    scaled_32_avx2(dv, 1667, 8, 4, &gvLow, &gvHigh);
    scaled_32_avx2(du, 1589, 16, 5, &guLow, &guHigh);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(gvLow, guLow), 7),
                              _mm256_srai_epi32(_mm256_add_epi32(gvHigh, guHigh), 7));
}

// Byte shuffles that interleave eight pixels of a half: from the register
// holding their red then green bytes, and from the one holding their blue
// bytes, the first 16 bytes of the 24 (`head`) and the last 8 (`tail`).
struct InterleaveMasks {
    alignas(32) int8_t headRedGreen[32];
    alignas(32) int8_t headBlue[32];
    alignas(32) int8_t tailRedGreen[32];
    alignas(32) int8_t tailBlue[32];
};

constexpr InterleaveMasks make_interleave_masks() {
    InterleaveMasks m{};
    for (int half = 0; half < 2; ++half)
        for (int byte = 0; byte < 16; ++byte) {
            const int head = byte, tail = 16 + byte;
            const int i = 16 * half + byte;
            m.headRedGreen[i] = int8_t(head % 3 == 2 ? -128 : (head % 3) * 8 + head / 3);
            m.headBlue[i] = int8_t(head % 3 == 2 ? head / 3 : -128);
            m.tailRedGreen[i] = int8_t(byte >= 8 || tail % 3 == 2 ? -128 : (tail % 3) * 8 + tail / 3);
            m.tailBlue[i] = int8_t(byte < 8 && tail % 3 == 2 ? tail / 3 : -128);
        }
    return m;
}

constexpr InterleaveMasks kInterleave = make_interleave_masks();

IFSDECODE_TARGET_AVX2 inline __m256i shuffle_avx2(__m256i bytes, const int8_t *mask) {
    return _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i *>(mask)));
}

IFSDECODE_TARGET_AVX2 void convert_sixteen_avx2(const uint8_t *luma, const ChromaRows &c, int32_t colourMode, int j,
                                                uint8_t *rgb) {
    const int c0 = j / 2;
    const __m256i u = interpolate_avx2(c.own, c.other, c0);
    const __m256i v = interpolate_avx2(c.own + c.halfStride, c.other + c.halfStride, c0);
    const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(luma + j)));
    __m256i r, g, b;
    if (colourMode == kColourYuv) {
        const __m256i centre = _mm256_set1_epi16(128);
        const __m256i dv = _mm256_sub_epi16(v, centre), du = _mm256_sub_epi16(u, centre);
        const __m256i magnitude = _mm256_abs_epi16(dv);
        const __m256i tenth = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_slli_epi16(magnitude, 4), _mm256_set1_epi16(4)),
                                                 _mm256_set1_epi16(6554));
        r = _mm256_add_epi16(y, _mm256_sign_epi16(tenth, dv));
        g = _mm256_sub_epi16(y, green_chroma_avx2(dv, du));
        b = _mm256_add_epi16(y, _mm256_slli_epi16(du, 1));
    } else {
        const __m256i u2 = _mm256_slli_epi16(u, 1), v2 = _mm256_slli_epi16(v, 1);
        const __m256i k = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(u2, v2), _mm256_set1_epi16(1)),
                                             _mm256_set1_epi16(21846));
        const __m256i yk = _mm256_add_epi16(y, k);
        r = _mm256_sub_epi16(_mm256_add_epi16(yk, _mm256_set1_epi16(86)), u2);
        g = _mm256_sub_epi16(yk, _mm256_set1_epi16(170));
        b = _mm256_sub_epi16(_mm256_add_epi16(yk, _mm256_set1_epi16(86)), v2);
    }
    // Per half: red bytes 0 .. 7, green bytes 8 .. 15; blue bytes 0 .. 7.
    const __m256i redGreen = _mm256_packus_epi16(r, g);
    const __m256i blue = _mm256_packus_epi16(b, b);
    const __m256i head = _mm256_or_si256(shuffle_avx2(redGreen, kInterleave.headRedGreen),
                                         shuffle_avx2(blue, kInterleave.headBlue));
    const __m256i tail = _mm256_or_si256(shuffle_avx2(redGreen, kInterleave.tailRedGreen),
                                         shuffle_avx2(blue, kInterleave.tailBlue));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rgb), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rgb + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rgb + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rgb + 40), _mm256_extracti128_si256(tail, 1));
}

#endif

// Output rows firstRow .. endRow - 1 of the conversion, row i stored at
// out + (i - firstRow) x 3 x width; each row reads only its own luminance row
// and two chroma rows, and writes only its own pixels.
void convert_rows(const uint8_t *plane, int32_t stride, int32_t lumaRows, int32_t colourMode, int width, uint8_t *out,
                  CpuPath path, int firstRow, int endRow) {
    if (colourMode == kColourGray) {
        for (int i = firstRow; i < endRow; ++i) {
            const uint8_t *luma = plane + static_cast<size_t>(i) * stride;
            uint8_t *row = out + static_cast<size_t>(i - firstRow) * width * 3;
            for (int j = 0; j < width; ++j) {
                row[3 * j] = row[3 * j + 1] = row[3 * j + 2] = luma[j];
            }
        }
        return;
    }
    const int lastChromaRow = lumaRows / 2 - 1;
    const uint8_t *chroma = plane + static_cast<size_t>(lumaRows) * stride;
    const int halfStride = stride / 2;
#if IFSDECODE_HAVE_X86_PATHS
    // The vector path takes pixels 2 .. vectorEnd - 1, eight at a time; its
    // chroma reads stay inside the U and V halves of the row. The AVX2 path
    // takes sixteen at a time while eight more follow within vectorEnd, so
    // that it reads no column the eight after it would not read.
    int vectorEnd = 0;
    if (path != CpuPath::portable && cpu_path_available(path)) {
        const int limit = std::min(width, 2 * (halfStride - 7));
        vectorEnd = limit >= 10 ? 2 + (limit - 2) / 8 * 8 : 0;
    }
    const bool wide = vectorEnd > 0 && path == CpuPath::avx2;
#else
    (void)path;
#endif
    for (int i = firstRow; i < endRow; ++i) {
        const int ownRow = i / 2;
        const int otherRow = clamp_range((i & 1) ? ownRow + 1 : ownRow - 1, 0, lastChromaRow);
        const ChromaRows rows{chroma + static_cast<size_t>(ownRow) * stride,
                              chroma + static_cast<size_t>(otherRow) * stride, halfStride, halfStride - 1};
        const uint8_t *luma = plane + static_cast<size_t>(i) * stride;
        uint8_t *row = out + static_cast<size_t>(i - firstRow) * width * 3;
        int j = 0;
#if IFSDECODE_HAVE_X86_PATHS
        if (vectorEnd > 0) {
            for (; j < 2; ++j) convert_pixel(luma, rows, colourMode, j, row + 3 * j);
            if (wide)
                for (; j + 24 <= vectorEnd; j += 16) convert_sixteen_avx2(luma, rows, colourMode, j, row + 3 * j);
            for (; j < vectorEnd; j += 8) convert_eight_sse2(luma, rows, colourMode, j, row + 3 * j);
        }
#endif
        for (; j < width; ++j) convert_pixel(luma, rows, colourMode, j, row + 3 * j);
    }
}

struct ColourBands {
    const uint8_t *plane;
    int32_t stride;
    int32_t lumaRows;
    int32_t colourMode;
    const RgbImage *image;
    CpuPath path;
};

void convert_band(void *opaque, uint64_t begin, uint64_t end) {
    const ColourBands *c = static_cast<const ColourBands *>(opaque);
    const RgbImage *image = c->image;
    convert_rows(c->plane, c->stride, c->lumaRows, c->colourMode, image->width,
                 image->pixels + begin * uint64_t(image->width) * 3, c->path, int(begin), int(end));
}

// Rows per band at least: a band below this costs more to hand out than to convert.
constexpr uint64_t kMinColourBand = 16;

}  // namespace

void convert_yuv420_to_rgb_path(const uint8_t *plane, int32_t stride, int32_t lumaRows, int32_t colourMode,
                                RgbImage *image, CpuPath path, uint32_t threads) {
    if (threads <= 1 || image->height <= 0) {
        convert_rows(plane, stride, lumaRows, colourMode, image->width, image->pixels, path, 0, image->height);
        return;
    }
    ColourBands bands{plane, stride, lumaRows, colourMode, image, path};
    run_bands(uint64_t(image->height), threads, 1, kMinColourBand, convert_band, &bands);
}

void convert_yuv420_to_rgb(const uint8_t *plane, int32_t stride, int32_t lumaRows, int32_t colourMode, RgbImage *image,
                           uint32_t threads) {
    convert_yuv420_to_rgb_path(plane, stride, lumaRows, colourMode, image, cpu_best_path(), threads);
}

void convert_yuv420_rows(const PlanePicture *picture, int32_t firstRow, int32_t endRow, uint8_t *out, CpuPath path) {
    convert_rows(picture->plane.get(), picture->stride, picture->lumaRows, picture->colourMode, picture->width, out,
                 path, firstRow, endRow);
}

int plane_picture_to_rgb(PlanePicture *picture, RgbImage *image, uint32_t threads) {
    *image = RgbImage{};
    HeapArray<uint8_t> pixels = heap_array<uint8_t>(uint64_t(picture->width) * uint64_t(picture->height) * 3);
    if (!pixels) {
        *picture = PlanePicture{};
        return IFSDECODE_ERR_MEMORY;
    }
    RgbImage converted = {picture->width, picture->height, pixels.get()};
    convert_yuv420_to_rgb(picture->plane.get(), picture->stride, picture->lumaRows, picture->colourMode, &converted,
                          threads);
    *picture = PlanePicture{};
    *image = converted;
    static_cast<void>(pixels.release());
    return 0;
}
