// Byte-oriented range decoder of the region profile's arithmetic entropy
// coder, and its transmitted frequency models.
//
// A frequency model of n symbols is n + 1 cumulative values c[0] >= ... >= c[n]
// on a 14-bit scale, c[0] = 16384 and c[n] = 0; symbol k owns [c[k+1], c[k]).
// The decoder's error flag is sticky: once set, every symbol reads as 0 and
// every model fails. Nothing here allocates.
#ifndef IFSDECODE_RANGE_DECODER_H
#define IFSDECODE_RANGE_DECODER_H

#include <cstdint>

struct RangeDecoder {
    const uint8_t *data;  // first byte of the region stream
    uint64_t length;      // stream bytes
    uint64_t position;    // next byte to read
    uint64_t code;        // value register
    uint64_t range;       // current interval width
    uint32_t error;       // sticky failure flag
};

constexpr uint32_t kModelScale = 16384;
// Largest frequency and largest frequency step of a delta-coded model.
constexpr int64_t kMaxModelValue = int64_t(1) << 36;

extern const uint32_t kUniform16Model[17];
extern const uint32_t kUniform4Model[5];
extern const uint32_t kUniform2Model[3];

// Loads the first three bytes into the code register. The caller guarantees
// length >= 3 (shorter streams are damaged and never decoded).
void range_decoder_init(RangeDecoder *decoder, const uint8_t *data, uint64_t length);

// Returns the symbol 0..n-1 whose interval holds the code (0 after an error).
// A code outside the chosen interval sets the error flag; running out of
// bytes while renormalising sets it too, but the symbol is still returned.
uint32_t decode_symbol(RangeDecoder *decoder, const uint32_t *model, uint32_t n);

// Reads the transmitted frequencies of an n-symbol model (n < 32: squares of
// 16-way values; n >= 32: delta-coded) and turns them into the n + 1
// cumulative values of `model`. `frequencies` is scratch for n values.
// Returns false on a stream error, n < 1, an out-of-range delta or value, or
// an all-zero model.
bool decode_model(RangeDecoder *decoder, uint32_t n, uint32_t *model, uint64_t *frequencies);

// Cumulative value c[k] = 16384 x remaining / total, exact for every total a
// delta-coded model can reach (remaining <= total < 2^64).
uint32_t model_cumulative(uint64_t remaining, uint64_t total);

#endif
