// Scanline filtering. One pass per row computes all four predicting filters
// and the five costs together; the chosen row is then copied out. The vector
// paths (SSE2, 16 bytes per step; AVX2, 32) and the scalar path give
// identical bytes; the scalar one also covers the first pixel of each row and
// the row tail.
#include "png/png_filter.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/yuv_plane.h"
#include "ifsdecode.h"
#include "parallel/unit_pool.h"

#if IFSDECODE_HAVE_X86_PATHS
#include <immintrin.h>
#endif

namespace {

// Turns rows of 3-byte pixels into one block in which each row is a filter type byte followed by
// its filtered bytes. png_filter_row handles a single row in scratch memory set up by
// png_row_filter_begin, and png_filter_rows_path walks a whole RGB picture with it.
// png_filtered_bytes produces any stretch of the same block, which lets filter_bands hand bands to
// threads in any order: a filter reads raw rows only, so no band waits for another's output.
// Threads share the picture and the output block, but each worker index has its own filter and
// conversion buffer. png_filtered_rows_begin must succeed before a stretch is requested.
constexpr int kTypes = 5;
constexpr uint64_t kBytesPerPixel = 3;

// Candidate rows of the filters Sub, Up, Average and Paeth; None is the raw row.
struct CandidateRows {
    // Indexed by the type number that is stored in front of the row; entry 0 points at the
    // caller's pixels and is never written through.
    uint8_t *row[kTypes];
};

// Magnitude of the byte read as a signed difference, so small steps down are as cheap as small
// steps up: 254 stands for -2 and costs 2, while 128 costs 128.
inline uint32_t byte_cost(uint8_t value) { return value < 128 ? value : 256u - value; }

// The order of the tests settles ties, a before b before c, and a decoder has to settle them the
// same way. With a = 8, b = 11, c = 10 the estimate p is 9 and the distances are 1, 2 and 1, so a
// wins over the equally near c.
inline uint8_t paeth_predictor(int a, int b, int c) {
    int p = a + b - c;
    int pa = abs(p - a);
    int pb = abs(p - b);
    int pc = abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// Adds to cost instead of setting it, so the head, the vector part and the tail of a row can be
// run one after another into the same totals.
void filter_span_scalar(const uint8_t *raw, const uint8_t *up, uint64_t begin, uint64_t end,
                        const CandidateRows &rows, uint64_t cost[kTypes]) {
    for (uint64_t x = begin; x < end; ++x) {
        int r = raw[x];
        int b = up[x];
        // The first pixel has no left neighbour; zeros take its place, and the check also keeps
        // the index from going below the row's start.
        int a = x >= kBytesPerPixel ? raw[x - kBytesPerPixel] : 0;
        int c = x >= kBytesPerPixel ? up[x - kBytesPerPixel] : 0;
        // Differences wrap modulo 256, which a decoder undoes by adding modulo 256: 3 - 5 is
        // stored as 254.
        uint8_t sub = static_cast<uint8_t>(r - a);
        uint8_t upf = static_cast<uint8_t>(r - b);
        // The sum is formed in int, so it keeps its ninth bit: 200 and 101 give 301 and a mean of
        // 150.
        uint8_t avg = static_cast<uint8_t>(r - ((a + b) >> 1));
        uint8_t pae = static_cast<uint8_t>(r - paeth_predictor(a, b, c));
        rows.row[1][x] = sub;
        rows.row[2][x] = upf;
        rows.row[3][x] = avg;
        rows.row[4][x] = pae;
        cost[0] += byte_cost(static_cast<uint8_t>(r));
        cost[1] += byte_cost(sub);
        cost[2] += byte_cost(upf);
        cost[3] += byte_cost(avg);
        cost[4] += byte_cost(pae);
    }
}

#if IFSDECODE_HAVE_X86_PATHS
// Sum of the absolute signed values of 16 bytes, as two 64-bit lanes.
inline __m128i span_cost(__m128i v) {
    // The unsigned minimum of v and -v equals byte_cost: for 254 the negation is 2 and 2 is kept,
    // and 128 is its own negation. The sum against zero then adds eight bytes into each 64-bit
    // lane, which cannot overflow.
    __m128i magnitude = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
    return _mm_sad_epu8(magnitude, _mm_setzero_si128());
}

// SSE2 has no 16-bit absolute value instruction, so the larger of v and -v is taken.
inline __m128i abs_epi16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth predictor of eight pixels' bytes held in 16-bit lanes.
inline __m128i paeth_epi16(__m128i a, __m128i b, __m128i c) {
    // Since p = a + b - c, the distance p - a is simply b - c, and p itself is never needed. The
    // distance to c is the sum of the other two signed differences; it stays within -510 .. 510,
    // which is why 16-bit lanes are enough.
    __m128i towardA = _mm_sub_epi16(b, c);  // p - a
    __m128i towardB = _mm_sub_epi16(a, c);  // p - b
    __m128i pa = abs_epi16(towardA);
    __m128i pb = abs_epi16(towardB);
    __m128i pc = abs_epi16(_mm_add_epi16(towardA, towardB));
    // The comparisons are strict, so equal distances leave b ahead of c here and a ahead of both
    // below, exactly as in paeth_predictor. The and/andnot pairs choose per lane because SSE2 has
    // no blend.
    __m128i takeC = _mm_cmpgt_epi16(pb, pc);
    __m128i bOrC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
    __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// Filters bytes begin .. begin + 16k - 1 (begin >= 3); returns the first byte not done.
uint64_t filter_span_sse2(const uint8_t *raw, const uint8_t *up, uint64_t begin, uint64_t end,
                          const CandidateRows &rows, uint64_t cost[kTypes]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    __m128i sum[kTypes] = {zero, zero, zero, zero, zero};
    uint64_t x = begin;
    // Only full steps are taken, so nothing is read or written at or past end; the rest is left to
    // the scalar code. The loads at x - 3 are the reason begin must be at least 3.
    for (; x + 16 <= end; x += 16) {
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(raw + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + x));
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(raw + x - kBytesPerPixel));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(up + x - kBytesPerPixel));

        __m128i sub = _mm_sub_epi8(r, a);
        __m128i upf = _mm_sub_epi8(r, b);
        // The averaging instruction rounds up, but the filter needs the mean rounded down. The sum
        // is odd exactly when the lowest bits differ, so that bit is taken off again: 3 and 4
        // average to 4, minus 1 gives 3.
        __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        __m128i avg = _mm_sub_epi8(r, mean);
        __m128i predLow = paeth_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                      _mm_unpacklo_epi8(c, zero));
        __m128i predHigh = paeth_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                       _mm_unpackhi_epi8(c, zero));
        // Each predictor is one of the input bytes, so the saturating pack never changes a value.
        __m128i pae = _mm_sub_epi8(r, _mm_packus_epi16(predLow, predHigh));

        _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.row[1] + x), sub);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.row[2] + x), upf);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.row[3] + x), avg);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.row[4] + x), pae);
        sum[0] = _mm_add_epi64(sum[0], span_cost(r));
        sum[1] = _mm_add_epi64(sum[1], span_cost(sub));
        sum[2] = _mm_add_epi64(sum[2], span_cost(upf));
        sum[3] = _mm_add_epi64(sum[3], span_cost(avg));
        sum[4] = _mm_add_epi64(sum[4], span_cost(pae));
    }
    for (int t = 0; t < kTypes; ++t) {
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), sum[t]);
        cost[t] += lanes[0] + lanes[1];
    }
    return x;
}

// The same 32 bytes at a time. Unpacking and packing work within each
// 16-byte half, so the bytes come back in their places.
IFSDECODE_TARGET_AVX2 inline __m256i span_cost_avx2(__m256i v) {
    // Works as span_cost does, but the sums land in four 64-bit lanes.
    __m256i magnitude = _mm256_min_epu8(v, _mm256_sub_epi8(_mm256_setzero_si256(), v));
    return _mm256_sad_epu8(magnitude, _mm256_setzero_si256());
}

IFSDECODE_TARGET_AVX2 inline __m256i abs_epi16_avx2(__m256i v) {
    return _mm256_max_epi16(v, _mm256_sub_epi16(_mm256_setzero_si256(), v));
}

IFSDECODE_TARGET_AVX2 inline __m256i paeth_epi16_avx2(__m256i a, __m256i b, __m256i c) {
    __m256i towardA = _mm256_sub_epi16(b, c);  // p - a
    __m256i towardB = _mm256_sub_epi16(a, c);  // p - b
    __m256i pa = abs_epi16_avx2(towardA);
    __m256i pb = abs_epi16_avx2(towardB);
    __m256i pc = abs_epi16_avx2(_mm256_add_epi16(towardA, towardB));
    __m256i takeC = _mm256_cmpgt_epi16(pb, pc);
    // The masks are all ones or all zeros in each 16-bit lane, so the bytewise blend always moves
    // whole lanes; it takes its second operand where the mask is set.
    __m256i bOrC = _mm256_blendv_epi8(b, c, takeC);
    __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    return _mm256_blendv_epi8(a, bOrC, notA);
}

// Needs begin >= 3 like the SSE2 version and leaves up to 31 bytes undone.
IFSDECODE_TARGET_AVX2 uint64_t filter_span_avx2(const uint8_t *raw, const uint8_t *up, uint64_t begin,
                                                uint64_t end, const CandidateRows &rows, uint64_t cost[kTypes]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    __m256i sum[kTypes] = {zero, zero, zero, zero, zero};
    uint64_t x = begin;
    for (; x + 32 <= end; x += 32) {
        __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + x));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(up + x));
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(raw + x - kBytesPerPixel));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(up + x - kBytesPerPixel));

        __m256i sub = _mm256_sub_epi8(r, a);
        __m256i upf = _mm256_sub_epi8(r, b);
        __m256i mean = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
        __m256i avg = _mm256_sub_epi8(r, mean);
        // predLow covers bytes 0-7 and 16-23, predHigh bytes 8-15 and 24-31; the pack below joins
        // them half by half, which restores the order 0 .. 31.
        __m256i predLow = paeth_epi16_avx2(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                                           _mm256_unpacklo_epi8(c, zero));
        __m256i predHigh = paeth_epi16_avx2(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                                            _mm256_unpackhi_epi8(c, zero));
        __m256i pae = _mm256_sub_epi8(r, _mm256_packus_epi16(predLow, predHigh));

        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rows.row[1] + x), sub);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rows.row[2] + x), upf);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rows.row[3] + x), avg);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rows.row[4] + x), pae);
        sum[0] = _mm256_add_epi64(sum[0], span_cost_avx2(r));
        sum[1] = _mm256_add_epi64(sum[1], span_cost_avx2(sub));
        sum[2] = _mm256_add_epi64(sum[2], span_cost_avx2(upf));
        sum[3] = _mm256_add_epi64(sum[3], span_cost_avx2(avg));
        sum[4] = _mm256_add_epi64(sum[4], span_cost_avx2(pae));
    }
    for (int t = 0; t < kTypes; ++t) {
        uint64_t lanes[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), sum[t]);
        cost[t] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    return x;
}
#endif

// Filters the bytes from `begin` (at least 3) with the widest kernel of the
// path; returns the first byte not done.
uint64_t filter_span_vector(const uint8_t *raw, const uint8_t *up, uint64_t begin, uint64_t end,
                            const CandidateRows &rows, uint64_t cost[kTypes], CpuPath path) {
#if IFSDECODE_HAVE_X86_PATHS
    // The kernels run in sequence, each starting where the last one stopped. In a row of 60 bytes,
    // starting at 3, AVX2 does 3-34, SSE2 does 35-50, and the caller's scalar pass finishes 51-59.
    if (path == CpuPath::avx2) begin = filter_span_avx2(raw, up, begin, end, rows, cost);
    if (path != CpuPath::portable) begin = filter_span_sse2(raw, up, begin, end, rows, cost);
#endif
    (void)raw, (void)up, (void)end, (void)rows, (void)cost, (void)path;
    // On the portable path this is the begin passed in, so the scalar pass takes the whole
    // remainder.
    return begin;
}

}  // namespace

// Empties the scratch before any check, so a failed call leaves it empty and png_filtered_bytes
// can tell that the filter is not ready. A width that is not positive gives the same code as a
// failed allocation.
int png_row_filter_begin(PngRowFilter *filter, int32_t width, CpuPath path) {
    filter->scratch.reset();
    if (width <= 0) return IFSDECODE_ERR_MEMORY;
    filter->rowBytes = kBytesPerPixel * static_cast<uint64_t>(width);
    // Matters where size_t is 32 bits wide; the 64-bit product itself cannot wrap for an int32_t
    // width.
    if (5 * filter->rowBytes > SIZE_MAX) return IFSDECODE_ERR_MEMORY;
    // A path this processor lacks is replaced by the portable one, which costs speed but not a
    // different result.
    filter->path = cpu_path_available(path) ? path : CpuPath::portable;
    // Four candidate rows and one zero row that stands in above the first row.
    filter->scratch = heap_array_zeroed<uint8_t>(5 * filter->rowBytes);
    return filter->scratch ? 0 : IFSDECODE_ERR_MEMORY;
}

// The returned pointer is either raw itself or a row in the filter's scratch, so it must be copied
// before the next call with the same filter. Although the filter is const, its scratch is
// overwritten, so two threads must not share one. A null up means the picture's first row.
const uint8_t *png_filter_row(const PngRowFilter *filter, const uint8_t *raw, const uint8_t *up, uint8_t *type) {
    const uint64_t rowBytes = filter->rowBytes;
    uint8_t *scratch = filter->scratch.get();
    CandidateRows rows = {};
    rows.row[0] = const_cast<uint8_t *>(raw);
    // Types 1 to 4 use scratch rows 0 to 3; the fifth, at 4 * rowBytes, is only ever read and so
    // stays zero.
    for (int t = 1; t < kTypes; ++t) rows.row[t] = scratch + static_cast<uint64_t>(t - 1) * rowBytes;
    if (!up) up = scratch + 4 * rowBytes;
    uint64_t cost[kTypes] = {0, 0, 0, 0, 0};
    // The first pixel goes through the scalar code because the vector kernels load from three
    // bytes back.
    uint64_t head = rowBytes < kBytesPerPixel ? rowBytes : kBytesPerPixel;
    filter_span_scalar(raw, up, 0, head, rows, cost);
    uint64_t done = filter_span_vector(raw, up, head, rowBytes, rows, cost, filter->path);
    filter_span_scalar(raw, up, done, rowBytes, rows, cost);

    // The lowest total wins, and the strict comparison gives ties to the lower type: a row of
    // zeros below a row of zeros costs 0 everywhere and stays type 0.
    int best = 0;
    for (int t = 1; t < kTypes; ++t) {
        if (cost[t] < cost[best]) best = t;
    }
    *type = static_cast<uint8_t>(best);
    return rows.row[best];
}

namespace {

// Rows a worker converts from a plane at a time, with the row above them
// (which the filters read), so that a row is filtered while it is still in
// the cache.
constexpr int64_t kConvertRows = 32;
// Rows of an RGB picture a band of the whole block holds.
constexpr int64_t kBandRows = 16;

// Writes the bytes of filtered row y that lie in the block's stretch from
// .. to - 1 to target (which holds that stretch).
void put_filtered_row(const PngFilteredRows *rows, PngRowFilter *filter, int64_t y, const uint8_t *raw,
                      uint64_t from, uint64_t to, uint8_t *target) {
    // One more than the pixel bytes, for the type byte in front of each row.
    const uint64_t stride = rows->rowBytes + 1;
    const uint64_t rowStart = static_cast<uint64_t>(y) * stride;
    uint8_t type = 0;
    // The row above is read from just before raw, so for y > 0 the caller must have it there. The
    // row is filtered in full even if only part is wanted, since the choice depends on its total
    // cost; two stretches that share a cut row therefore agree on its type.
    const uint8_t *chosen = png_filter_row(filter, raw, y > 0 ? raw - rows->rowBytes : nullptr, &type);
    if (rowStart >= from && rowStart + stride <= to) {
        uint8_t *out = target + (rowStart - from);
        out[0] = type;
        memcpy(out + 1, chosen, static_cast<size_t>(rows->rowBytes));
        return;
    }
    // A row cut by the stretch's start or end.
    const uint64_t begin = rowStart > from ? rowStart : from;
    // With rowBytes = 9, row 2 occupies 20 .. 29 of the block. For a stretch of 25 .. 39, begin is
    // 25 and end is 30, so five bytes are copied from chosen + 4; the extra 1 subtracted there
    // accounts for the type byte.
    const uint64_t end = rowStart + stride < to ? rowStart + stride : to;
    uint64_t at = begin;
    if (at == rowStart) target[at++ - from] = type;
    if (at < end) memcpy(target + (at - from), chosen + (at - rowStart - 1), static_cast<size_t>(end - at));
}

}  // namespace

// Keeps the pointers without copying the pixels, so the source must outlive the use of rows. If
// both sources are given, rgb is the one used. The workers' buffers are not set up here but on
// their first stretch.
int png_filtered_rows_begin(PngFilteredRows *rows, int32_t width, int32_t height, const uint8_t *rgb,
                            const PlanePicture *picture, CpuPath path) {
    rows->rgb = rgb;
    rows->picture = picture;
    rows->width = width;
    rows->height = height;
    rows->path = path;
    rows->rowBytes = kBytesPerPixel * static_cast<uint64_t>(width > 0 ? width : 0);
    rows->length = static_cast<uint64_t>(height > 0 ? height : 0) * (rows->rowBytes + 1);
    if (width <= 0 || height <= 0 || (!rgb && (!picture || !picture->plane))) return IFSDECODE_ERR_MEMORY;
    if (rows->length > SIZE_MAX || (kConvertRows + 1) * rows->rowBytes > SIZE_MAX) return IFSDECODE_ERR_MEMORY;
    return 0;
}

// Writes bytes from .. to - 1 of the block to target, whose first byte corresponds to from. The
// worker number selects the scratch, so calls running at the same time need different numbers. An
// empty stretch succeeds without touching anything.
int png_filtered_bytes(void *context, uint32_t worker, uint64_t from, uint64_t to, uint8_t *target) {
    PngFilteredRows *rows = static_cast<PngFilteredRows *>(context);
    if (from >= to) return 0;
    PngRowFilter *filter = &rows->filters[worker];
    if (!filter->scratch && png_row_filter_begin(filter, rows->width, rows->path) != 0) return IFSDECODE_ERR_MEMORY;
    const uint64_t rowBytes = rows->rowBytes;
    const int64_t first = static_cast<int64_t>(from / (rowBytes + 1));
    // Rounding from the last byte wanted keeps out a row that only begins at to: with 10 bytes per
    // row, 25 .. 39 gives first = 2 and last = 4, so rows 2 and 3.
    const int64_t last = static_cast<int64_t>((to - 1) / (rowBytes + 1)) + 1;
    if (rows->rgb) {
        for (int64_t y = first; y < last; ++y) {
            const uint8_t *raw = rows->rgb + static_cast<uint64_t>(y) * rowBytes;
            put_filtered_row(rows, filter, y, raw, from, to, target);
        }
        return 0;
    }
    HeapArray<uint8_t> &converted = rows->converted[worker];
    // One row more than a band, for the row above it; allocated once per worker and reused by
    // later stretches.
    if (!converted) converted = heap_array<uint8_t>(static_cast<uint64_t>(kConvertRows + 1) * rowBytes);
    if (!converted) return IFSDECODE_ERR_MEMORY;
    for (int64_t band = first; band < last; band += kConvertRows) {
        const int64_t bandEnd = band + kConvertRows < last ? band + kConvertRows : last;
        // Row 0 has nothing above it. For a band of rows 32 to 63 the conversion starts at row 31,
        // and source below then points one row into the buffer, so that the row before it is the
        // one the filters need.
        const int64_t above = band > 0 ? band - 1 : 0;
        convert_yuv420_rows(rows->picture, static_cast<int32_t>(above), static_cast<int32_t>(bandEnd),
                            converted.get(), rows->path);
        const uint8_t *source = converted.get() + static_cast<uint64_t>(band - above) * rowBytes;
        for (int64_t y = band; y < bandEnd; ++y) {
            put_filtered_row(rows, filter, y, source + static_cast<uint64_t>(y - band) * rowBytes, from, to, target);
        }
    }
    return 0;
}

namespace {

// The whole block filtered in bands of rows on the threads.
struct FilterBands {
    // Shared by all units and not changed by them; each unit writes only its own range of out, so
    // no locking is needed for the output.
    PngFilteredRows *rows;
    uint8_t *out;
    int64_t bandRows;
};

// The last band may be short: with 40 rows in bands of 16, band 2 would span rows 32 to 47 and is
// cut at the block's length, after row 39.
int filter_band_unit(void *context, uint32_t worker, uint64_t band) {
    const FilterBands *bands = static_cast<const FilterBands *>(context);
    const uint64_t stride = bands->rows->rowBytes + 1;
    const uint64_t from = band * static_cast<uint64_t>(bands->bandRows) * stride;
    const uint64_t end = from + static_cast<uint64_t>(bands->bandRows) * stride;
    const uint64_t to = end < bands->rows->length ? end : bands->rows->length;
    return png_filtered_bytes(bands->rows, worker, from, to, bands->out + from);
}

// Expects rows to have passed png_filtered_rows_begin. The block is handed over only after every
// band has succeeded, so on failure the caller's outputs stay as they were.
int filter_bands(PngFilteredRows *rows, int64_t bandRows, HeapArray<uint8_t> *filtered, uint64_t *filteredLength,
                 uint32_t threads) {
    HeapArray<uint8_t> out = heap_array<uint8_t>(rows->length);
    if (!out) return IFSDECODE_ERR_MEMORY;
    FilterBands bands = {rows, out.get(), bandRows};
    // Rounds up so that a partial band counts: 40 rows in bands of 16 make (40 + 15) / 16 = 3.
    const uint64_t count = (static_cast<uint64_t>(rows->height) + bandRows - 1) / bandRows;
    uint64_t failedBand = 0;
    if (run_units(count, threads, filter_band_unit, &bands, &failedBand) != 0) return IFSDECODE_ERR_MEMORY;
    *filtered = std::move(out);
    *filteredLength = rows->length;
    return 0;
}

}  // namespace

int png_filter_rows_threads(int32_t width, int32_t height, const uint8_t *rgb, HeapArray<uint8_t> *filtered,
                            uint64_t *filteredLength, CpuPath path, uint32_t threads) {
    // A picture that fits in one band gains nothing from threads. The serial path yields the same
    // bytes, since each row's filter depends only on that row and the one above.
    if (threads <= 1 || height <= kBandRows) {
        return png_filter_rows_path(width, height, rgb, filtered, filteredLength, path);
    }
    filtered->reset();
    *filteredLength = 0;
    PngFilteredRows rows;
    if (png_filtered_rows_begin(&rows, width, height, rgb, nullptr, path) != 0) return IFSDECODE_ERR_MEMORY;
    return filter_bands(&rows, kBandRows, filtered, filteredLength, threads);
}

int png_filter_plane_threads(const PlanePicture *picture, HeapArray<uint8_t> *filtered, uint64_t *filteredLength,
                             CpuPath path, uint32_t threads) {
    filtered->reset();
    *filteredLength = 0;
    PngFilteredRows rows;
    if (png_filtered_rows_begin(&rows, picture->width, picture->height, nullptr, picture, path) != 0) {
        return IFSDECODE_ERR_MEMORY;
    }
    // Bands are as tall as one conversion, so each unit converts once, plus the single row above
    // that its neighbour converts as well.
    return filter_bands(&rows, kConvertRows, filtered, filteredLength, threads);
}

int png_filter_rows(int32_t width, int32_t height, const uint8_t *rgb, HeapArray<uint8_t> *filtered,
                    uint64_t *filteredLength) {
    return png_filter_rows_path(width, height, rgb, filtered, filteredLength, cpu_best_path());
}

// Expects the rows of rgb to follow each other without padding. Both outputs are cleared first and
// filled only at the end, so a failure leaves them empty.
int png_filter_rows_path(int32_t width, int32_t height, const uint8_t *rgb, HeapArray<uint8_t> *filtered,
                         uint64_t *filteredLength, CpuPath path) {
    filtered->reset();
    *filteredLength = 0;
    if (width <= 0 || height <= 0) return IFSDECODE_ERR_MEMORY;
    const uint64_t rowBytes = kBytesPerPixel * static_cast<uint64_t>(width);
    // At most about 3 * 2^62 for int32_t sizes, so the product cannot wrap in 64 bits and the
    // comparison with SIZE_MAX is meaningful.
    const uint64_t total = static_cast<uint64_t>(height) * (rowBytes + 1);
    if (total > SIZE_MAX) return IFSDECODE_ERR_MEMORY;
    PngRowFilter filter;
    if (png_row_filter_begin(&filter, width, path) != 0) return IFSDECODE_ERR_MEMORY;
    HeapArray<uint8_t> out = heap_array<uint8_t>(total);
    if (!out) return IFSDECODE_ERR_MEMORY;

    uint8_t *next = out.get();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *raw = rgb + static_cast<uint64_t>(y) * rowBytes;
        // The type byte goes straight into the row's first output byte; the pixels are copied in
        // behind it before the next call reuses the scratch.
        const uint8_t *chosen = png_filter_row(&filter, raw, y > 0 ? raw - rowBytes : nullptr, next);
        memcpy(next + 1, chosen, static_cast<size_t>(rowBytes));
        next += rowBytes + 1;
    }
    *filtered = std::move(out);
    *filteredLength = total;
    return 0;
}
