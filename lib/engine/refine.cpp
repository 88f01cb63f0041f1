// Full-resolution refinement.
//
// Input: the record array (W/4 per row, R/4 rows) and the rendered plane of
// width W and R rows. Keeps applying the transforms at full resolution with
// 8 fractional bits (value x 256), in place, blocks in row-major order and
// template blocks skipped, until a pass moves no value by 8 or more, at most
// 64 passes; then rounds every value back to a byte. Returns 1, or 0 when the
// work copy cannot be allocated (the plane is then unchanged). Domain reads
// are clamped to the plane.
//
// The work values lie in 0..65,280, so they are kept in 16 bits. Blocks whose
// domain lies inside the plane are computed whole, with vector instructions
// where the processor has them; where the domain overlaps the block, the
// pixels that read values the block wrote before them are then mended in
// order. How each block is computed is worked out once per call. On one
// thread, two rows of blocks run side by side where that leaves every block
// reading what the scan order gives it (see refine_row_pair). Every path
// gives the same values as the pixel-by-pixel rule.
#include <algorithm>

#include "cpu/cpu_features.h"
#include "engine/domain_pipeline.h"
#include "engine/engine_scratch.h"
#include "engine/reconstruct.h"
#include "heap.h"
#include "integer.h"
#include "parallel/bands.h"
#include "parallel/pass_pipeline.h"
#include "parallel/release_aside.h"
#include "parallel/task_passes.h"
#include "parallel/unit_pool.h"

#if IFSDECODE_HAVE_X86_PATHS
#include <immintrin.h>
#endif

namespace {

constexpr int kPassLimit = 64;
constexpr int32_t kSettledChange = 8;
constexpr int32_t kMaxValue = 255 * 256;

// The places of a block's pixels in the mending of overlapping blocks (see
// MendStep): 16 pixels and two spare places.
constexpr uint8_t kNoChange = 16;
constexpr uint8_t kNoPixel = 17;
constexpr int kMendSlots = 18;

// On a work plane larger than the caches the passes are bound by memory
// latency; fetching the rows of a later block's domain early hides most of
// it. On a smaller plane the domains are mostly cached and the fetches only
// cost instructions.
constexpr int64_t kPrefetchDistance = 16;
constexpr uint64_t kPrefetchWorkBytes = uint64_t(8) << 20;

inline void prefetch_domain(const uint16_t *p, int64_t W) {
    for (int row = 0; row < 8; ++row) {
        __builtin_prefetch(p + row * W);
        __builtin_prefetch(p + row * W + 7);
    }
}

// The kernels take the cell sums S less 131,072 (the vector paths make the
// samples signed by flipping their top bit, so that pairs are added and
// multiplied by twice the contrast c in one multiply-add) and put that bias
// into the transfer's constant: (2 S + base) c + 32 = 2 c X + k with
// X = S - 131,072 and k = (base + 262,144) c + 32. The products are biased by
// -32,768 x 64, so the values come out biased by -32,768 (in the vector
// paths the signed saturating pack to 16 bits then clamps them below at 0).
// k alone may exceed 32 bits; it is taken modulo 2^32, which leaves the sum
// exact, as the sum fits (see plan_block).
constexpr int32_t kSumBias = 4 * 32768;
constexpr int32_t kProductBias = -32768 * 64;

inline int32_t block_constant(int32_t base, int32_t contrast) {
    return int32_t(uint32_t(base + 2 * kSumBias) * uint32_t(contrast) + uint32_t(32 + kProductBias));
}

// One block whose domain lies inside the plane and apart from the block,
// with products that fit 32 bits: the 4 x 4 cell sums of the 8 x 8 domain,
// the transfer, then the values stored through the symmetry. Equal to the
// pixel-by-pixel order because nothing the block writes is read by it.
// Returns true when a value moved by kSettledChange or more.
struct ApartBlock {
    const uint16_t *domain;
    uint16_t *out;
    int64_t W;
    int32_t constant;  // block_constant
    int32_t contrast;
    int symmetry;
};

// Source cell (4 r + c) of every range pixel (row-major, 0..15) per symmetry.
// For the AVX2 kernel, the byte shuffles that lay out its 16 results (word
// 0..15 of a register holding the cell rows in the order 0, 2 | 1, 3) in
// range order, rows 0, 1 | 2, 3: `sameHalf` picks the words that stay in
// their 128-bit half, `otherHalf` those of the register with its halves
// swapped; the words the other one picks are zeroed (0x80).
struct CellIndex {
    uint8_t cell[8][16];
    alignas(32) uint8_t sameHalf[8][32];
    alignas(32) uint8_t otherHalf[8][32];
};

CellIndex make_cell_index() {
    CellIndex index{};
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 16; ++k) {
            int c = 0, r = 0;
            map_symmetry(s, 4, k % 4, k / 4, &c, &r);
            index.cell[s][k] = uint8_t(4 * r + c);
            const int word = (r & 1) * 8 + (r >> 1) * 4 + c;  // where the kernel holds cell 4 r + c
            const bool same = word / 8 == k / 8;
            for (int byte = 0; byte < 2; ++byte) {
                const uint8_t pick = uint8_t(2 * (word % 8) + byte);
                index.sameHalf[s][2 * k + byte] = same ? pick : 0x80;
                index.otherHalf[s][2 * k + byte] = same ? 0x80 : pick;
            }
        }
    return index;
}

// Each path has three operations on such a block: `values` computes its 16
// new values in range order (row-major) without storing them, `store` stores
// 16 such values over the block and reports a large move, and `apart` does
// both, noting a large move in a `Moves` that a row of blocks shares (`any`
// tells whether it holds one).
inline void block_values_portable(const ApartBlock &b, const CellIndex &index, uint16_t *value, int32_t *product) {
    int32_t cellValue[16];
    for (int r = 0; r < 4; ++r) {
        const uint16_t *row0 = b.domain + 2 * r * b.W;
        const uint16_t *row1 = row0 + b.W;
        for (int c = 0; c < 4; ++c) {
            const int32_t sum = row0[2 * c] + row0[2 * c + 1] + row1[2 * c] + row1[2 * c + 1];
            const int32_t p = int32_t(uint32_t(2 * b.contrast) * uint32_t(sum - kSumBias) + uint32_t(b.constant));
            if (product) product[4 * r + c] = p;
            int32_t v = (p >> 6) - kProductBias / 64;  // floor division by 64
            v = v < 0 ? 0 : v;
            cellValue[4 * r + c] = v > kMaxValue ? kMaxValue : v;
        }
    }
    const uint8_t *cell = index.cell[b.symmetry];
    for (int k = 0; k < 16; ++k) value[k] = uint16_t(cellValue[cell[k]]);
}

inline bool store_values_portable(const uint16_t *value, uint16_t *out, int64_t W) {
    bool moved = false;
    for (int m = 0; m < 4; ++m) {
        uint16_t *target = out + m * W;
        for (int d = 0; d < 4; ++d) {
            const int32_t change = int32_t(value[4 * m + d]) - target[d];
            moved |= change >= kSettledChange || change <= -kSettledChange;
            target[d] = value[4 * m + d];
        }
    }
    return moved;
}

// For a block to be mended, `values` holds the new values in a `Laid` (by
// the path's means) and gives each cell's product (base + 2 S) x contrast
// + 32 (cell order), plus kProductBias, the block's old values and each
// pixel's change, new less old (range order); `set` changes one value of
// the `Laid` (k up to kNoPixel; the spare places are never stored), and
// `store` stores the `Laid` over the block and reports a large move.
struct PortableKernel {
    struct Laid {
        uint16_t value[kMendSlots];
    };
    static void values(const ApartBlock &b, const CellIndex &index, Laid *laid, int32_t *product, uint16_t *old,
                       int32_t *change) {
        block_values_portable(b, index, laid->value, product);
        for (int m = 0; m < 4; ++m)
            for (int d = 0; d < 4; ++d) old[4 * m + d] = b.out[m * b.W + d];
        for (int k = 0; k < 16; ++k) change[k] = int32_t(laid->value[k]) - old[k];
    }
    static void set(Laid *laid, int k, uint16_t v) { laid->value[k] = v; }
    static bool store(const Laid &laid, uint16_t *out, int64_t W) { return store_values_portable(laid.value, out, W); }
    using Moves = bool;
    static void clear(Moves &moves) { moves = false; }
    static bool any(const Moves &moves) { return moves; }
    static void apart(const ApartBlock &b, const CellIndex &index, Moves &moves) {
        uint16_t value[16];
        block_values_portable(b, index, value, nullptr);
        moves |= store_values_portable(value, b.out, b.W);
    }
};

#if IFSDECODE_HAVE_X86_PATHS

// The vector paths' results are biased by -32,768 (see kProductBias): the
// upper limit is a signed minimum; flipping the top bit again gives the
// unsigned values.

// 2 c X of the four cells of two domain rows (weight 2 c in every lane).
inline __m128i cell_row_products_sse2(const uint16_t *row0, const uint16_t *row1, __m128i weight) {
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row0)), flip);
    const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row1)), flip);
    return _mm_add_epi32(_mm_madd_epi16(a, weight), _mm_madd_epi16(b, weight));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Takes the four rows of biased 32-bit results (row r, lane c = cell 4 r + c),
// lays them out by the symmetry and packs them: range rows 0 and 1 in
// `upper`, 2 and 3 in `lower`. Symmetries 4..7 read the cells transposed;
// after that, 1, 3, 6 and 7 reverse each row and 2, 3, 5 and 7 reverse the
// order of the rows.
inline void lay_out_block_sse2(__m128i v[4], int s, __m128i *upper, __m128i *lower) {
    const __m128i transposeMask = _mm_set1_epi32(s >= 4 ? -1 : 0);
    const __m128i reverseMask = _mm_set1_epi32(s == 1 || s == 3 || s == 6 || s == 7 ? -1 : 0);
    const int rowFlip = s == 2 || s == 3 || s == 5 || s == 7 ? 3 : 0;
    const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]);
    const __m128i t1 = _mm_unpacklo_epi32(v[2], v[3]);
    const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]);
    const __m128i t3 = _mm_unpackhi_epi32(v[2], v[3]);
    const __m128i transposed[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                   _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
    __m128i rows[4];
    for (int r = 0; r < 4; ++r) {
        const __m128i laid = select(transposeMask, transposed[r], v[r]);
        rows[r] = select(reverseMask, _mm_shuffle_epi32(laid, _MM_SHUFFLE(0, 1, 2, 3)), laid);
    }
    const __m128i limit = _mm_set1_epi16(int16_t(kMaxValue - 32768));
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    *upper = _mm_xor_si128(_mm_min_epi16(_mm_packs_epi32(rows[rowFlip], rows[rowFlip ^ 1]), limit), flip);
    *lower = _mm_xor_si128(_mm_min_epi16(_mm_packs_epi32(rows[rowFlip ^ 2], rows[rowFlip ^ 3]), limit), flip);
}

// Stores range rows 0 and 1 (`upper`) and 2 and 3 (`lower`) over the block
// and reports a large move.
inline bool store_rows_sse2(__m128i upper, __m128i lower, uint16_t *out, int64_t W) {
    const __m128i oldUpper = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(out)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(out + W)));
    const __m128i oldLower = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(out + 2 * W)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(out + 3 * W)));
    const __m128i small = _mm_set1_epi16(kSettledChange - 1);
    const __m128i moveUpper = _mm_subs_epu16(
        _mm_or_si128(_mm_subs_epu16(upper, oldUpper), _mm_subs_epu16(oldUpper, upper)), small);
    const __m128i moveLower = _mm_subs_epu16(
        _mm_or_si128(_mm_subs_epu16(lower, oldLower), _mm_subs_epu16(oldLower, lower)), small);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), upper);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + W), _mm_srli_si128(upper, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * W), lower);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 3 * W), _mm_srli_si128(lower, 8));
    const __m128i still = _mm_cmpeq_epi16(_mm_or_si128(moveUpper, moveLower), _mm_setzero_si128());
    return _mm_movemask_epi8(still) != 0xFFFF;
}

inline void block_rows_sse2(const ApartBlock &b, __m128i *upper, __m128i *lower, int32_t *product = nullptr) {
    const __m128i weight = _mm_set1_epi16(int16_t(2 * b.contrast));
    const __m128i k = _mm_set1_epi32(b.constant);
    __m128i v[4];
    for (int r = 0; r < 4; ++r) {
        const uint16_t *row0 = b.domain + 2 * r * b.W;
        const __m128i p = _mm_add_epi32(cell_row_products_sse2(row0, row0 + b.W, weight), k);
        if (product) _mm_storeu_si128(reinterpret_cast<__m128i *>(product + 4 * r), p);
        v[r] = _mm_srai_epi32(p, 6);
    }
    lay_out_block_sse2(v, b.symmetry, upper, lower);
}

struct Sse2Kernel {
    struct Laid {
        uint16_t value[kMendSlots];
    };
    static void values(const ApartBlock &b, const CellIndex &, Laid *laid, int32_t *product, uint16_t *old,
                       int32_t *change) {
        __m128i upper, lower;
        block_rows_sse2(b, &upper, &lower, product);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(laid->value), upper);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(laid->value + 8), lower);
        const int64_t W = b.W;
        const __m128i oldUpper = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b.out)),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b.out + W)));
        const __m128i oldLower = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(b.out + 2 * W)),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b.out + 3 * W)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(old), oldUpper);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(old + 8), oldLower);
        for (int k = 0; k < 16; ++k) change[k] = int32_t(laid->value[k]) - old[k];
    }
    static void set(Laid *laid, int k, uint16_t v) { laid->value[k] = v; }
    static bool store(const Laid &laid, uint16_t *out, int64_t W) {
        return store_rows_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(laid.value)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(laid.value + 8)), out, W);
    }
    using Moves = bool;
    static void clear(Moves &moves) { moves = false; }
    static bool any(const Moves &moves) { return moves; }
    static void apart(const ApartBlock &b, const CellIndex &, Moves &moves) {
        __m128i upper, lower;
        block_rows_sse2(b, &upper, &lower);
        moves |= store_rows_sse2(upper, lower, b.out, b.W);
    }
};

IFSDECODE_TARGET_AVX2 inline __m256i two_rows_avx2(const uint16_t *first, const uint16_t *second) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(first))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(second)), 1);
}

// Four rows of four values: rows 0, 1 | 2, 3.
IFSDECODE_TARGET_AVX2 inline __m256i four_rows_avx2(const uint16_t *row0, const uint16_t *row1, const uint16_t *row2,
                                                    const uint16_t *row3) {
    const __m128i low = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row0)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row1)));
    const __m128i high = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row2)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row3)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Two cell rows per register: domain rows 0 and 2 beside 1 and 3 give cell
// rows 0 and 1, rows 4 and 6 beside 5 and 7 give cell rows 2 and 3. The
// pack leaves the 16 results as cell rows 0, 2 | 1, 3; two byte shuffles (of
// the register and of its halves swapped) lay them out by the symmetry.
IFSDECODE_TARGET_AVX2 inline __m256i block_values_avx2(const ApartBlock &b, const CellIndex &index,
                                                       int32_t *product = nullptr) {
    const __m256i flip = _mm256_set1_epi16(int16_t(0x8000));
    const __m256i weight = _mm256_set1_epi16(int16_t(2 * b.contrast));
    const __m256i k = _mm256_set1_epi32(b.constant);
    const int64_t W = b.W;
    __m256i value[2];
    for (int half = 0; half < 2; ++half) {
        const uint16_t *top = b.domain + 4 * half * W;
        const __m256i a = _mm256_xor_si256(two_rows_avx2(top, top + 2 * W), flip);
        const __m256i c = _mm256_xor_si256(two_rows_avx2(top + W, top + 3 * W), flip);
        const __m256i p =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, weight), _mm256_madd_epi16(c, weight)), k);
        // Cell rows 2 half and 2 half + 1.
        if (product) _mm256_storeu_si256(reinterpret_cast<__m256i *>(product + 8 * half), p);
        value[half] = _mm256_srai_epi32(p, 6);
    }
    const __m256i limit = _mm256_set1_epi16(int16_t(kMaxValue - 32768));
    const __m256i cells = _mm256_xor_si256(_mm256_min_epi16(_mm256_packs_epi32(value[0], value[1]), limit), flip);
    const __m256i swapped = _mm256_permute4x64_epi64(cells, _MM_SHUFFLE(1, 0, 3, 2));
    return _mm256_or_si256(
        _mm256_shuffle_epi8(cells, _mm256_load_si256(reinterpret_cast<const __m256i *>(index.sameHalf[b.symmetry]))),
        _mm256_shuffle_epi8(swapped, _mm256_load_si256(reinterpret_cast<const __m256i *>(index.otherHalf[b.symmetry]))));
}

// Stores 16 values in range order over the block; returns the lanes that
// moved by kSettledChange or more (non-zero there).
IFSDECODE_TARGET_AVX2 inline __m256i store_values_avx2(__m256i laid, uint16_t *out, int64_t stride) {
    const __m256i old = four_rows_avx2(out, out + stride, out + 2 * stride, out + 3 * stride);
    const __m128i low = _mm256_castsi256_si128(laid);
    const __m128i high = _mm256_extracti128_si256(laid, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), low);
    _mm_storeh_pd(reinterpret_cast<double *>(out + stride), _mm_castsi128_pd(low));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 2 * stride), high);
    _mm_storeh_pd(reinterpret_cast<double *>(out + 3 * stride), _mm_castsi128_pd(high));
    const __m256i change = _mm256_or_si256(_mm256_subs_epu16(laid, old), _mm256_subs_epu16(old, laid));
    return _mm256_subs_epu16(change, _mm256_set1_epi16(kSettledChange - 1));
}

// The words of one range pixel, for laying a mended value into a register;
// none for the two spare places that follow (see MendStep).
struct WordMasks {
    alignas(32) uint16_t lane[18][16];
};

constexpr WordMasks make_word_masks() {
    WordMasks masks{};
    for (int k = 0; k < 16; ++k) masks.lane[k][k] = 0xFFFF;
    return masks;
}

constexpr WordMasks kWordMasks = make_word_masks();

// Mended values go into the register directly: loading them back as a
// vector after their single-value stores would wait for those stores.
struct Avx2Kernel {
    struct Laid {
        __m256i values;
    };
    IFSDECODE_TARGET_AVX2 static void values(const ApartBlock &b, const CellIndex &index, Laid *laid, int32_t *product,
                                             uint16_t *old, int32_t *change) {
        laid->values = block_values_avx2(b, index, product);
        const __m256i before = four_rows_avx2(b.out, b.out + b.W, b.out + 2 * b.W, b.out + 3 * b.W);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(old), before);
        const __m256i lowChange = _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(laid->values)),
                                                   _mm256_cvtepu16_epi32(_mm256_castsi256_si128(before)));
        const __m256i highChange = _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(laid->values, 1)),
                                                    _mm256_cvtepu16_epi32(_mm256_extracti128_si256(before, 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(change), lowChange);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(change + 8), highChange);
    }
    IFSDECODE_TARGET_AVX2 static void set(Laid *laid, int k, uint16_t v) {
        const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i *>(kWordMasks.lane[k]));
        laid->values = _mm256_blendv_epi8(laid->values, _mm256_set1_epi16(int16_t(v)), mask);
    }
    IFSDECODE_TARGET_AVX2 static bool store(const Laid &laid, uint16_t *out, int64_t W) {
        const __m256i moves = store_values_avx2(laid.values, out, W);
        return !_mm256_testz_si256(moves, moves);
    }
    using Moves = __m256i;
    IFSDECODE_TARGET_AVX2 static void clear(Moves &moves) { moves = _mm256_setzero_si256(); }
    IFSDECODE_TARGET_AVX2 static bool any(const Moves &moves) { return !_mm256_testz_si256(moves, moves); }
    IFSDECODE_TARGET_AVX2 static void apart(const ApartBlock &b, const CellIndex &index, Moves &moves) {
        moves = _mm256_or_si256(moves, store_values_avx2(block_values_avx2(b, index), b.out, b.W));
    }
};

#endif

// How a pass computes a block, fixed by its record for the whole call.
enum BlockWay : uint8_t {
    kNotWritten,    // a template block
    kApart,         // the block kernel alone
    kOverlapping,   // the block kernel, mended (refine_overlapping)
    kInOrder,       // pixel by pixel (refine_block_in_order)
};

// What the passes need of a record, worked out once per call.
struct BlockPlan {
    int32_t domain;    // the domain's top-left pixel in the work plane (kernel ways)
    int32_t constant;  // block_constant of 256 x offset - 524288 and the contrast
    uint8_t contrast;
    uint8_t symmetry;  // 0..7
    uint8_t way;       // BlockWay
    uint8_t overlap;   // kOverlapping: 11 (dy + 7) + dx + 7, the domain's offset from the block
};

// How the pixels of a block whose domain overlaps it are mended (see
// refine_overlapping), for one domain offset and symmetry: the pixels that
// read a block pixel written before them, in order, each with its source
// cell and those earlier block pixels. The unused places of a step name
// kNoChange, whose change is 0, and the unused steps pixel kNoPixel, a spare
// place that nothing reads; so the first four steps (most blocks have no
// more) are always taken, the same instructions for every block, without
// branches on the counts.
constexpr int kMostSteps = 8;
constexpr int kUsualSteps = 4;

struct MendStep {
    uint8_t pixel;       // 0..15 (row-major), or kNoPixel
    uint8_t cell;        // its source cell (4 r + c)
    uint8_t earlier[4];  // the block pixels before it that its cell covers, or kNoChange
};

struct MendPlan {
    MendStep step[kMostSteps];
    uint8_t count;  // steps that name a pixel
};

// The state of one call, shared by the passes.
struct Refinement {
    const TransformRecord *records;
    const BlockPlan *plans;
    int64_t W;
    int64_t R;
    int64_t blockCount;
    uint16_t *work;
    bool prefetch;  // fetch domains ahead (the work plane exceeds the caches)
    CellIndex cellIndex;
    // Offset of every range pixel's source cell from the domain's top-left
    // pixel, per symmetry, for domains that lie wholly inside the plane.
    int64_t cellOffset[8][16];
    // For a domain that overlaps its own block, by the domain's offset from
    // the block (column and row offsets -7 .. 3, stored + 7) and symmetry.
    MendPlan mend[11 * 11][8];
};

void fill_overlap_table(Refinement *f) {
    for (int dy = -7; dy <= 3; ++dy)
        for (int dx = -7; dx <= 3; ++dx)
            for (int s = 0; s < 8; ++s) {
                MendPlan &mend = f->mend[11 * (dy + 7) + dx + 7][s];
                mend = MendPlan{};
                for (MendStep &step : mend.step) {
                    step.pixel = kNoPixel;
                    for (uint8_t &e : step.earlier) e = kNoChange;
                }
                for (int k = 0; k < 16; ++k) {
                    const int cell = f->cellIndex.cell[s][k];
                    MendStep step{uint8_t(k), uint8_t(cell), {kNoChange, kNoChange, kNoChange, kNoChange}};
                    int earlier = 0;
                    for (int p = 0; p < 4; ++p) {
                        const int x = dx + 2 * (cell % 4) + (p & 1);
                        const int y = dy + 2 * (cell / 4) + (p >> 1);
                        if (x >= 0 && x < 4 && y >= 0 && y < 4 && 4 * y + x < k)
                            step.earlier[earlier++] = uint8_t(4 * y + x);
                    }
                    if (earlier > 0) mend.step[mend.count++] = step;
                }
            }
}

// One step of refine_overlapping.
template <typename Kernel>
__attribute__((always_inline)) inline void mend_pixel(const MendStep &step, const int32_t *product, int32_t weight,
                                                      const uint16_t *old, int32_t *change,
                                                      typename Kernel::Laid *laid) {
    const int32_t moved =
        change[step.earlier[0]] + change[step.earlier[1]] + change[step.earlier[2]] + change[step.earlier[3]];
    // Floor division by 64 (the bias is a multiple of 64), limited without
    // branches: whether a value is clamped depends on the data.
    const int32_t v =
        std::min(std::max(((product[step.cell] + weight * moved) >> 6) - kProductBias / 64, 0), kMaxValue);
    change[step.pixel] = v - old[step.pixel];
    Kernel::set(laid, step.pixel, uint16_t(v));
}

// A block whose domain lies inside the plane and overlaps the block, with
// products that fit 32 bits. In row-major order a pixel reads the new values
// of the block pixels written before it and the old values of the others.
// The kernel computes all 16 values from the old ones, without storing them:
// right for every pixel that reads no block pixel written before it. The
// others are then computed again in order (the steps of `mend`), each from
// its cell's product (base + 2 S) x contrast + 32 of the old values, which
// the kernel gives too, plus twice the contrast times the changes of the
// earlier pixels the cell covers.
template <typename Kernel>
__attribute__((always_inline)) inline bool refine_overlapping(const Refinement &f, const ApartBlock &b,
                                                              const MendPlan &mend) {
    alignas(32) uint16_t old[kMendSlots];
    alignas(32) int32_t product[16], change[kMendSlots];
    typename Kernel::Laid laid;
    Kernel::values(b, f.cellIndex, &laid, product, old, change);
    change[kNoChange] = 0;
    old[kNoPixel] = 0;
    const int32_t weight = 2 * b.contrast;
    for (int i = 0; i < kUsualSteps; ++i) mend_pixel<Kernel>(mend.step[i], product, weight, old, change, &laid);
    if (mend.count > kUsualSteps)
        for (int i = kUsualSteps; i < kMostSteps; ++i)
            mend_pixel<Kernel>(mend.step[i], product, weight, old, change, &laid);
    return Kernel::store(laid, b.out, b.W);
}

// A block computed pixel by pixel in row-major order, each value stored
// before the next is read: domains that reach outside the plane (clamped
// reads) and products that need 64 bits, whether or not the domain overlaps
// the block.
// (Rare in pictures, so kept out of the row functions' loops.)
__attribute__((noinline)) bool refine_block_in_order(const Refinement &f, const TransformRecord &record, int64_t bc,
                                                     int64_t br) {
    const int64_t W = f.W, R = f.R;
    const bool inside = record.domainX >= 0 && int64_t(record.domainX) + 8 <= W && record.domainY >= 0 &&
                        int64_t(record.domainY) + 8 <= R;
    uint16_t *work = f.work;
    const int64_t base = 256 * int64_t(record.offset) - 524288;
    const int64_t contrast = record.contrast;
    const int64_t domainX = record.domainX;
    const int64_t domainY = record.domainY;
    const int64_t *offsets = f.cellOffset[record.symmetry & 7];
    bool moved = false;
    for (int m = 0; m < 4; ++m) {
        uint16_t *out = work + (4 * br + m) * W + 4 * bc;
        for (int d = 0; d < 4; ++d) {
            int64_t sum;
            if (inside) {
                const uint16_t *cell = work + domainY * W + domainX + offsets[4 * m + d];
                sum = int64_t(cell[0]) + cell[1] + cell[W] + cell[W + 1];
            } else {
                int c = 0, r = 0;
                map_symmetry(record.symmetry, 4, d, m, &c, &r);
                const int64_t x0 = clamp_index(domainX + 2 * c, W);
                const int64_t x1 = clamp_index(domainX + 2 * c + 1, W);
                const uint16_t *row0 = work + clamp_index(domainY + 2 * r, R) * W;
                const uint16_t *row1 = work + clamp_index(domainY + 2 * r + 1, R) * W;
                sum = int64_t(row0[x0]) + row0[x1] + row1[x0] + row1[x1];
            }
            int64_t value = ((base + 2 * sum) * contrast + 32) >> 6;  // floor division by 64
            if (value < 0) value = 0;
            if (value > kMaxValue) value = kMaxValue;
            const int32_t change = int32_t(value) - out[d];
            moved |= change >= kSettledChange || change <= -kSettledChange;
            out[d] = uint16_t(value);
        }
    }
    return moved;
}

// What the row functions read of a Refinement for every block, taken into
// locals once per call (the compiler would otherwise reload some of them
// after every block's stores).
struct RowState {
    uint16_t *work;
    const BlockPlan *plans;
    int64_t W;
    int64_t blockColumns;
    int64_t blockCount;
    bool prefetch;
};

inline RowState row_state(const Refinement &f) {
    return RowState{f.work, f.plans, f.W, f.W / 4, f.blockCount, f.prefetch};
}

// Block (bc, br): a large move of a kernel block is noted in `moves`, of
// another in `moved`. The kernel computes the blocks whose domain lies apart
// from them. Always inlined into the row functions of each path, so that the
// kernel is inlined there too under the path's instruction set.
template <typename Kernel>
__attribute__((always_inline)) inline void refine_block(const Refinement &f, const RowState &s, int64_t br,
                                                        int64_t bc, typename Kernel::Moves &moves, bool &moved) {
    const int64_t index = br * s.blockColumns + bc;
    if (s.prefetch && index + kPrefetchDistance < s.blockCount) {
        const BlockPlan &ahead = s.plans[index + kPrefetchDistance];
        if (ahead.way == kApart || ahead.way == kOverlapping) prefetch_domain(s.work + ahead.domain, s.W);
    }
    const BlockPlan &plan = s.plans[index];
    uint16_t *out = s.work + 4 * br * s.W + 4 * bc;
    if (plan.way == kApart) {
        Kernel::apart(ApartBlock{s.work + plan.domain, out, s.W, plan.constant, plan.contrast, plan.symmetry},
                      f.cellIndex, moves);
    } else if (plan.way == kOverlapping) {
        moved |= refine_overlapping<Kernel>(
            f, ApartBlock{s.work + plan.domain, out, s.W, plan.constant, plan.contrast, plan.symmetry},
            f.mend[plan.overlap][plan.symmetry]);
    } else if (plan.way == kInOrder) {
        moved |= refine_block_in_order(f, f.records[index], bc, br);
    }
}

// Blocks firstColumn .. endColumn - 1 of one row of blocks, left to right;
// true when a value moved by kSettledChange or more.
template <typename Kernel>
__attribute__((always_inline)) inline bool refine_block_row(const Refinement &f, int64_t br, int64_t firstColumn,
                                                            int64_t endColumn) {
    bool moved = false;
    typename Kernel::Moves moves;
    Kernel::clear(moves);
    const RowState state = row_state(f);
    for (int64_t bc = firstColumn; bc < endColumn; ++bc) refine_block<Kernel>(f, state, br, bc, moves, moved);
    return moved || Kernel::any(moves);
}

// Rows br and br + 1 of blocks, the second `lag` blocks behind the first:
// block t of row br, then block t - lag of row br + 1. In scan order a block
// mostly reads the block just before it, so a row is a chain of blocks each
// waiting for the one before (the kernel's latency, more than its
// instructions, sets the pace); two rows side by side give the processor two
// chains to overlap. The lag (see row_pair_lag) lets each block read what the
// scan order gives it: every block of row br it reads is already computed
// when a block of row br + 1 runs, and none of row br + 1 that a block of
// row br reads is computed yet. A lag of the row's length is the scan order.
template <typename Kernel>
__attribute__((always_inline)) inline bool refine_row_pair(const Refinement &f, int64_t br, int64_t lag) {
    const int64_t blockColumns = f.W / 4;
    bool moved = false;
    typename Kernel::Moves moves;
    Kernel::clear(moves);
    const RowState state = row_state(f);
    int64_t t = 0;
    for (; t < lag; ++t) refine_block<Kernel>(f, state, br, t, moves, moved);
    for (; t < blockColumns; ++t) {
        refine_block<Kernel>(f, state, br, t, moves, moved);
        refine_block<Kernel>(f, state, br + 1, t - lag, moves, moved);
    }
    for (t = blockColumns - lag; t < blockColumns; ++t) refine_block<Kernel>(f, state, br + 1, t, moves, moved);
    return moved || Kernel::any(moves);
}

// A domain that does not overlap its own range block is not written while
// the block is computed, so its 16 values are independent and can be
// computed together; so can those of an overlapping domain whose pixels are
// all read before the block writes them (see MendPlan), and the others
// are computed together and mended where a pixel reads one written before
// it. The products fit 32 bits, with room for the vector paths' rounding and
// bias (below 2^22), when |base + 2 S| * contrast stays below 2^31 - 2^22
// for every possible sum S (0 .. 4 * 65280). Domains reaching outside the
// plane (clamped reads) and larger products go pixel by pixel, as do the
// domains of a plane too large for the plan's 32-bit pixel offsets.
BlockPlan plan_block(const Refinement &f, const TransformRecord &record, int64_t bc, int64_t br) {
    BlockPlan plan{};
    if (record.fromTemplate) return plan;  // kNotWritten
    const int64_t W = f.W, R = f.R;
    const int64_t base = 256 * int64_t(record.offset) - 524288;
    const int64_t domainX = record.domainX;
    const int64_t domainY = record.domainY;
    const bool inside = domainX >= 0 && domainX + 8 <= W && domainY >= 0 && domainY + 8 <= R;
    const int64_t reach = std::max(base < 0 ? -base : base, base + 8 * int64_t(kMaxValue));
    if (!inside || reach * record.contrast >= (int64_t(1) << 31) - (int64_t(1) << 22) ||
        domainY * W + domainX > INT32_MAX) {
        plan.way = kInOrder;
        return plan;
    }
    plan.domain = int32_t(domainY * W + domainX);
    plan.constant = block_constant(int32_t(base), record.contrast);
    plan.contrast = record.contrast;
    plan.symmetry = uint8_t(record.symmetry & 7);
    plan.way = kApart;
    const int64_t dx = domainX - 4 * bc, dy = domainY - 4 * br;
    if (dx < 4 && dx > -8 && dy < 4 && dy > -8) {
        plan.overlap = uint8_t(11 * (dy + 7) + dx + 7);
        if (f.mend[plan.overlap][plan.symmetry].count != 0) plan.way = kOverlapping;
    }
    return plan;
}

bool refine_row_portable(const Refinement &f, int64_t br, int64_t firstColumn, int64_t endColumn) {
    return refine_block_row<PortableKernel>(f, br, firstColumn, endColumn);
}
bool refine_pair_portable(const Refinement &f, int64_t br, int64_t lag) {
    return refine_row_pair<PortableKernel>(f, br, lag);
}

#if IFSDECODE_HAVE_X86_PATHS
bool refine_row_sse2(const Refinement &f, int64_t br, int64_t firstColumn, int64_t endColumn) {
    return refine_block_row<Sse2Kernel>(f, br, firstColumn, endColumn);
}
bool refine_pair_sse2(const Refinement &f, int64_t br, int64_t lag) { return refine_row_pair<Sse2Kernel>(f, br, lag); }
IFSDECODE_TARGET_AVX2 bool refine_row_avx2(const Refinement &f, int64_t br, int64_t firstColumn, int64_t endColumn) {
    return refine_block_row<Avx2Kernel>(f, br, firstColumn, endColumn);
}
IFSDECODE_TARGET_AVX2 bool refine_pair_avx2(const Refinement &f, int64_t br, int64_t lag) {
    return refine_row_pair<Avx2Kernel>(f, br, lag);
}
#endif

using RowFunction = bool (*)(const Refinement &, int64_t, int64_t, int64_t);
using PairFunction = bool (*)(const Refinement &, int64_t, int64_t);

struct PathFunctions {
    RowFunction row;
    PairFunction pair;
};

PathFunctions path_functions(CpuPath path) {
#if IFSDECODE_HAVE_X86_PATHS
    if (cpu_path_available(path)) {
        if (path == CpuPath::avx2) return PathFunctions{refine_row_avx2, refine_pair_avx2};
        if (path == CpuPath::sse2) return PathFunctions{refine_row_sse2, refine_pair_sse2};
    }
#else
    (void)path;
#endif
    return PathFunctions{refine_row_portable, refine_pair_portable};
}

// The least lag of row br + 1 behind row br for refine_row_pair, from the
// blocks each row reads of the other (their domains clamped to the plane, as
// for_each_task_read finds them): a block of row br + 1 at column j reading
// row br up to column x1 needs lag >= x1 - j; a block of row br at column j
// reading row br + 1 from column x0 needs lag >= j - x0. At least kLeastLag
// (the two chains then touch different cache lines), at most the row.
constexpr int64_t kLeastLag = 8;
// A pair of rows runs side by side only when at least a quarter of its
// blocks have domains overlapping their own block: their mending makes the
// chain of blocks long. With fewer such blocks the rows run one after the
// other (side by side they were no quicker, at times slower).
constexpr int64_t kPairShare = 4;

int64_t row_pair_lag(const Refinement &f, int64_t br) {
    const int64_t blockColumns = f.W / 4, blockRows = f.R / 4;
    int64_t lag = kLeastLag;
    int64_t overlapping = 0;
    for (int64_t row = br; row <= br + 1; ++row) {
        const int64_t other = row == br ? br + 1 : br;
        for (int64_t bc = 0; bc < blockColumns; ++bc) {
            const TransformRecord &record = f.records[row * blockColumns + bc];
            if (record.fromTemplate) continue;
            const int64_t dx = record.domainX - 4 * bc, dy = record.domainY - 4 * row;
            overlapping += dx > -8 && dx < 4 && dy > -8 && dy < 4;
            const int64_t y0 = clamp_index(int64_t(record.domainY), f.R) / 4;
            const int64_t y1 = std::min(clamp_index(int64_t(record.domainY) + 7, f.R) / 4, blockRows - 1);
            if (other < y0 || other > y1) continue;
            const int64_t x0 = clamp_index(int64_t(record.domainX), f.W) / 4;
            const int64_t x1 = std::min(clamp_index(int64_t(record.domainX) + 7, f.W) / 4, blockColumns - 1);
            lag = std::max(lag, row == br ? bc - x0 : x1 - bc);
        }
    }
    if (overlapping * kPairShare < 2 * blockColumns) return blockColumns;
    return std::min(lag, blockColumns);
}

// Refinement on several threads.
//
// A pass computes the blocks in row-major order, in place, so a block reads
// what the blocks before it wrote in this pass and what those after it have
// not written yet. The blocks are cut into tasks, runs of `segments` per row
// of blocks, numbered in scan order. A task that reads a block of an earlier
// task waits for that task; a later task that writes a block an earlier task
// reads waits for the reader. Every edge goes from a lower task to a higher
// one, and each block reads exactly the values the pass in order gives it.
// The tasks of one segment (column of tasks) form a lane, kept on one
// thread: its blocks' domains lie mostly in its own columns, so most of what
// a task reads was written by the same processor.
struct TaskLayout {
    int64_t blockColumns;
    int64_t blockRows;
    uint32_t segments;
    uint32_t count;
    HeapArray<uint32_t> segmentOf;    // per block column
    HeapArray<int64_t> segmentStart;  // segments + 1 block columns
    HeapArray<uint32_t> laneOf;       // per task: its segment
};

bool make_task_layout(int64_t blockColumns, int64_t blockRows, uint32_t segments, TaskLayout *layout) {
    layout->blockColumns = blockColumns;
    layout->blockRows = blockRows;
    layout->segments = segments;
    layout->count = uint32_t(uint64_t(blockRows) * segments);
    layout->segmentOf = heap_array<uint32_t>(uint64_t(blockColumns));
    layout->segmentStart = heap_array<int64_t>(uint64_t(segments) + 1);
    layout->laneOf = heap_array<uint32_t>(layout->count);
    if (!layout->segmentOf || !layout->segmentStart || !layout->laneOf) return false;
    for (uint32_t t = 0; t < layout->count; ++t) layout->laneOf[t] = t % segments;
    for (uint32_t k = 0; k <= segments; ++k) layout->segmentStart[k] = blockColumns * k / segments;
    for (uint32_t k = 0; k < segments; ++k)
        for (int64_t bc = layout->segmentStart[k]; bc < layout->segmentStart[k + 1]; ++bc) layout->segmentOf[bc] = k;
    return true;
}

// The task graph's arrays (see TaskGraph).
struct RefineGraph {
    HeapArray<uint32_t> waitsFor;
    HeapArray<uint64_t> firstSuccessor;
    HeapArray<uint32_t> successors;
    TaskGraph graph;
    uint32_t depth;  // tasks on the longest chain of edges
};

constexpr int kGraphBuilt = 1;
constexpr int kGraphNoMemory = 0;
constexpr int kGraphTooDense = 2;

// Calls note(owner) once for every other task owning a block that `task`
// reads. seenBy (one entry per task) remembers which task last noted each
// owner; it must not hold `task` when the call starts.
template <typename Note>
inline void for_each_task_read(const Refinement &f, const TaskLayout &layout, uint32_t task, uint32_t *seenBy,
                               Note note) {
    const int64_t br = task / layout.segments;
    const uint32_t segment = task % layout.segments;
    for (int64_t bc = layout.segmentStart[segment]; bc < layout.segmentStart[segment + 1]; ++bc) {
        const TransformRecord &record = f.records[br * layout.blockColumns + bc];
        if (record.fromTemplate) continue;
        // The pixels the block reads, clamped to the plane as its reads are.
        const int64_t x0 = clamp_index(int64_t(record.domainX), f.W);
        const int64_t x1 = clamp_index(int64_t(record.domainX) + 7, f.W);
        const int64_t y0 = clamp_index(int64_t(record.domainY), f.R);
        const int64_t y1 = clamp_index(int64_t(record.domainY) + 7, f.R);
        const int64_t lastColumn = std::min(x1 / 4, layout.blockColumns - 1);
        const int64_t lastRow = std::min(y1 / 4, layout.blockRows - 1);
        for (int64_t row = y0 / 4; row <= lastRow; ++row)
            for (int64_t column = x0 / 4; column <= lastColumn; ++column) {
                if (f.records[row * layout.blockColumns + column].fromTemplate) continue;  // never written
                const uint32_t owner = uint32_t(row * layout.segments + layout.segmentOf[column]);
                if (owner == task || seenBy[owner] == task) continue;
                seenBy[owner] = task;
                note(owner);
            }
    }
}

// The reads of every task, found on several threads in two rounds over
// bands of tasks: first how many each task has, then (once the counts have
// placed each task's run) the tasks themselves.
struct ReadLists {
    const Refinement *f;
    const TaskLayout *layout;
    uint32_t bandTasks;
    uint32_t *seenBy;  // per worker, one entry per task
    uint64_t *start;   // per task + 1: its run in reads (in the first round: its count)
    uint32_t *reads;   // null in the first round
};

int read_list_band(void *opaque, uint32_t worker, uint64_t band) {
    const ReadLists *r = static_cast<const ReadLists *>(opaque);
    const uint32_t count = r->layout->count;
    uint32_t *seenBy = r->seenBy + uint64_t(worker) * count;
    const uint32_t first = uint32_t(band * r->bandTasks);
    const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(first) + r->bandTasks, count));
    for (uint32_t task = first; task < end; ++task) {
        if (r->reads) {
            uint32_t *out = r->reads + r->start[task];
            for_each_task_read(*r->f, *r->layout, task, seenBy, [&](uint32_t owner) { *out++ = owner; });
        } else {
            uint64_t n = 0;
            for_each_task_read(*r->f, *r->layout, task, seenBy, [&](uint32_t) { ++n; });
            r->start[task + 1] = n;
        }
    }
    return 0;
}

// For every task, the other tasks owning a block it reads, each once.
int collect_reads(const Refinement &f, const TaskLayout &layout, uint32_t threads, uint64_t readLimit,
                  HeapArray<uint64_t> *readStart, HeapArray<uint32_t> *reads) {
    const uint32_t count = layout.count;
    const uint32_t workers = unit_worker_count(threads, count);
    const uint64_t bands = std::min<uint64_t>(count, 4 * uint64_t(workers));
    *readStart = heap_array<uint64_t>(uint64_t(count) + 1);
    HeapArray<uint32_t> seenBy = heap_array<uint32_t>(uint64_t(workers) * count);
    if (!*readStart || !seenBy) return kGraphNoMemory;
    auto forget = [&] {
        for (uint64_t i = 0; i < uint64_t(workers) * count; ++i) seenBy[i] = UINT32_MAX;
    };
    ReadLists lists{&f, &layout, uint32_t((count + bands - 1) / bands), seenBy.get(), readStart->get(), nullptr};
    uint64_t failedBand = 0;
    forget();
    run_units(bands, threads, read_list_band, &lists, &failedBand);
    (*readStart)[0] = 0;
    for (uint32_t task = 0; task < count; ++task) (*readStart)[task + 1] += (*readStart)[task];
    if ((*readStart)[count] > readLimit) return kGraphTooDense;
    *reads = heap_array<uint32_t>((*readStart)[count]);
    if (!*reads) return kGraphNoMemory;
    lists.reads = reads->get();
    forget();
    run_units(bands, threads, read_list_band, &lists, &failedBand);
    return kGraphBuilt;
}

int build_refine_graph(const Refinement &f, const TaskLayout &layout, uint32_t threads, uint64_t readLimit,
                       RefineGraph *g) {
    const uint32_t count = layout.count;
    HeapArray<uint64_t> readStart;
    HeapArray<uint32_t> reads;
    const int collected = collect_reads(f, layout, threads, readLimit, &readStart, &reads);
    if (collected != kGraphBuilt) return collected;
    const uint64_t edges = readStart[count];

    g->waitsFor = heap_array_zeroed<uint32_t>(count);
    g->firstSuccessor = heap_array_zeroed<uint64_t>(uint64_t(count) + 1);
    g->successors = heap_array<uint32_t>(edges);
    HeapArray<uint64_t> fill = heap_array<uint64_t>(count);
    HeapArray<uint32_t> depth = heap_array_zeroed<uint32_t>(count);
    if (!g->waitsFor || !g->firstSuccessor || !g->successors || !fill || !depth) return kGraphNoMemory;
    // A read of an earlier task's block is an edge from that task; a read of
    // a later task's block an edge to it.
    for (uint32_t task = 0; task < count; ++task)
        for (uint64_t e = readStart[task]; e < readStart[task + 1]; ++e) {
            const uint32_t other = reads[e];
            ++g->firstSuccessor[(other < task ? other : task) + 1];
            ++g->waitsFor[other < task ? task : other];
        }
    for (uint32_t task = 0; task < count; ++task) {
        g->firstSuccessor[task + 1] += g->firstSuccessor[task];
        fill[task] = g->firstSuccessor[task];
    }
    for (uint32_t task = 0; task < count; ++task)
        for (uint64_t e = readStart[task]; e < readStart[task + 1]; ++e) {
            const uint32_t other = reads[e];
            if (other < task)
                g->successors[fill[other]++] = task;
            else
                g->successors[fill[task]++] = other;
        }
    uint32_t longest = 0;
    for (uint32_t task = 0; task < count; ++task) {
        const uint32_t here = depth[task] + 1;
        longest = std::max(longest, here);
        for (uint64_t e = g->firstSuccessor[task]; e < g->firstSuccessor[task + 1]; ++e)
            depth[g->successors[e]] = std::max(depth[g->successors[e]], here);
    }
    g->depth = longest;
    g->graph = TaskGraph{count,           g->waitsFor.get(),  g->firstSuccessor.get(), g->successors.get(),
                         layout.segments, layout.laneOf.get()};
    return kGraphBuilt;
}

struct alignas(64) MovedFlag {
    bool moved;
};

struct ParallelPasses {
    const Refinement *f;
    RowFunction refineRow;
    const TaskLayout *layout;
    int passes;
    MovedFlag moved[kMaxDecodeThreads];
};

void refine_task(void *opaque, uint32_t worker, uint32_t task) {
    ParallelPasses *p = static_cast<ParallelPasses *>(opaque);
    const TaskLayout &layout = *p->layout;
    const uint32_t segment = task % layout.segments;
    if (p->refineRow(*p->f, task / layout.segments, layout.segmentStart[segment], layout.segmentStart[segment + 1]))
        p->moved[worker].moved = true;
}

bool refine_pass_end(void *opaque) {
    ParallelPasses *p = static_cast<ParallelPasses *>(opaque);
    bool moved = false;
    for (MovedFlag &flag : p->moved) {
        moved |= flag.moved;
        flag.moved = false;
    }
    return moved && ++p->passes < kPassLimit;
}

// Unless the schedule says otherwise, two segments per thread (a pass then
// runs as a wave from the top left, one row of tasks two segments behind the
// row above it, which keeps every thread busy), each at least this many
// blocks long.
constexpr int64_t kTaskBlocks = 16;
// Average reads of other tasks per task beyond which the graph is not built:
// domains scattered that widely leave the tasks little to run side by side.
constexpr uint64_t kReadsPerTask = 24;
// The graph runs only when its tasks are at least one and a half times as
// many as those on its longest chain.
constexpr uint64_t kLeastParallelismHalves = 3;

// Passes in a pipeline (see pass_pipeline.h), whole rows of blocks as the
// rows: row r of a pass may start once the pass before has finished every
// row up to after[r], the last row that r reads or that reads r. Returns
// kStageDone when they ran, kStageNoMemory, or -1 when the rows reach too
// far for passes to overlap (nothing has run).
struct PipelineRows {
    const Refinement *f;
    RowFunction refineRow;
    int64_t blockColumns;
};

bool refine_pipeline_row(void *opaque, uint32_t, uint64_t row) {
    const PipelineRows *p = static_cast<const PipelineRows *>(opaque);
    return p->refineRow(*p->f, int64_t(row), 0, p->blockColumns);
}

// Rows of blocks per band at least when the plans are made on threads (a
// 4096 wide row of blocks takes a few microseconds).
constexpr uint64_t kLeastPlanBand = 16;

int refine_in_pipeline(const Refinement &f, RowFunction refineRow, uint32_t threads) {
    const int64_t blockColumns = f.W / 4, blockRows = f.R / 4;
    // A block reads the plane rows domainY .. + 7, a row of blocks covers four.
    const DomainRows domainRows{f.records, blockColumns, blockRows, 1, 7, f.R, 4};
    PipelineRows rows{&f, refineRow, blockColumns};
    const int ran = run_domain_pipeline(domainRows, threads, kPassLimit, refine_pipeline_row, &rows);
    if (ran == 0) return kStageNoMemory;
    return ran < 0 ? -1 : kStageDone;
}

// The passes on the task graph. Returns kStageDone when they ran,
// kStageNoMemory, or -1 when the graph offers too little to run side by side
// (nothing has run).
int refine_on_threads(const Refinement &f, RowFunction refineRow, const RefineSchedule &schedule) {
    const int64_t blockColumns = f.W / 4, blockRows = f.R / 4;
    const uint32_t workers = schedule.threads < kMaxDecodeThreads ? schedule.threads : kMaxDecodeThreads;
    uint32_t segments = schedule.segmentsPerRow;
    if (segments == 0)
        segments = uint32_t(std::max<int64_t>(1, std::min<int64_t>(blockColumns / kTaskBlocks, 2 * workers)));
    if (segments > blockColumns) segments = uint32_t(blockColumns);
    if (uint64_t(blockRows) * segments >= UINT32_MAX) return -1;
    TaskLayout layout;
    if (!make_task_layout(blockColumns, blockRows, segments, &layout)) return kStageNoMemory;
    const bool always = schedule.evenWhenSerial != 0;
    const uint64_t readLimit = always ? UINT64_MAX : kReadsPerTask * uint64_t(layout.count);
    RefineGraph graph;
    const int built = build_refine_graph(f, layout, schedule.threads, readLimit, &graph);
    if (built == kGraphNoMemory) return kStageNoMemory;
    if (built == kGraphTooDense) return -1;
    if (!always && uint64_t(graph.depth) * kLeastParallelismHalves > 2 * uint64_t(layout.count)) return -1;
    ParallelPasses passes{&f, refineRow, &layout, 0, {}};
    if (!run_task_passes(&graph.graph, schedule.threads, refine_task, refine_pass_end, &passes)) return kStageNoMemory;
    return kStageDone;
}

// The plane into the work values and back, by bands of pixels on the
// schedule's threads (each pixel on its own, so any split gives the same).
struct WorkConversion {
    uint8_t *plane;
    uint16_t *work;
    bool toWork;
};

constexpr uint64_t kConversionBand = 1 << 18;

// The blocks' plans, by bands of rows of blocks (each block's plan depends
// on its record and place alone).
struct PlanBands {
    const Refinement *f;
    BlockPlan *plans;
    int32_t *pairLag;  // per pair of rows of blocks, or null
};

void plan_band(void *opaque, uint64_t begin, uint64_t end) {
    const PlanBands *bands = static_cast<const PlanBands *>(opaque);
    const Refinement &f = *bands->f;
    const int64_t blockColumns = f.W / 4;
    for (int64_t br = int64_t(begin); br < int64_t(end); ++br) {
        for (int64_t bc = 0; bc < blockColumns; ++bc)
            bands->plans[br * blockColumns + bc] = plan_block(f, f.records[br * blockColumns + bc], bc, br);
        if (bands->pairLag && br % 2 == 0 && br + 1 < f.R / 4) bands->pairLag[br / 2] = int32_t(row_pair_lag(f, br));
    }
}

void convert_band(void *opaque, uint64_t begin, uint64_t end) {
    const WorkConversion *c = static_cast<const WorkConversion *>(opaque);
    if (c->toWork)
        for (uint64_t i = begin; i < end; ++i) c->work[i] = uint16_t(c->plane[i] << 8);
    else
        for (uint64_t i = begin; i < end; ++i) c->plane[i] = uint8_t((c->work[i] + 128) >> 8);
}

}  // namespace

int refine_full_resolution_scheduled(const TransformRecord *records, int32_t W, int32_t R, uint8_t *plane, CpuPath path,
                                     const RefineSchedule *schedule, AsideRelease *aside, EngineScratch *scratch) {
    // Without a pass the conversion to 8 fractional bits and back is exact.
    if (R < 4 || W < 4) return kStageDone;
    const size_t pixelCount = size_t(W) * size_t(R);
    HeapArray<uint16_t> work;
    uint16_t *workValues = nullptr;
    if (scratch && schedule->threads <= 1) {
        workValues = reinterpret_cast<uint16_t *>(engine_scratch_take(scratch, refine_scratch_bytes(W, R)));
    } else {
        work = heap_array<uint16_t>(pixelCount);
        workValues = work.get();
    }
    if (!workValues) return kStageNoMemory;
    WorkConversion conversion{plane, workValues, true};
    run_bands(pixelCount, schedule->threads, 64, kConversionBand, convert_band, &conversion);

    Refinement f;
    f.records = records;
    f.W = W;
    f.R = R;
    f.blockCount = int64_t(W / 4) * int64_t(R / 4);
    f.work = workValues;
    f.prefetch = 2 * uint64_t(pixelCount) > kPrefetchWorkBytes;
    f.cellIndex = make_cell_index();
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 16; ++k) {
            const int cell = f.cellIndex.cell[s][k];
            f.cellOffset[s][k] = int64_t(2 * (cell / 4)) * W + 2 * (cell % 4);
        }

    fill_overlap_table(&f);
    const int64_t blockColumns = W / 4;
    const int64_t blockRows = R / 4;
    HeapArray<BlockPlan> plans = heap_array<BlockPlan>(uint64_t(blockColumns) * uint64_t(blockRows));
    if (!plans) return kStageNoMemory;
    // The passes in order on this thread take the rows in pairs.
    const bool inOrder = schedule->threads <= 1;
    HeapArray<int32_t> pairLag;
    if (inOrder) {
        pairLag = heap_array<int32_t>(uint64_t(blockRows / 2) + 1);
        if (!pairLag) return kStageNoMemory;
    }
    PlanBands planBands{&f, plans.get(), pairLag.get()};
    run_bands(uint64_t(blockRows), schedule->threads, 1, kLeastPlanBand, plan_band, &planBands);
    f.plans = plans.get();

    const PathFunctions functions = path_functions(path);
    const RowFunction refine_row = functions.row;
    // What the stages before kept goes while the passes compute.
    if (aside && schedule->threads > 1) release_aside_start(aside);
    int ran = -1;
    // A schedule that names its tasks asks for the task graph.
    if (schedule->threads > 1 && schedule->segmentsPerRow == 0 && !schedule->evenWhenSerial)
        ran = refine_in_pipeline(f, refine_row, schedule->threads);
    if (ran == -1 && schedule->threads > 1) ran = refine_on_threads(f, refine_row, *schedule);
    if (ran == kStageNoMemory) return kStageNoMemory;
    if (ran != kStageDone) {
        for (int pass = 0; pass < kPassLimit; ++pass) {
            bool moved = false;
            int64_t br = 0;
            if (inOrder)
                for (; br + 1 < blockRows; br += 2) {
                    if (pairLag[br / 2] < blockColumns) {
                        moved |= functions.pair(f, br, pairLag[br / 2]);
                    } else {
                        moved |= refine_row(f, br, 0, blockColumns);
                        moved |= refine_row(f, br + 1, 0, blockColumns);
                    }
                }
            for (; br < blockRows; ++br) moved |= refine_row(f, br, 0, blockColumns);
            if (!moved) break;
        }
    }
    conversion.toWork = false;
    run_bands(pixelCount, schedule->threads, 64, kConversionBand, convert_band, &conversion);
    if (aside && schedule->threads > 1) {
        release_aside_keep(aside, &work);
        release_aside_keep(aside, &plans);
    }
    return kStageDone;
}

uint64_t refine_scratch_bytes(int32_t W, int32_t R) {
    if (R < 4 || W < 4) return 0;
    uint64_t total = 0;
    return scratch_add(&total, uint64_t(W) * uint64_t(R), sizeof(uint16_t)) ? total : 0;
}

int refine_full_resolution_path(const TransformRecord *records, int32_t W, int32_t R, uint8_t *plane, CpuPath path,
                                uint32_t threads, AsideRelease *aside, EngineScratch *scratch) {
    const RefineSchedule schedule{threads, 0, 0};
    return refine_full_resolution_scheduled(records, W, R, plane, path, &schedule, aside, scratch);
}

int refine_full_resolution(const TransformRecord *records, int32_t W, int32_t R, uint8_t *plane, uint32_t threads,
                           AsideRelease *aside, EngineScratch *scratch) {
    return refine_full_resolution_path(records, W, R, plane, cpu_best_path(), threads, aside, scratch);
}
