// Decoding of fixed-profile files: the header checks in their order, the
// payload rules, exact pictures of small hand-made files, and a round trip
// through the fixture encoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "fixed/fixed_decode.h"
#include "support/fixed_encoder.h"
#include "support/test_files.h"

namespace {

struct Decoded {
    int code = 0;
    int32_t width = 0, height = 0;
    Bytes rgb;
};

Decoded decode(const Bytes &file, DecodeStats *stats = nullptr) {
    RgbImage image = {};
    Decoded d;
    d.code = decode_fixed_profile(file.data(), file.size(), stats, &image);
    d.width = image.width;
    d.height = image.height;
    if (image.pixels) d.rgb.assign(image.pixels, image.pixels + size_t(image.width) * size_t(image.height) * 3);
    free(image.pixels);
    return d;
}

// Every block of both passes a single (class 0) block with the given
// quantizer index and domain position.
Bytes uniform_file(uint32_t width, uint32_t height, uint32_t step, uint32_t lumaIndex, uint32_t chromaIndex,
                   uint32_t chromaPosition) {
    PassLayout luma = make_pass_layout(fixed_luma_geometry(width, height, step), 0, 1);
    PassLayout chroma = make_pass_layout(fixed_chroma_geometry(width, height, step), 0, 1);
    for (auto &t : luma.transforms) t.quantIndex = lumaIndex;
    for (auto &t : chroma.transforms) {
        t.quantIndex = chromaIndex;
        t.position = chromaPosition;
    }
    return fixed_file(width, height, step, fixed_payload(luma, chroma));
}

// A valid 8 x 8 file: luminance converges to 128, chroma to 64.
Bytes small_file() { return uniform_file(8, 8, 8, 72, 68, 1); }

// The bytes with bit 7 of the last byte set.
Bytes with_top_bit(Bytes bytes) {
    if (!bytes.empty()) bytes[bytes.size() - 1] |= 0x80;
    return bytes;
}

}  // namespace

TEST(FixedDecode, HeaderChecksInTheirOrder) {
    const Bytes valid = small_file();
    ASSERT_EQ(decode(valid).code, 0);
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        int code;
    };
    const Case cases[] = {
        {"66-byte file", [](Bytes &f) { f.resize(66); }, -7},
        {"width 0", [](Bytes &f) { set_u16le(f, 8, 0); }, -7},
        {"width not a multiple of 8", [](Bytes &f) { set_u16le(f, 8, 12); }, -7},
        {"height 0", [](Bytes &f) { set_u16le(f, 10, 0); }, -7},
        {"height not a multiple of 8", [](Bytes &f) { set_u16le(f, 10, 4); }, -7},
        {"domain step 4", [](Bytes &f) { set_u16le(f, 48, 4); }, -7},
        {"domain step 0", [](Bytes &f) { set_u16le(f, 48, 0); }, -7},
        {"payload length 0", [](Bytes &f) { set_u32le(f, 20, 0); f.resize(67); }, -7},
        {"one byte more than the payload", [](Bytes &f) { f.push_back(0); }, -7},
        {"one byte less than the payload", [](Bytes &f) { f.pop_back(); }, -7},
        {"payload length near 2^32", [](Bytes &f) { set_u32le(f, 20, 0xFFFFFFFFu); }, -7},
        // Too large wins over a damaged header byte: the pixel limit comes first.
        {"16384 x 8200 pixels", [](Bytes &f) { set_u16le(f, 8, 16384); set_u16le(f, 10, 8200); f[62] = 1; }, -10},
        {"65528 x 65528 pixels", [](Bytes &f) { set_u16le(f, 8, 65528); set_u16le(f, 10, 65528); }, -10},
        // 2^27 pixels pass the size check and reach the header comparison.
        {"16384 x 8192, reserved byte set", [](Bytes &f) { set_u16le(f, 8, 16384); set_u16le(f, 10, 8192); f[62] = 1; },
         -7},
        {"companion flag 0 with step 8", [](Bytes &f) { f[61] = 0; }, -7},
        {"companion flag 1 with step 2", [](Bytes &f) { set_u16le(f, 48, 2); }, -7},
    };
    for (const Case &c : cases) {
        Bytes file = valid;
        c.damage(file);
        Decoded d = decode(file);
        EXPECT_EQ(d.code, c.code) << c.what;
        EXPECT_TRUE(d.rgb.empty() && d.width == 0 && d.height == 0) << c.what;
    }
}

TEST(FixedDecode, EveryOtherHeaderByteIsCompared) {
    const Bytes valid = small_file();
    for (size_t offset = 0; offset < 67; ++offset) {
        bool free = (offset >= 8 && offset < 12) || (offset >= 20 && offset < 24) || offset == 48 || offset == 49;
        if (free) continue;  // width, height, payload length and step have their own checks
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
            Bytes file = valid;
            file[offset] ^= flip;
            EXPECT_EQ(decode(file).code, -7) << "offset " << offset << " xor " << int(flip);
        }
    }
}

TEST(FixedDecode, PayloadRules) {
    const uint32_t W = 8, H = 8, step = 8;
    PassLayout luma = make_pass_layout(fixed_luma_geometry(W, H, step), 0, 1);
    PassLayout chroma = make_pass_layout(fixed_chroma_geometry(W, H, step), 0, 1);
    const QuantParams quant = fixed_quant_params();
    BitWriter lumaOnly;
    write_transform_pass(lumaOnly, quant, luma);
    ASSERT_NE(lumaOnly.bitCount % 8, 0u) << "the fixture needs padding after the luminance pass";
    BitWriter both = lumaOnly;
    align_to_byte(both);
    write_transform_pass(both, quant, chroma);
    ASSERT_NE(both.bitCount % 8, 0u) << "the fixture needs padding after the chroma pass";
    ASSERT_EQ(decode(fixed_file(W, H, step, both.bytes)).code, 0);

    struct Case {
        const char *what;
        Bytes payload;
    };
    BitWriter paddedOne = lumaOnly;
    put_bit(paddedOne, 1);
    align_to_byte(paddedOne);
    write_transform_pass(paddedOne, quant, chroma);
    Bytes finalPadding = with_top_bit(both.bytes);
    Bytes spareByte = both.bytes;
    spareByte.push_back(0);
    Bytes truncated = both.bytes;
    truncated.pop_back();

    PassLayout classSix = luma;
    classSix.labels[0] = 6;
    PassLayout quad = luma;  // a 2 x 2 group of an 8 x 8 picture has no room for its domain
    for (auto &label : quad.labels) label = 1;
    PassLayout wide = make_pass_layout(fixed_luma_geometry(24, 8, step), 0, 1);
    wide.transforms[0].position = 3;  // a 3 x 1 grid codes positions in 2 bits
    const Case cases[] = {
        {"non-zero padding after the luminance pass", paddedOne.bytes},
        {"non-zero padding after the chroma pass", finalPadding},
        {"a spare zero byte", spareByte},
        {"truncated chroma pass", truncated},
        {"only the luminance pass", lumaOnly.bytes},
        {"class 6 block", fixed_payload(classSix, chroma)},
        {"group domain outside the half plane", fixed_payload(quad, chroma)},
    };
    for (const Case &c : cases) EXPECT_EQ(decode(fixed_file(W, H, step, c.payload)).code, -7) << c.what;
    EXPECT_EQ(decode(fixed_file(24, 8, step, fixed_payload(wide, make_pass_layout(fixed_chroma_geometry(24, 8, step),
                                                                                  0, 1))))
                  .code,
              -7)
        << "position outside the grid";
}

TEST(FixedDecode, QuantizerTable) {
    int16_t table[128];
    fixed_quantizer_table(table);
    for (int k = 0; k <= 16; ++k) EXPECT_EQ(table[k], 0) << k;
    const std::pair<int, int> pinned[] = {{17, 43}, {18, 85}, {63, 2005}, {64, 2048}, {65, 2091}, {127, 4736}};
    for (auto [k, value] : pinned) EXPECT_EQ(table[k], value) << k;
}

TEST(FixedDecode, UniformPictureComesOutExactly) {
    // Luminance index 72 settles at grey 128, chroma index 68 (domains in the
    // chroma rows) at 64: Y 128, U = V = 64 is RGB (26, 205, 0).
    Decoded d = decode(small_file());
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(d.width, 8);
    EXPECT_EQ(d.height, 8);
    Bytes expected;
    for (int i = 0; i < 64; ++i) expected.insert(expected.end(), {26, 205, 0});
    EXPECT_EQ(d.rgb, expected);
}

TEST(FixedDecode, RoundTripThroughTheEncoder) {
    // Pinned a little below the measured values, so that a regression in any
    // stage of the decoder (or the encoder) shows.
    struct Case {
        int32_t width, height;
        int step;
        double minimumPsnr;
    };
    const Case cases[] = {
        {96, 64, 8, 26.5},  // measured 26.70 dB
        {40, 24, 2, 24.2},  // measured 24.41 dB; block columns and rows not multiples of 4
    };
    for (const Case &c : cases) {
        RgbPicture picture = make_test_picture(c.width, c.height);
        FixedEncoderOptions options;
        options.domainStep = c.step;
        Decoded d = decode(encode_fixed_file(picture, options));
        ASSERT_EQ(d.code, 0);
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        double measured = psnr(d.rgb, picture.pixels);
        EXPECT_GE(measured, c.minimumPsnr) << c.width << "x" << c.height << " step " << c.step;
    }
}
