#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "png/checksums.h"
#include "support/png_test_util.h"
#include "reference_encoder.h"
#include "support/photo_picture.h"
#include "support/png_read.h"

namespace {

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

TEST(Deflate, WorkedExamplesGiveExactBytes) {
    struct Case {
        std::string input;
        Bytes expected;
    };
    const Case cases[] = {
        {"", {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"abc", {0x78, 0x01, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}},
        {"aaaaaaaaaa", {0x78, 0x01, 0x4B, 0x84, 0x03, 0x00, 0x14, 0xE1, 0x03, 0xCB}},
        {"hello hello hello world",
         {0x78, 0x01, 0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x57, 0x40, 0x26, 0xCB, 0xF3, 0x8B, 0x72, 0x52, 0x00, 0x68, 0x7D,
          0x08, 0xC5}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(library_zlib(text_bytes(c.input)), c.expected) << '"' << c.input << '"';
        EXPECT_EQ(reference_zlib(text_bytes(c.input)), c.expected) << '"' << c.input << '"';
    }
}

TEST(Deflate, MatchChoicesFollowTheGreedySearch) {
    // Ten a: one literal, then length 9 at distance 1.
    EXPECT_EQ(reference_match_search(text_bytes("aaaaaaaaaa")),
              (std::vector<RefSymbol>{{0, 'a'}, {9, 1}}));
    // A run of 259 equal bytes: one literal, then the longest match, 258 at distance 1.
    EXPECT_EQ(reference_match_search(Bytes(259, 7)), (std::vector<RefSymbol>{{0, 7}, {258, 1}}));
    // Equal matches keep the nearer candidate: "abcX" twice after "abcY".
    std::vector<RefSymbol> symbols = reference_match_search(text_bytes("abcYabcXabcZ"));
    ASSERT_EQ(symbols.size(), 8u);
    EXPECT_EQ(symbols[6], (RefSymbol{3, 4}));  // distance 8 matches as long
}

// Inputs that reach the search's limits: the window edge, long chains,
// overlapping runs, matches cut at the input end.
std::vector<std::pair<std::string, Bytes>> stress_inputs() {
    std::vector<std::pair<std::string, Bytes>> inputs;
    inputs.push_back({"empty", {}});
    inputs.push_back({"two bytes", {1, 2}});
    inputs.push_back({"run of 259", Bytes(259, 0xAB)});
    inputs.push_back({"run of 1000", Bytes(1000, 0)});
    inputs.push_back({"random 100k", random_bytes(100000, 1, 256)});
    inputs.push_back({"two-letter alphabet 60k", random_bytes(60000, 2, 2)});
    inputs.push_back({"four-letter alphabet 200k", random_bytes(200000, 3, 4)});
    for (size_t distance : {32766u, 32767u, 32768u, 32769u}) {
        Bytes block = random_bytes(distance, 4, 256);
        Bytes repeated = block;
        repeated.insert(repeated.end(), block.begin(), block.begin() + 600);
        inputs.push_back({"repeat at distance " + std::to_string(distance), repeated});
    }
    // Copies of earlier stretches, 3 to 300 bytes long, each with one changed
    // byte: many candidates with long, different match lengths.
    Bytes copies = random_bytes(2000, 9, 256);
    std::mt19937 pick(10);
    while (copies.size() < 120000) {
        size_t length = 3 + pick() % 298;
        size_t from = pick() % (copies.size() - length);
        for (size_t i = 0; i < length; ++i) copies.push_back(copies[from + i]);
        copies[copies.size() - 1 - pick() % length] ^= 0x55;
    }
    inputs.push_back({"mutated copies 120k", copies});
    // One motif recurring every 300 to 1100 bytes of random filler, with a
    // varying tail: chains of some 30 to 100 positions in the window, so walks
    // end at the 48th candidate or at the window edge after any number of
    // steps.
    Bytes motifs;
    std::mt19937 spacing(12);
    while (motifs.size() < 300000) {
        Bytes filler = random_bytes(300 + spacing() % 800, spacing(), 256);
        motifs.insert(motifs.end(), filler.begin(), filler.end());
        const uint8_t motif[] = {0xF1, 0x0F, 0x3C, 0x77, 0x21};
        motifs.insert(motifs.end(), motif, motif + 2 + spacing() % 4);
        for (uint32_t i = spacing() % 12; i > 0; --i) motifs.push_back(static_cast<uint8_t>(spacing() % 3));
    }
    inputs.push_back({"sparse motif 300k", motifs});
    // Groups whose first three bytes differ but share one hash (another first
    // byte, or the second byte changed in its top bit alone), each followed
    // by a byte that may differ in its top bit only: candidates of one hash
    // that match nothing, exactly three bytes, or more.
    Bytes collisions;
    std::mt19937 collide(14);
    const uint32_t hash = ((0x41u * 31153u) ^ (0x42u << 8)) & 0x7FFFu;
    while (collisions.size() < 150000) {
        uint32_t b0 = collide() % 6 == 0 ? collide() % 256 : 0x41 + collide() % 3;
        uint32_t t = (b0 * 31153u) & 0x7FFFu;
        uint32_t b1 = (((hash >> 8) ^ (t >> 8)) & 0x7Fu) | (collide() % 2 ? 0x80u : 0u);
        collisions.push_back(static_cast<uint8_t>(b0));
        collisions.push_back(static_cast<uint8_t>(b1));
        collisions.push_back(static_cast<uint8_t>((hash ^ t) & 0xFFu));
        collisions.push_back(static_cast<uint8_t>(collide() % 3 + (collide() % 2 ? 0x80 : 0)));
        if (collide() % 4 == 0) collisions.push_back(static_cast<uint8_t>(collide() % 2));
    }
    inputs.push_back({"one hash, other prefixes 150k", collisions});
    // One three-byte prefix followed by bytes 3 and 4 that share their low
    // four bits but differ above them, then a short varying tail: many
    // candidates whose low halves agree while the bytes do not, so that
    // matches of four, five and more bytes must be told apart by the bytes.
    Bytes halves;
    std::mt19937 half(16);
    while (halves.size() < 150000) {
        const uint8_t prefix[] = {0x61, 0x62, 0x63};
        halves.insert(halves.end(), prefix, prefix + 3);
        halves.push_back(static_cast<uint8_t>(0x05 + 0x10 * (half() % 3)));
        halves.push_back(static_cast<uint8_t>(0x07 + 0x10 * (half() % 2)));
        for (uint32_t i = half() % 5; i > 0; --i) halves.push_back(static_cast<uint8_t>(half() % 2 ? 0x05 : 0x15));
    }
    inputs.push_back({"equal low halves after one prefix 150k", halves});
    // Copies of one 24-byte motif, each with one byte changed from the 6th to
    // the 20th, between a few bytes of filler: tens of candidates that share
    // their first bytes, whose matches end just before, at or after the
    // eighth and the sixteenth byte.
    Bytes motif = random_bytes(24, 17, 256);
    Bytes variants;
    std::mt19937 vary(18);
    while (variants.size() < 100000) {
        size_t start = variants.size();
        variants.insert(variants.end(), motif.begin(), motif.end());
        variants[start + 5 + vary() % 15] ^= static_cast<uint8_t>(1 + vary() % 255);
        for (uint32_t i = vary() % 4; i > 0; --i) variants.push_back(static_cast<uint8_t>(vary()));
    }
    inputs.push_back({"motif changed around bytes 8 and 16, 100k", variants});
    // Prefixes of one block, 16 to 40 bytes long and each ended by a byte
    // that differs from the block's, in random order: tens of candidates
    // that share sixteen bytes or more, whose lengths lie a byte apart or are
    // equal, so that the longest must be told from the nearly longest by the
    // one byte at the best length so far, and equal ones by nearness.
    Bytes block = random_bytes(64, 19, 256);
    Bytes prefixes;
    std::mt19937 cut(20);
    while (prefixes.size() < 100000) {
        size_t length = 16 + cut() % 25;
        prefixes.insert(prefixes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
        prefixes.push_back(static_cast<uint8_t>(block[length] ^ (1 + cut() % 255)));
        for (uint32_t i = cut() % 3; i > 0; --i) prefixes.push_back(static_cast<uint8_t>(cut()));
    }
    inputs.push_back({"prefixes of one block a byte apart, 100k", prefixes});
    Bytes words;
    std::mt19937 random(5);
    const char *vocabulary[] = {"fractal ", "domain ", "range ", "block ", "transform ", "a ", "an "};
    while (words.size() < 40000) {
        const char *word = vocabulary[random() % 7];
        words.insert(words.end(), word, word + std::char_traits<char>::length(word));
    }
    inputs.push_back({"text 40k", words});
    return inputs;
}

TEST(Deflate, FastCompressorMatchesTheReferenceAndInflates) {
    for (const auto &[name, input] : stress_inputs()) {
        const Bytes reference = reference_zlib(input);
        for (CpuPath path : available_paths()) {
            Bytes stream = library_zlib(input, path);
            EXPECT_EQ(first_difference(stream, reference), "") << name << ", " << path_name(path);
            Bytes inflated;
            ASSERT_TRUE(inflate_zlib(stream, &inflated)) << name << ", " << path_name(path);
            EXPECT_TRUE(inflated == input) << name << ", " << path_name(path);
        }
    }
}

TEST(Deflate, ShortInputsEndExactlyLikeTheReference) {
    // Every length up to 300 over small alphabets: matches that run into the
    // end of the input, the last two unhashed bytes, the byte-wise search of
    // the final positions.
    std::mt19937 random(11);
    for (size_t length = 0; length <= 300; ++length) {
        uint32_t alphabet = 1 + random() % 4;
        Bytes input = random_bytes(length, random(), alphabet);
        const Bytes reference = reference_zlib(input);
        for (CpuPath path : available_paths()) {
            Bytes stream = library_zlib(input, path);
            ASSERT_EQ(first_difference(stream, reference), "") << "length " << length << ", " << path_name(path);
            Bytes inflated;
            ASSERT_TRUE(inflate_zlib(stream, &inflated) && inflated == input) << "length " << length;
        }
    }
}

TEST(Deflate, LargeInputsInflateWithSystemZlib) {
    // Over 1 MiB of filtered rows: smooth and noisy parts together, so the
    // window slides through literals, short and long matches.
    Bytes picture = smooth_picture(640, 300, 6);
    Bytes noisy = noisy_picture(640, 300, 7);
    picture.insert(picture.end(), noisy.begin(), noisy.end());
    Bytes filtered = library_filter(640, 600, picture);
    ASSERT_GT(filtered.size(), 1048576u);
    Bytes stream = library_zlib(filtered);
    Bytes inflated;
    ASSERT_TRUE(inflate_zlib(stream, &inflated));
    EXPECT_TRUE(inflated == filtered);
    const Bytes reference = reference_zlib(filtered);
    EXPECT_EQ(first_difference(stream, reference), "");
    for (CpuPath path : available_paths()) {
        EXPECT_EQ(first_difference(library_zlib(filtered, path), reference), "") << path_name(path);
    }
}

TEST(Deflate, PhotoLikeRowsMatchTheReferenceOnEveryPath) {
    // Filtered rows of a photograph-like scene: nearly every position has its
    // full 48 candidates, short matches dominate, and grain breaks them.
    RgbPicture photo = make_photo_picture(600, 400, 3);
    Bytes grainy = photo.pixels;
    std::mt19937 random(13);
    for (auto &v : grainy) v = static_cast<uint8_t>(v + static_cast<int>(random() % 3) - 1);
    for (const Bytes *rgb : {&photo.pixels, &grainy}) {
        Bytes filtered = library_filter(photo.width, photo.height, *rgb);
        const Bytes reference = reference_zlib(filtered);
        for (CpuPath path : available_paths()) {
            EXPECT_EQ(first_difference(library_zlib(filtered, path), reference), "") << path_name(path);
        }
    }
}

TEST(Checksums, AgreeWithTheBitwiseDefinitionAndZlib) {
    Bytes data = random_bytes(3000, 8, 256);
    // Lengths around the 64 bytes that carry-less folding starts at and its
    // steps of 64 and 16 bytes.
    for (size_t offset : {0u, 1u, 3u, 7u}) {
        for (size_t length : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 143u, 1000u, 2993u}) {
            const uint8_t *p = data.data() + offset;
            uint32_t crc = ~crc32_update(0xFFFFFFFFu, p, length);
            EXPECT_EQ(crc, reference_crc32(p, length)) << offset << "+" << length;
            EXPECT_EQ(crc, crc32(0, p, static_cast<uInt>(length)));
            for (CpuPath path : available_paths()) {
                // A register that does not start at all ones, as when a CRC goes on.
                EXPECT_EQ(~crc32_update_path(0x12345678u, p, length, path),
                          static_cast<uint32_t>(crc32(~0x12345678u, p, static_cast<uInt>(length))))
                    << offset << "+" << length << ", " << path_name(path);
                EXPECT_EQ(adler32_update_path(1, p, length, path), reference_adler32(p, length))
                    << offset << "+" << length << ", " << path_name(path);
            }
        }
    }
    // Long runs of 0xFF test the deferred modulo of Adler-32.
    Bytes ones(100000, 0xFF);
    for (CpuPath path : available_paths()) {
        EXPECT_EQ(adler32_update_path(1, ones.data(), ones.size(), path),
                  adler32(1, ones.data(), static_cast<uInt>(ones.size())))
            << path_name(path);
    }
}

}  // namespace
