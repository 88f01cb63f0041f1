/*
 * Produces range-coded streams: digits holds the low end of the current interval in base 256, most
 * significant digit first, and range holds its width. Models are descending cumulative tables from
 * 16384 to 0, where symbol k owns the span between entries k + 1 and k. The functions that write a
 * model return the table rebuilt from what they wrote, so the symbols that follow must use that
 * table.
 */
#include "support/range_encoder.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr uint64_t kScale = 16384;

// Adds at the last digit and carries towards the front: {0x01, 0xFF} plus 2 becomes {0x02, 0x01}.
// A carry past the first digit throws.
void add_to_low(Bytes &digits, uint64_t value) {
    size_t i = digits.size();
    uint64_t carry = value;
    while (carry != 0) {
        if (i == 0) throw std::runtime_error("range encoder: low end overflow");
        --i;
        uint64_t sum = digits[i] + (carry & 0xFF);
        digits[i] = static_cast<uint8_t>(sum);
        carry = (carry >> 8) + (sum >> 8);
    }
}

int64_t sign_of(int64_t v) { return (v > 0) - (v < 0); }

// One delta step as the decoder applies it.
void apply_step(int64_t &value, int64_t &delta, uint32_t s) {
    static const int64_t restart[4] = {0, 1, 4, 12};
    if (value == 0) {
        delta = restart[s];
        value = delta;
        return;
    }
    // Halving rounds away from zero, so a nonzero delta never dies out: 3 becomes -2 by step 1 and
    // 2 by step 2. Step 0 keeps the delta.
    if (s == 1) delta = (-delta - sign_of(delta)) / 2;
    if (s == 2) delta = (delta + sign_of(delta)) / 2;
    if (s == 3) delta *= 2;
    value += delta;
    if (value < 0) value = 0;
}

}  // namespace

void encode_symbol(RangeEncoder &encoder, const uint32_t *model, uint32_t n, uint32_t k) {
    if (k >= n) throw std::runtime_error("range encoder: symbol outside the model");
    const uint64_t low = (uint64_t(model[k + 1]) * encoder.range) >> 14;
    const uint64_t high = (uint64_t(model[k]) * encoder.range) >> 14;
    if (high <= low) throw std::runtime_error("range encoder: symbol has an empty interval");
    add_to_low(encoder.digits, low);
    encoder.range = high - low;
    // Each appended zero digit scales the low end by 256 along with the range. A range of at least
    // 0x8000 gives even a model interval of width 1 two units or more.
    while (encoder.range < 0x8000) {
        encoder.range <<= 8;
        encoder.digits.push_back(0);
    }
}

void encode_symbol(RangeEncoder &encoder, const CumulativeModel &model, uint32_t k) {
    encode_symbol(encoder, model.data(), uint32_t(model.size() - 1), k);
}

Bytes finish(const RangeEncoder &encoder) { return encoder.digits; }

// n must not be 0; 16 symbols get 1024 each.
CumulativeModel uniform_model(uint32_t n) {
    CumulativeModel model(n + 1);
    for (uint32_t k = 0; k <= n; ++k) model[k] = uint32_t(kScale * (n - k) / n);
    return model;
}

CumulativeModel cumulative_from_frequencies(const std::vector<uint64_t> &frequencies) {
    uint64_t total = 0;
    for (uint64_t f : frequencies) total += f;
    if (total == 0) throw std::runtime_error("range encoder: empty model");
    CumulativeModel model(frequencies.size() + 1, 0);
    uint64_t remaining = total;
    // Entry k is the share of symbols k and later: {1, 0, 3} gives 16384, 12288, 12288, 0, so
    // symbol 1 has no interval.
    for (size_t k = 0; k < frequencies.size(); ++k) {
        model[k] = uint32_t((static_cast<unsigned __int128>(remaining) * kScale) / total);
        remaining -= frequencies[k];
    }
    return model;
}

// Each value is sent as one of 16 equal symbols, so a value above 15 throws, and so do all zeros.
CumulativeModel encode_small_model(RangeEncoder &encoder, const std::vector<uint32_t> &values) {
    const CumulativeModel uniform = uniform_model(16);
    std::vector<uint64_t> frequencies;
    for (uint32_t v : values) {
        encode_symbol(encoder, uniform, v);
        frequencies.push_back(uint64_t(v) * v);
    }
    return cumulative_from_frequencies(frequencies);
}

std::vector<uint64_t> delta_frequencies(const std::vector<uint32_t> &steps) {
    std::vector<uint64_t> frequencies;
    int64_t value = 0, delta = 1;
    for (uint32_t s : steps) {
        apply_step(value, delta, s);
        frequencies.push_back(uint64_t(value));
    }
    return frequencies;
}

CumulativeModel encode_delta_model(RangeEncoder &encoder, const uint32_t counts[4],
                                   const std::vector<uint32_t> &steps) {
    const CumulativeModel uniform = uniform_model(16);
    uint32_t t = 0;
    for (int i = 0; i < 4; ++i) {
        encode_symbol(encoder, uniform, counts[i]);
        t += counts[i];
    }
    // Four counts of 1 give 16384, 12288, 8192, 4096, 0. The sum must not be 0, and a step whose
    // count is 0 throws when encoded.
    const CumulativeModel stepModel = {16384, 16384 * (t - counts[0]) / t, 16384 * (t - counts[0] - counts[1]) / t,
                                       16384 * counts[3] / t, 0};
    for (uint32_t s : steps) encode_symbol(encoder, stepModel, s);
    return cumulative_from_frequencies(delta_frequencies(steps));
}

CumulativeModel encode_model_for_counts(RangeEncoder &encoder, const std::vector<uint32_t> &counts) {
    const size_t n = counts.size();
    bool anyUsed = false;
    for (uint32_t c : counts) anyUsed = anyUsed || c != 0;
    if (n < 32) {
        uint32_t largest = 1;
        for (uint32_t c : counts) largest = c > largest ? c : largest;
        std::vector<uint32_t> values(n, 0);
        for (size_t i = 0; i < n; ++i) {
            if (counts[i] == 0) continue;
            // The root offsets the squaring in encode_small_model: a quarter of the largest count
            // gives 7.5, stored as 8, so it weighs 64 against 225.
            double v = std::sqrt(double(counts[i]) / largest) * 15.0;
            values[i] = uint32_t(v < 1 ? 1 : (v > 15 ? 15 : std::lround(v)));
        }
        if (!anyUsed) values[0] = 1;
        return encode_small_model(encoder, values);
    }
    // Delta form: step greedily towards a small target per symbol (4 for a
    // used one, 0 otherwise), never letting a used symbol fall to 0. Values
    // stay small, so the total stays below 16384 x the smallest used value
    // and every used symbol keeps an interval.
    std::vector<uint32_t> steps;
    // Must match the starting state in delta_frequencies, which replays these steps.
    int64_t value = 0, delta = 1;
    for (size_t i = 0; i < n; ++i) {
        const bool used = counts[i] != 0 || (!anyUsed && i == 0);
        const int64_t target = used ? 4 : 0;
        uint32_t bestStep = 0;
        int64_t bestDistance = -1;
        for (uint32_t s = 0; s < 4; ++s) {
            int64_t v = value, d = delta;
            apply_step(v, d, s);
            if (used && v == 0) continue;
            // From value 4 and delta 4, steps 1 and 2 both score 10, and the lower step wins the
            // tie.
            int64_t distance = std::llabs(v - target) * 4 + std::llabs(d);
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                bestStep = s;
            }
        }
        apply_step(value, delta, bestStep);
        steps.push_back(bestStep);
    }
    const uint32_t stepCounts[4] = {1, 1, 1, 1};
    CumulativeModel model = encode_delta_model(encoder, stepCounts, steps);
    for (size_t i = 0; i < n; ++i)
        if (counts[i] != 0 && model[i] == model[i + 1])
            throw std::runtime_error("range encoder: a used symbol lost its interval");
    return model;
}
