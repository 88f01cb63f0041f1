// Range decoder and transmitted models, against the exact test encoder.
#include <gtest/gtest.h>

#include <random>

#include "region/range_decoder.h"
#include "support/range_encoder.h"

namespace {

// Keeps the input next to the decoder that reads it, because later calls receive just the decoder
// and the bytes must outlive them.
struct Decoded {
    RangeDecoder decoder;
    Bytes bytes;
};

// The bytes are stored first so that the decoder is set up on the copy held in d, not on the
// caller's argument, which is often a temporary. Calling it again on the same d starts a fresh
// stream.
void start(Decoded &d, const Bytes &bytes) {
    d.bytes = bytes;
    range_decoder_init(&d.decoder, d.bytes.data(), d.bytes.size());
}

// A model for n symbols has n + 1 entries, the last being the closing 0, and the decoder also
// needs n 64-bit work values. When ok comes back false the returned model must not be used.
CumulativeModel read_model(RangeDecoder *decoder, uint32_t n, bool *ok) {
    CumulativeModel model(n + 1);
    std::vector<uint64_t> scratch(n);
    *ok = decode_model(decoder, n, model.data(), scratch.data());
    return model;
}

TEST(RangeDecoder, UniformFourAtFullRangePicksByCodeValue) {
    Decoded d;
    start(d, Bytes{0, 0, 0});
    EXPECT_EQ(d.decoder.code, 0u);
    EXPECT_EQ(d.decoder.position, 3u);
    // Cumulative values fall from 16384 to 0, and symbol k owns the part from entry k + 1 up to
    // entry k. The lowest code therefore picks the last symbol, and the highest code, below, picks
    // symbol 0.
    EXPECT_EQ(decode_symbol(&d.decoder, kUniform4Model, 4), 3u);
    EXPECT_EQ(d.decoder.error, 0u);

    start(d, Bytes{0xFF, 0xFF, 0xFF});
    EXPECT_EQ(d.decoder.code, (1u << 24) - 1);
    EXPECT_EQ(decode_symbol(&d.decoder, kUniform4Model, 4), 0u);
    // One choice out of four cuts the range from 2^24 to 2^22.
    EXPECT_EQ(d.decoder.range, 1u << 22);
    EXPECT_EQ(d.decoder.error, 0u);
}

TEST(RangeDecoder, ThreeByteStreamFailsAtFirstRenormalisation) {
    Decoded d;
    start(d, Bytes{0x12, 0x34, 0x56});
    decode_symbol(&d.decoder, kUniform16Model, 16);  // range 2^20
    decode_symbol(&d.decoder, kUniform16Model, 16);  // range 2^16
    EXPECT_EQ(d.decoder.error, 0u);
    decode_symbol(&d.decoder, kUniform16Model, 16);  // range 2^12: needs a fourth byte
    EXPECT_EQ(d.decoder.error, 1u);
    // The error stays set: later symbols come back as 0 and reading a model fails, so a caller may
    // decode several symbols and test the flag afterwards.
    EXPECT_EQ(decode_symbol(&d.decoder, kUniform16Model, 16), 0u);
    bool ok = true;
    read_model(&d.decoder, 4, &ok);
    EXPECT_FALSE(ok);
}

TEST(RangeDecoder, CodeAboveTheTopIntervalIsAnError) {
    // A model whose symbol 0 ends below 16384 leaves codes above it uncovered.
    Decoded d;
    start(d, Bytes{0xFF, 0xFF, 0xFF, 0, 0});
    // Symbol 0 owns 4096..8191 and symbol 1 owns 0..4095. The all-ones code falls at the top of
    // the 16384 scale, where neither applies.
    const uint32_t narrow[3] = {8192, 4096, 0};
    // The result 0 is also a valid symbol, so the error flag is what tells the two cases apart.
    EXPECT_EQ(decode_symbol(&d.decoder, narrow, 2), 0u);
    EXPECT_EQ(d.decoder.error, 1u);
}

TEST(RangeDecoder, EncoderRoundTripOverMixedModels) {
    // The fixed seed repeats the same trials on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int trial = 0; trial < 20; ++trial) {
        RangeEncoder encoder;
        struct Step { int kind; uint32_t n; uint32_t symbol; CumulativeModel model; };
        std::vector<Step> steps;
        for (int i = 0; i < 200; ++i) {
            Step step;
            step.kind = int(random() % 3);
            if (step.kind == 0) {
                step.n = (random() % 2) ? 16 : 4;
                step.model = uniform_model(step.n);
                step.symbol = random() % step.n;
                encode_symbol(encoder, step.model, step.symbol);
            } else {
                // A transmitted model (small or delta form), then a symbol it gives room to.
                step.n = step.kind == 1 ? 1 + random() % 31 : 32 + random() % 300;
                std::vector<uint32_t> counts(step.n, 0);
                step.symbol = random() % step.n;
                counts[step.symbol] = 1 + random() % 50;
                for (uint32_t k = 0; k < step.n; ++k)
                    if (random() % 3 == 0) counts[k] = random() % 20;
                // The loop above may have overwritten this count with 0. The symbol about to be
                // encoded needs a nonzero one, or it would own no interval.
                counts[step.symbol] = counts[step.symbol] ? counts[step.symbol] : 1;
                // The encoder returns the model as the decoder should rebuild it, rounding
                // included. The symbol has to be encoded with this one, and the decoding loop
                // compares against it.
                step.model = encode_model_for_counts(encoder, counts);
                encode_symbol(encoder, step.model, step.symbol);
            }
            steps.push_back(step);
        }
        Decoded d;
        start(d, finish(encoder));
        // Models and symbols share one stream, so the steps must be decoded in the order they were
        // encoded, each model before the symbol that uses it.
        for (const Step &step : steps) {
            if (step.kind == 0) {
                ASSERT_EQ(decode_symbol(&d.decoder, step.model.data(), step.n), step.symbol);
            } else {
                bool ok = false;
                CumulativeModel model = read_model(&d.decoder, step.n, &ok);
                ASSERT_TRUE(ok);
                ASSERT_EQ(model, step.model);
                ASSERT_EQ(decode_symbol(&d.decoder, model.data(), step.n), step.symbol);
            }
        }
        EXPECT_EQ(d.decoder.error, 0u);
        // Decoding must use up the stream exactly; a decoder that renormalised too early or too
        // late would end at another position.
        EXPECT_EQ(d.decoder.position, d.bytes.size());
    }
}

TEST(RangeDecoder, SmallModelsFromSquaredValues) {
    struct Case { std::vector<uint32_t> values; bool ok; CumulativeModel expected; };
    // Each value is squared to give a frequency. All zeros leave a total of 0 and no valid model.
    // A lone 5 gives symbol 2 the whole scale. For 1, 2, 3 the total is 14, and the divisions
    // round down: 16384 * 13 / 14 = 15213 and 16384 * 9 / 14 = 10532.
    const Case cases[] = {
        {{0, 0, 0, 0}, false, {}},
        {{0, 0, 5, 0}, true, {16384, 16384, 16384, 0, 0}},
        {{1, 2, 3}, true, {16384, 16384 * 13 / 14, 16384 * 9 / 14, 0}},  // frequencies 1, 4, 9
    };
    for (const Case &c : cases) {
        RangeEncoder encoder;
        for (uint32_t v : c.values) encode_symbol(encoder, uniform_model(16), v);
        encode_symbol(encoder, uniform_model(16), 0);  // enough bytes for the model to end cleanly
        Decoded d;
        start(d, finish(encoder));
        // Starts as the opposite of the expected result, so the check passes just when the
        // decoder's answer has been stored.
        bool ok = !c.ok;
        CumulativeModel model = read_model(&d.decoder, uint32_t(c.values.size()), &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(model, c.expected);
        }
    }
}

TEST(RangeDecoder, DeltaModelCountsAndRestartAtZero) {
    {
        RangeEncoder encoder;
        // The first four zeros are read as the counts of the four step values. With no count above
        // 0 there is no step model to decode 40 steps with.
        for (int i = 0; i < 8; ++i) encode_symbol(encoder, uniform_model(16), 0);
        Decoded d;
        start(d, finish(encoder));
        bool ok = true;
        read_model(&d.decoder, 40, &ok);
        EXPECT_FALSE(ok) << "step counts 0, 0, 0, 0";
    }
    // Steps: restart with T[1] = 1; s = 1 turns delta to -1 and the value to
    // 0; s = 3 then restarts with T[3] = 12 and adds nothing more; s = 0 keeps
    // delta 12; s = 2 halves it to 6, and 0 keeps adding 6.
    std::vector<uint32_t> steps = {1, 1, 3, 0, 2};
    // The remaining steps are 0 and keep the delta at 6, so the frequencies go on as 36, 42, 48
    // and so forth.
    steps.resize(32, 0);
    std::vector<uint64_t> frequencies = {1, 0, 12, 24, 30};
    for (int i = 5; i < 32; ++i) frequencies.push_back(30 + 6 * uint64_t(i - 4));
    uint64_t total = 0;
    for (uint64_t f : frequencies) total += f;

    RangeEncoder encoder;
    // Steps 0 to 3 each need a nonzero count, or the steps listed above could not be encoded.
    const uint32_t counts[4] = {3, 1, 2, 5};
    encode_delta_model(encoder, counts, steps);
    Decoded d;
    start(d, finish(encoder));
    bool ok = false;
    CumulativeModel model = read_model(&d.decoder, 32, &ok);
    ASSERT_TRUE(ok);
    uint64_t remaining = total;
    for (int k = 0; k < 32; ++k) {
        // Entry k is the share of the total left from symbol k on, rounded down. The total is
        // 3145, so entry 1 is 16384 * 3144 / 3145 = 16378. Symbol 1 has frequency 0, so entry 2 is
        // the same and the symbol owns no interval.
        EXPECT_EQ(model[k], 16384 * remaining / total) << k;
        remaining -= frequencies[k];
    }
    EXPECT_EQ(model[32], 0u);
}

TEST(RangeDecoder, WideDeltaModelCumulativesAreExact) {
    // Values near 1.5 x 2^35 over 32768 symbols: the total passes 2^50, so
    // 16384 x remaining needs more than 64 bits.
    const uint32_t n = 32768;
    std::vector<uint32_t> steps = {1};
    // The 34 doublings take delta from 1 to 2^34 and the value to about 2^35; the 34 halvings add
    // nearly 2^34 more. The value then stays near 1.5 * 2^35 for the remaining symbols.
    for (int i = 0; i < 34; ++i) steps.push_back(3);
    for (int i = 0; i < 34; ++i) steps.push_back(2);
    while (steps.size() < n) steps.push_back(1);  // delta alternates between -1 and 1
    std::vector<uint64_t> frequencies = delta_frequencies(steps);
    uint64_t total = 0;
    for (uint64_t f : frequencies) total += f;
    // Makes sure the input is large enough for its purpose: 2^50 times 16384 is 2^64, one more
    // than 64 bits can hold.
    ASSERT_GT(total, uint64_t(1) << 50);

    RangeEncoder encoder;
    const uint32_t counts[4] = {1, 1, 1, 1};
    CumulativeModel expected = encode_delta_model(encoder, counts, steps);
    // Equal neighbouring entries mean an empty interval that can't be encoded, so the search moves
    // on from the middle to the first symbol that owns one.
    uint32_t symbol = n / 2;  // about half the symbols are too narrow to own an interval
    while (expected[symbol] == expected[symbol + 1]) ++symbol;
    encode_symbol(encoder, expected, symbol);
    Decoded d;
    start(d, finish(encoder));
    bool ok = false;
    CumulativeModel model = read_model(&d.decoder, n, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(model, expected);
    EXPECT_EQ(model[0], 16384u);
    EXPECT_EQ(model[1], 16383u);  // 16384 x (total - 1) / total, total far above 16384
    for (uint32_t k = 0; k < n; ++k) ASSERT_GE(model[k], model[k + 1]) << k;
    // Apart from the short ramp at the start the frequencies are nearly equal, so half the symbols
    // leave about half of 16384.
    EXPECT_NEAR(double(model[n / 2]), 8192.0, 8.0);
    EXPECT_EQ(decode_symbol(&d.decoder, model.data(), n), symbol);
    EXPECT_EQ(d.decoder.error, 0u);
}

TEST(RangeDecoder, DeltaOverflowFails) {
    // Doubling delta from 1 passes 2^36 after 36 doublings.
    std::vector<uint32_t> steps = {1};
    // Together with the first step this makes 41 symbols, enough for the delta form and for the
    // doublings to pass the limit. Decoding has to report failure here and not carry on with a
    // delta that is too large.
    for (int i = 0; i < 40; ++i) steps.push_back(3);
    RangeEncoder encoder;
    const uint32_t counts[4] = {1, 1, 1, 1};
    // Four equal counts of 1 give each step value a quarter of the scale. The counts go first as
    // 16-way symbols, then the steps under this model, which is the order the decoder reads them
    // in.
    const CumulativeModel stepModel = {16384, 12288, 8192, 4096, 0};
    for (int i = 0; i < 4; ++i) encode_symbol(encoder, uniform_model(16), counts[i]);
    for (uint32_t s : steps) encode_symbol(encoder, stepModel, s);
    Decoded d;
    start(d, finish(encoder));
    bool ok = true;
    read_model(&d.decoder, uint32_t(steps.size()), &ok);
    EXPECT_FALSE(ok);
}

}  // namespace
