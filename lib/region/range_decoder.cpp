// Range decoder and transmitted frequency models (see range_decoder.h).
#include "region/range_decoder.h"

// Decodes an arithmetic-coded byte stream into symbols, and reads from that same stream frequency
// models for decoding further symbols. A model of n symbols is n + 1 cumulative counts falling
// from 16384 to 0, and symbol k owns the span from entry k + 1 up to entry k. The calls share one
// RangeDecoder, which must be initialised first and read in stream order, since each symbol
// narrows code and range for the next. The error flag sticks, so a run of symbols can be read
// before testing it.
const uint32_t kUniform16Model[17] = {16384, 15360, 14336, 13312, 12288, 11264, 10240, 9216, 8192,
                                      7168,  6144,  5120,  4096,  3072,  2048,  1024,  0};
const uint32_t kUniform4Model[5] = {16384, 12288, 8192, 4096, 0};
const uint32_t kUniform2Model[3] = {16384, 8192, 0};

namespace {

// With range at least 2^15 between symbols, one count of 16384 spans at least two code values, so
// a symbol with a nonzero count keeps a nonempty span.
constexpr uint64_t kRenormaliseBelow = 0x8000;

// (c x range) >> 14; c <= 16384 and range <= 2^24, so the product fits.
inline uint64_t scaled_bound(uint32_t c, uint64_t range) { return (uint64_t(c) * range) >> 14; }

int64_t sign_of(int64_t value) { return (value > 0) - (value < 0); }

}  // namespace

// Needs at least three bytes of data. The 24-bit code starts below the range of 2^24, and
// decode_symbol preserves code < range.
void range_decoder_init(RangeDecoder *decoder, const uint8_t *data, uint64_t length) {
    decoder->data = data;
    decoder->length = length;
    decoder->code = (uint64_t(data[0]) << 16) | (uint64_t(data[1]) << 8) | data[2];
    decoder->position = 3;
    decoder->range = uint64_t(1) << 24;
    decoder->error = 0;
}

uint32_t decode_symbol(RangeDecoder *decoder, const uint32_t *model, uint32_t n) {
    if (decoder->error || n == 0) {
        decoder->error = 1;
        return 0;
    }
    const uint64_t code = decoder->code;
    const uint64_t range = decoder->range;
    // Smallest k with bound(c[k+1]) <= code. The bounds fall with k and
    // bound(c[n]) = 0, so a binary search over 0..n-1 finds it.
    uint32_t lo = 0, hi = n - 1;
    // With kUniform4Model, range 2^24 and code 0x900000, the bounds are 0xC00000, 0x800000,
    // 0x400000 and 0, giving symbol 1, newCode 0x100000 and newRange 0x400000.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (scaled_bound(model[mid + 1], range) <= code)
            hi = mid;
        else
            lo = mid + 1;
    }
    const uint64_t low = scaled_bound(model[lo + 1], range);
    const uint64_t high = scaled_bound(model[lo], range);
    if (code < low || code >= high) {
        decoder->error = 1;
        return 0;
    }
    uint64_t newCode = code - low;
    uint64_t newRange = high - low;
    while (newRange < kRenormaliseBelow) {
        newRange <<= 8;
        uint32_t byte = 0;
        // Past the end, zeros are shifted in and the symbol is still returned, so callers must
        // check error as well.
        if (decoder->position < decoder->length)
            byte = decoder->data[decoder->position];
        else
            decoder->error = 1;
        ++decoder->position;
        newCode = (newCode << 8) | byte;
    }
    decoder->code = newCode;
    decoder->range = newRange;
    return lo;
}

uint32_t model_cumulative(uint64_t remaining, uint64_t total) {
    // 16384 x remaining can pass 2^64 for wide delta-coded models, so the
    // product is formed in 128 bits; the quotient is at most 16384.
    unsigned __int128 product = static_cast<unsigned __int128>(remaining) * kModelScale;
    return static_cast<uint32_t>(product / total);
}

bool decode_model(RangeDecoder *decoder, uint32_t n, uint32_t *model, uint64_t *frequencies) {
    if (decoder->error || n < 1) return false;
    if (n < 32) {
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t v = decode_symbol(decoder, kUniform16Model, 16);
            frequencies[i] = v * v;
        }
    } else {
        uint32_t a[4];
        for (uint32_t &count : a) count = decode_symbol(decoder, kUniform16Model, 16);
        const uint32_t t = a[0] + a[1] + a[2] + a[3];
        if (decoder->error || t == 0) return false;
        // Counts 1, 1, 1, 1 give 16384, 12288, 8192, 4096, 0.
        const uint32_t steps[5] = {kModelScale, kModelScale * (t - a[0]) / t, kModelScale * (t - a[0] - a[1]) / t,
                                   kModelScale * a[3] / t, 0};
        static constexpr int64_t kRestart[4] = {0, 1, 4, 12};
        int64_t value = 0;
        int64_t delta = 1;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t s = decode_symbol(decoder, steps, 4);
            if (value == 0) {
                delta = kRestart[s];
                value = delta;
            } else {
                // Symbol 0 keeps the delta; 1 halves and reverses it, 2 halves it, both rounding
                // away from zero (3 gives -2 or 2), so it never sticks at 0.
                switch (s) {
                case 1: delta = (-delta - sign_of(delta)) / 2; break;
                case 2: delta = (delta + sign_of(delta)) / 2; break;
                case 3: delta *= 2; break;
                default: break;
                }
                if (delta > kMaxModelValue || delta < -kMaxModelValue) return false;
                value += delta;
                if (value > kMaxModelValue) return false;
                if (value < 0) value = 0;
            }
            frequencies[i] = static_cast<uint64_t>(value);
        }
    }
    if (decoder->error) return false;
    // Each frequency is at most 2^36 and n stays far below 2^27, so the sum fits.
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) total += frequencies[i];
    // An all-zero model would make model_cumulative divide by zero.
    if (total == 0) return false;
    uint64_t remaining = total;
    // Frequencies 1, 4, 4 give 16384, 14563, 7281, then the closing 0; model therefore needs n + 1
    // entries.
    for (uint32_t k = 0; k < n; ++k) {
        model[k] = model_cumulative(remaining, total);
        remaining -= frequencies[k];
    }
    model[n] = 0;
    return true;
}
