// Exact range encoder for region stream fixtures: the mirror image of the
// library's range decoder, so that every stream written here decodes back
// to the same symbols.
//
// The encoder keeps the interval's low end as a big number of exactly as many
// bytes as the decoder will have read (three, plus one per renormalisation),
// with carries propagated into bytes already produced; finish() returns that
// number, which lies inside the final interval.
//
// Model helpers write a transmitted frequency model (both forms) and return
// the cumulative values the decoder will derive from it, so later symbols can
// be coded with the model exactly as the decoder sees it.
#ifndef IFSDECODE_TEST_RANGE_ENCODER_H
#define IFSDECODE_TEST_RANGE_ENCODER_H

#include <cstdint>
#include <vector>

#include "support/test_files.h"

using CumulativeModel = std::vector<uint32_t>;  // n + 1 values, 16384 down to 0

struct RangeEncoder {
    Bytes digits = Bytes(3, 0);    // low end of the interval, most significant byte first
    uint64_t range = 1u << 24;
};

// Codes symbol k of an n-symbol model; throws when k has an empty interval.
void encode_symbol(RangeEncoder &encoder, const uint32_t *model, uint32_t n, uint32_t k);
void encode_symbol(RangeEncoder &encoder, const CumulativeModel &model, uint32_t k);
Bytes finish(const RangeEncoder &encoder);

CumulativeModel uniform_model(uint32_t n);  // 16 / 4 / 2 as the decoder's fixed models

// The decoder's cumulative values for a frequency list.
CumulativeModel cumulative_from_frequencies(const std::vector<uint64_t> &frequencies);

// n < 32 form: one 16-way value per symbol, frequency value squared.
CumulativeModel encode_small_model(RangeEncoder &encoder, const std::vector<uint32_t> &values);

// n >= 32 form: the four step counts, then one step symbol per model symbol.
// Returns the frequencies the decoder derives (steps taken as given).
std::vector<uint64_t> delta_frequencies(const std::vector<uint32_t> &steps);
CumulativeModel encode_delta_model(RangeEncoder &encoder, const uint32_t counts[4],
                                   const std::vector<uint32_t> &steps);

// Writes a model of n symbols in the form the decoder expects for n, giving
// every symbol with a non-zero count an interval of its own; symbols with
// count 0 get none where the form allows it.
CumulativeModel encode_model_for_counts(RangeEncoder &encoder, const std::vector<uint32_t> &counts);

#endif
