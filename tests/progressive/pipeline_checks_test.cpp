/*
 * Files written by write_fif1 from synthetic pictures are damaged or rewritten at chosen bytes,
 * and the decoder must answer with an exact code: 0 for a file it accepts, -7 or -10 for one it
 * refuses. The Fif1Layout filled in by a write_fif1 call gives the helpers their chunk and level
 * offsets, so a layout may only be used with the bytes it came from. Other header fields are
 * patched at fixed byte positions. decode_plane exposes the planes before colour conversion, while
 * decode_progressive_file hands out an RGB buffer that the caller must free.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "ifsdecode.h"
#include "support/fif1_fixtures.h"
#include "progressive/progressive_pipeline.h"
#include "progressive/progressive_transforms.h"
#include "support/png_read.h"

namespace {

// Smooth with a textured corner: level-1 leaves and splits to the last level.
Fif1Picture baseline_picture(int width, int height, bool colour) {
    // Only luminance is overwritten below; the chroma planes of a colour picture stay as
    // make_picture filled them.
    Fif1Picture p = make_picture(width, height, colour);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const bool textured = i >= width / 2 && j >= height / 2;
            // The sum fits a byte at the sizes used here: for 64 x 64 the ramp ends at 40 + 63 +
            // 63 = 166 and the texture adds at most 39. At (63, 63) the value is 166 + 630 % 40 =
            // 196.
            p.y[size_t(j) * width + i] = uint8_t(40 + i + j + (textured ? (i * 7 + j * 3) % 40 : 0));
        }
    return p;
}

// A chunk opens with one id byte and a 16-bit length, so its data begins 3 bytes in.
size_t directory_data(const Fif1Layout &layout) { return layout.directoryChunk + 3; }
size_t tile_offset_field(const Fif1Layout &layout, int level, uint32_t tile) {
    // The data starts with five 4-byte level starts (20 bytes), followed by one 4-byte offset per
    // tile, level after level. With 4 tiles, level 2 tile 1 would lie at 20 + 4 * (2 * 4 + 1) =
    // 56.
    return directory_data(layout) + 20 + 4 * (size_t(level) * layout.tileCount + tile);
}
uint32_t u32_at(const Bytes &f, size_t offset) {
    // Little-endian. Each byte is widened to uint32_t before the shift, since a promoted int could
    // not hold a top byte of 0x80 or more shifted by 24.
    return uint32_t(f[offset]) | uint32_t(f[offset + 1]) << 8 | uint32_t(f[offset + 2]) << 16 |
           uint32_t(f[offset + 3]) << 24;
}

// Removes `count` header bytes at `offset` (a whole chunk), keeping every
// size and offset of the file consistent.
void remove_chunk(Bytes &f, const Fif1Layout &layout, size_t offset, size_t count) {
    // Worked out from the old layout before the erase: the directory moves down by count bytes
    // only if the removed chunk stood in front of it.
    const size_t directory = directory_data(layout) - (offset < layout.directoryChunk ? count : 0);
    f.erase(f.begin() + long(offset), f.begin() + long(offset + count));
    // The 16-bit header size at byte 14, the file size at 16 and the chunk count at 51 must shrink
    // together, or the file would be refused for one of those instead of for the missing chunk.
    set_u16le(f, 14, uint32_t(layout.headerSize - count));
    set_u32le(f, 16, uint32_t(f.size()));
    f[51] = uint8_t(f[51] - 1);
    // Five level starts plus five offsets per tile. They count from the start of the file and
    // point behind the header, so each drops by the number of bytes removed.
    for (size_t i = 0; i < 5 + 5 * size_t(layout.tileCount); ++i)
        set_u32le(f, directory + 4 * i, u32_at(f, directory + 4 * i) - uint32_t(count));
}

// The picture size is stored twice, in the header at bytes 6 and 10 and in the output size chunk
// at data bytes 8 and 12. Both copies are written because a mismatch is refused by itself, as the
// "output size width" case shows.
void set_picture_size(Bytes &f, const Fif1Layout &layout, uint32_t width, uint32_t height) {
    set_u32le(f, 6, width);
    set_u32le(f, 10, height);
    set_u32le(f, layout.outputSizeChunk + 3 + 8, width);
    set_u32le(f, layout.outputSizeChunk + 3 + 12, height);
}

}  // namespace

TEST(ProgressivePipeline, EveryCheckRefusesItsDamage) {
    Fif1Layout layout;
    const Bytes good = write_fif1(baseline_picture(64, 64, true), tiled_options(), &layout);
    // The undamaged file has to decode, otherwise a refusal below would prove nothing about the
    // damage.
    ASSERT_EQ(decode_plane(good).code, 0);
    // First bytes of the level 1 and level 2 descriptors; that byte is the entry count, which
    // several cases overwrite.
    const uint32_t l1 = layout.levelStart[1], l2 = layout.levelStart[2];
    const uint32_t size = uint32_t(good.size());
    // One case sets the primary limit to this count minus 1. With a count of 1 that would be limit
    // 0, which a different check refuses.
    ASSERT_GT(layout.largestLumaTransforms, 1u);
    using Mutate = std::function<void(Bytes &)>;
    // The damage is applied to a private copy of the file, and code is the verdict expected from
    // both decoding entry points.
    struct Case {
        const char *name;
        Mutate mutate;
        int code;
    };
    // Many lambdas capture layout, size, l1 and l2 by reference, so the table must not outlive
    // this test body.
    const std::vector<Case> cases = {
        {"shorter than the header", [](Bytes &f) { f.resize(50); }, -7},
        {"container marker", [](Bytes &f) { f[4] = 0x76; }, -7},
        {"declared file size", [&](Bytes &f) { set_u32le(f, 16, size + 1); }, -7},
        {"header size below 56", [](Bytes &f) { set_u16le(f, 14, 55); }, -7},
        {"header size past the file", [&](Bytes &f) { set_u16le(f, 14, size + 1); }, -7},
        {"colour source, grayscale output", [](Bytes &f) { set_u32le(f, 24, 0x59); }, -7},
        {"scale", [](Bytes &f) { set_u16le(f, 28, 2); }, -7},
        {"luminance domain step", [](Bytes &f) { f[34] = 3; }, -7},
        {"chroma domain step", [](Bytes &f) { f[35] = 2; }, -7},
        {"initial range exponent", [](Bytes &f) { f[36] = 5; }, -7},
        {"progressive levels", [](Bytes &f) { f[37] = 4; }, -7},
        {"progressive codec", [](Bytes &f) { f[50] = 0x11; }, -7},
        {"reserved byte", [](Bytes &f) { f[53] = 1; }, -7},
        {"canvas width 0", [](Bytes &f) { set_u16le(f, 30, 0); }, -7},
        {"tile height 0", [](Bytes &f) { set_u16le(f, 40, 0); }, -7},
        {"primary limit 0", [](Bytes &f) { set_u32le(f, 42, 0); }, -7},
        {"primary above aggregate", [](Bytes &f) { set_u32le(f, 42, u32_at(f, 46) + 1); }, -7},
        {"width 0", [](Bytes &f) { set_u32le(f, 6, 0); }, -7},
        {"height above the canvas", [](Bytes &f) { set_u32le(f, 10, 65); }, -7},
        {"canvas above the pixel limit",
         [](Bytes &f) {
             // 16384 x 8193 is 134,234,112 pixels, one row more than 2^27. This is the one case
             // that expects -10.
             set_u16le(f, 30, 16384);
             set_u16le(f, 32, 8193);
         },
         -10},
        {"more than 65536 tiles",
         [](Bytes &f) {
             // 2048 / 4 = 512 tiles each way makes 262,144 tiles, while the canvas has only
             // 4,194,304 pixels, so the pixel limit with its -10 does not answer first.
             set_u16le(f, 30, 2048);
             set_u16le(f, 32, 2048);
             set_u16le(f, 38, 4);
             set_u16le(f, 40, 4);
         },
         -7},
        {"header size 56", [](Bytes &f) { set_u16le(f, 14, 56); }, -7},
        {"chunk past the header size", [&](Bytes &f) { set_u16le(f, layout.vendorChunk + 1, 0xFFFF); }, -7},
        {"unknown chunk id", [&](Bytes &f) { f[layout.vendorChunk] = 0x42; }, -7},
        {"chunks out of order",
         [&](Bytes &f) {
             // Swaps the two neighbouring chunks. Both are copied out first because the write
             // covers the bytes they came from; their joint length is unchanged, so the directory
             // stays in place.
             Bytes vendor(f.begin() + long(layout.vendorChunk), f.begin() + long(layout.outputSizeChunk));
             Bytes output(f.begin() + long(layout.outputSizeChunk), f.begin() + long(layout.directoryChunk));
             output.insert(output.end(), vendor.begin(), vendor.end());
             std::copy(output.begin(), output.end(), f.begin() + long(layout.vendorChunk));
         },
         -7},
        {"output size tag", [&](Bytes &f) { f[layout.outputSizeChunk + 3 + 3] = 1; }, -7},
        {"output size width", [&](Bytes &f) { set_u32le(f, layout.outputSizeChunk + 3 + 8, 48); }, -7},
        {"output size height", [&](Bytes &f) { set_u32le(f, layout.outputSizeChunk + 3 + 12, 48); }, -7},
        {"directory sized for another tile count", [](Bytes &f) { set_u16le(f, 38, 16); }, -7},
        {"chunk count 4 for 3 chunks", [](Bytes &f) { f[51] = 4; }, -7},
        {"no vendor chunk", [&](Bytes &f) { remove_chunk(f, layout, layout.vendorChunk, 5); }, -7},
        {"no output size chunk", [&](Bytes &f) { remove_chunk(f, layout, layout.outputSizeChunk, 19); }, -7},
        {"level start before the header",
         [&](Bytes &f) { set_u32le(f, directory_data(layout), uint32_t(layout.headerSize - 1)); }, -7},
        {"tile offset past the file", [&](Bytes &f) { set_u32le(f, tile_offset_field(layout, 2, 1), size + 1); }, -7},
        {"level starts decreasing", [&](Bytes &f) { set_u32le(f, directory_data(layout) + 8, l1 - 1); }, -7},
        {"tile offsets decreasing",
         [&](Bytes &f) {
             // One byte below the offset of the same tile a level earlier, the smallest possible
             // step backwards.
             set_u32le(f, tile_offset_field(layout, 3, 0), u32_at(f, tile_offset_field(layout, 2, 0)) - 1);
         },
         -7},
        {"level 0 start is not tile 0's",
         [&](Bytes &f) { set_u32le(f, directory_data(layout), layout.levelStart[0] + 1); }, -7},
        {"entry count 0", [&](Bytes &f) { f[l1] = 0; }, -7},
        {"entry count 4", [&](Bytes &f) { f[l1] = 4; }, -7},
        {"descriptor shorter than its entries", [&](Bytes &f) { f[l1] = 2; }, -7},
        {"descriptor longer than its entries", [&](Bytes &f) { f[l2] = 1; }, -7},
        {"coding mode", [&](Bytes &f) { f[l1 + 1] = uint8_t((f[l1 + 1] & 0xC0) | 0x12); }, -7},
        {"component mask 0", [&](Bytes &f) { f[l1 + 1] &= 0x3F; }, -7},
        {"symmetry count code 0", [&](Bytes &f) { f[l1 + 2] &= 0xF0; }, -7},
        {"contrast count code 0", [&](Bytes &f) { f[l1 + 3] &= 0xF0; }, -7},
        {"split code above the entry count", [&](Bytes &f) { f[l1 + 1] = uint8_t((f[l1 + 1] & 0x3F) | 0x80); }, -7},
        // Luminance over the primary limit although the aggregate allows it.
        {"luminance above the primary limit",
         [&](Bytes &f) { set_u32le(f, 42, layout.largestLumaTransforms - 1); }, -7},
        {"transforms above the aggregate limit",
         [&](Bytes &f) {
             // The primary limit equals the largest luminance count, so luminance alone still
             // passes, and the aggregate limit is one short of the largest total.
             set_u32le(f, 42, layout.largestLumaTransforms);
             set_u32le(f, 46, layout.largestTransforms - 1);
         },
         -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one damage from hiding behind an earlier one.
        Bytes file = good;
        c.mutate(file);
        DecodedPlane decoded = decode_plane(file);
        EXPECT_EQ(decoded.code, c.code);
        // Starts with a null pixel pointer, so the check after the call shows that a refusal
        // leaves the caller no buffer to free.
        RgbImage image{};
        EXPECT_EQ(decode_progressive_file(file.data(), file.size(), &image), c.code);
        EXPECT_EQ(image.pixels, nullptr);
    }
}

TEST(ProgressivePipeline, DisplayPaletteRules) {
    const Fif1Picture colour = baseline_picture(32, 32, true);
    Fif1Options options = tiled_options();
    options.palette = true;
    Fif1Layout layout;
    const Bytes good = write_fif1(colour, options, &layout);
    const size_t palette = layout.vendorChunk + 5 + 3;  // data of the chunk after the vendor chunk
    // The patches below use offsets relative to this chunk, so its id is confirmed before anything
    // is changed.
    ASSERT_EQ(good[palette - 3], 0x31);
    EXPECT_EQ(decode_plane(good).code, 0);

    Bytes wide = good;
    // Data bytes 2 to 4 hold the three channel widths in bits; 9 is refused for the first.
    wide[palette + 2] = 9;
    EXPECT_EQ(decode_plane(wide).code, -7);
    // Widths 5/6/4 leave the top two bits of the last byte unused: zero is
    // valid, anything else is not.
    Bytes narrow = good;
    // Two entries of 5 + 6 + 4 = 15 bits take 30 of the 32 bits in data bytes 5 to 8. The value
    // 0x3F keeps the two spare bits clear, and 0x7F below sets one of them.
    narrow[palette + 4] = 4;
    narrow[palette + 8] = 0x3F;
    EXPECT_EQ(decode_plane(narrow).code, 0);
    narrow[palette + 8] = 0x7F;
    EXPECT_EQ(decode_plane(narrow).code, -7);
    Bytes count = good;
    // At 5 + 6 + 5 = 16 bits an entry, three entries take 48 bits, but the chunk still carries the
    // 4 bytes written for two.
    count[palette] = 3;  // three entries need 6 bytes of packed bits
    EXPECT_EQ(decode_plane(count).code, -7);

    Fif1Picture gray = baseline_picture(32, 32, false);
    // The same palette option with a grayscale picture is refused as a whole, without any byte
    // being patched.
    EXPECT_EQ(decode_plane(write_fif1(gray, options)).code, -7);
}

TEST(ProgressivePipeline, TileGeometryExamples) {
    // Twelve tiles of 256 x 256 for all three canvases, so one encoder-made
    // file serves with its canvas and picture size rewritten.
    Fif1Picture picture = make_picture(1024, 608, false);
    Fif1Options options;
    options.tileWidth = 256;
    options.tileHeight = 256;
    options.flatness = 255;
    options.searchLeaves = false;
    Fif1Layout layout;
    const Bytes wide = write_fif1(picture, options, &layout);
    Fif1Picture small = make_picture(64, 64, false);
    Fif1Layout smallLayout;
    options.tileWidth = options.tileHeight = 0;
    const Bytes single = write_fif1(small, options, &smallLayout);
    // The file and layout pointers must come from the same write_fif1 call, since set_picture_size
    // finds the output size chunk through the layout.
    struct Case {
        const char *name;
        const Bytes *file;
        const Fif1Layout *layout;
        uint32_t width, height;
        int code;
    };
    // Blocks are 16 x 16. The bottom row of tiles is 608 - 512 = 96 high, so a full tile there has
    // 16 x 6 = 96 blocks; at width 1008 the last column is 1008 - 768 = 240 wide, giving 15 x 6 =
    // 90. The counts 96 and 16 are accepted, 90 and 9 are not.
    const std::vector<Case> cases = {
        {"1000 x 600: last column 232 wide", &wide, &layout, 1000, 600, -7},
        {"1024 x 608: bottom tiles hold 96 blocks", &wide, &layout, 1024, 608, 0},
        {"1008 x 608: bottom-right tile holds 90 blocks", &wide, &layout, 1008, 608, -7},
        {"64 x 64: 16 blocks", &single, &smallLayout, 64, 64, 0},
        {"48 x 48: 9 blocks", &single, &smallLayout, 48, 48, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = *c.file;
        // Bytes 30 and 32 hold the canvas size. The picture size is set to the same values, so no
        // case fails for a picture larger than its canvas.
        set_u16le(file, 30, c.width);
        set_u16le(file, 32, c.height);
        set_picture_size(file, *c.layout, c.width, c.height);
        // The single-tile file is recognised by its address. Its tile fields follow the canvas so
        // that one tile still covers it exactly: at 48 x 48 that tile has 3 x 3 = 9 blocks.
        if (c.file == &single) {
            set_u16le(file, 38, c.width);
            set_u16le(file, 40, c.height);
        }
        EXPECT_EQ(decode_plane(file).code, c.code);
    }
}

TEST(ProgressivePipeline, TilesAndCanvasLargerThanThePicture) {
    struct Case {
        const char *name;
        int canvasWidth, canvasHeight, tileWidth, tileHeight;
        uint32_t width, height;
        bool colour;
    };
    const std::vector<Case> cases = {
        {"six tiles, colour", 96, 64, 32, 32, 96, 64, true},
        {"narrow last column, grayscale", 96, 64, 64, 64, 96, 64, false},
        {"picture smaller than the canvas", 96, 64, 32, 32, 90, 53, true},
        {"last row of short tiles", 64, 96, 64, 64, 61, 96, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The picture has the size of the canvas, not of the visible part, because the decoded
        // planes cover the whole canvas and are compared in full.
        Fif1Picture picture = make_exact_picture(c.canvasWidth, c.canvasHeight, c.colour);
        Fif1Options options;
        options.tileWidth = c.tileWidth;
        options.tileHeight = c.tileHeight;
        options.width = c.width;
        options.height = c.height;
        const Bytes file = write_fif1(picture, options);
        DecodedPlane decoded = decode_plane(file);
        ASSERT_EQ(decoded.code, 0);
        EXPECT_EQ(plane_component(decoded, 0), picture.y);
        if (c.colour) {
            EXPECT_EQ(plane_component(decoded, 1), picture.u);
            EXPECT_EQ(plane_component(decoded, 2), picture.v);
        }
        // The picture is the top-left width x height part, converted.
        Bytes expected(size_t(c.width) * c.height * 3);
        // Borrows the buffer of expected, so unlike the decoder's image it must not be freed.
        RgbImage reference{int32_t(c.width), int32_t(c.height), expected.data()};
        // The source keeps the canvas dimensions and the target the smaller picture size, which is
        // what crops: 90 x 53 out of 96 x 64 in the third case.
        convert_yuv420_to_rgb(decoded.plane.data(), c.canvasWidth, c.canvasHeight, c.colour ? kColourEuv : kColourGray,
                              &reference);
        // Ties the reference itself to the input, as gray luminance must arrive unchanged. The two
        // sides have different row lengths: in the 61 x 96 case pixel (0, 1) is byte 61 * 3 + 1 =
        // 184 of expected but sample 64 of picture.y.
        if (!c.colour) {
            for (uint32_t j = 0; j < c.height; ++j)
                for (uint32_t i = 0; i < c.width; ++i)
                    ASSERT_EQ(expected[(size_t(j) * c.width + i) * 3 + 1], picture.y[size_t(j) * c.canvasWidth + i]);
        }
        RgbImage image{};
        ASSERT_EQ(decode_progressive_file(file.data(), file.size(), &image), 0);
        EXPECT_EQ(image.width, int32_t(c.width));
        EXPECT_EQ(image.height, int32_t(c.height));
        // The comparison also requires rows packed at width * 3 bytes, without padding.
        EXPECT_EQ(Bytes(image.pixels, image.pixels + expected.size()), expected);
        free(image.pixels);
    }
}

TEST(ProgressivePipeline, SharedDescriptorsAndEndToEndConversion) {
    Fif1Picture picture = baseline_picture(64, 64, true);
    Fif1Options options = tiled_options();
    // Identical entry lists give identical descriptors, which shareDescriptors can store once.
    // Entry list k describes file level k + 1, so lists 1 to 3 appear as levels 2 to 4 in the
    // layout.
    options.levels[1] = options.levels[2] = options.levels[3] = {{kModeCentred, 3, 4, 0, 4, 2}};
    options.shareDescriptors = true;
    Fif1Layout layout;
    const Bytes file = write_fif1(picture, options, &layout);
    // Equal starts prove that sharing really happened; the decoder has to accept them although it
    // refuses decreasing ones.
    ASSERT_EQ(layout.levelStart[2], layout.levelStart[3]);
    ASSERT_EQ(layout.levelStart[3], layout.levelStart[4]);

    TempDir dir;
    const std::string input = dir.file("picture.fif"), output = dir.file("picture.png");
    write_file(input, file);
    RgbImage image{};
    ASSERT_EQ(decode_progressive_file(file.data(), file.size(), &image), 0);
    // Copied out before the buffer is released, as the reference for the three conversions below.
    const Bytes rgb(image.pixels, image.pixels + size_t(image.width) * image.height * 3);
    free(image.pixels);

    ifsdecode_result *bytes = ifsdecode_process(input.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES);
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(bytes->code, 0);
    // The PNG bytes are copied while the result is still alive; a single free then releases it.
    const DecodedPng png = decode_png(Bytes(bytes->data, bytes->data + bytes->size));
    free(bytes);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, 64u);
    EXPECT_EQ(png.rgb, rgb);

    ifsdecode_result *record = ifsdecode_process(input.c_str(), output.c_str(), IFSDECODE_MODUS_WRITE_PNG);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, 0);
    EXPECT_EQ(record->width, 64);
    free(record);
    const DecodedPng written = decode_png(read_file(output));
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.rgb, rgb);

    // The command-line tool converts it the same way.
    const std::string toolOutput = dir.file("tool.png");
    // The single quotes keep a path with spaces in one shell argument.
    const std::string command =
        std::string("'") + IFSDECODE_TOOL_PATH + "' '" + input + "' '" + toolOutput + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const DecodedPng converted = decode_png(read_file(toolOutput));
    ASSERT_TRUE(converted.ok) << converted.error;
    EXPECT_EQ(converted.rgb, rgb);
}

// Random damage to descriptors and level streams, and files cut short with a
// matching declared size: every outcome is a clean verdict (the sanitizer
// build checks that nothing is read outside the file or leaked).
TEST(ProgressivePipeline, DamagedStreamsGiveCleanVerdicts) {
    Fif1Layout layout;
    const Bytes good = write_fif1(baseline_picture(64, 64, true), tiled_options(), &layout);
    // A fixed seed repeats the same damage on each run, as long as the order of the draws below is
    // kept.
    std::mt19937 random(7);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes file = good;
        const size_t flips = 1 + random() % 4;
        for (size_t i = 0; i < flips; ++i) {
            // Damage starts behind the header, so its limits and sizes stay valid. Two flips may
            // hit the same bit and cancel, which is one reason why code 0 is an allowed outcome.
            const size_t at = layout.headerSize + random() % (file.size() - layout.headerSize);
            file[at] = uint8_t(file[at] ^ (1u << (random() % 8)));
        }
        // A third of the rounds also cut the file to between headerSize and size - 1 bytes. The
        // size at byte 16 is rewritten, or the declared-size check would refuse them all before
        // any stream is read.
        if (round % 3 == 0) {
            file.resize(layout.headerSize + random() % (file.size() - layout.headerSize));
            set_u32le(file, 16, uint32_t(file.size()));
        }
        RgbImage image{};
        const int code = decode_progressive_file(file.data(), file.size(), &image);
        EXPECT_TRUE(code == 0 || code == -7) << code;
        // Pixels exist exactly when the code is 0, and free accepts the null pointer of a refusal.
        EXPECT_EQ(image.pixels == nullptr, code != 0);
        free(image.pixels);
        refused += code != 0;
    }
    // Guards the test itself: if nothing were refused, the damage would not be reaching the
    // decoder's checks.
    EXPECT_GT(refused, 0);
}
