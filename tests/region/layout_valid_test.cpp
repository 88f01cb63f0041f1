// Valid region profile files: one per transform minor version and per kind of
// secondary section, and the RegionLayout the check fills from them.
#include <gtest/gtest.h>

#include <memory>

#include "region/region_layout.h"
#include "support/region_writer.h"

namespace {

// Hands the bytes to check_region_layout and returns the RegionLayout it filled, so a test can
// state what each field should be. A wrong result code is recorded with EXPECT, not ASSERT, so the
// layout still comes back and the caller goes on. Several tests pass a temporary file that is gone
// when they read the layout, so the fields they read, the template name included, must not point
// into the file's bytes.
std::unique_ptr<RegionLayout> checked(const Bytes &file, int expected = 0) {
    auto layout = std::make_unique<RegionLayout>();
    EXPECT_EQ(check_region_layout(file.data(), file.size(), layout.get()), expected);
    return layout;
}

RegionFileSpec with_sound(uint32_t generation) {
    RegionFileSpec fileSpec;
    fileSpec.generation = generation;
    fileSpec.secondary = SecondaryKind::sound;
    return fileSpec;
}

TEST(RegionLayoutValid, DefaultFileFillsTheLayout) {
    RegionFileOffsets at;
    // The writer also reports where it put each part, so the test can compare offsets without
    // repeating header sizes by hand.
    Bytes file = write_region_file(RegionFileSpec{}, &at);
    auto layout = checked(file);
    EXPECT_EQ(layout->generation, 1u);
    EXPECT_EQ(layout->chromaMode, uint32_t(kChromaYuv));
    EXPECT_EQ(layout->entropyProfile, 1u);
    EXPECT_EQ(layout->minorVersion, 2u);
    EXPECT_EQ(layout->width, 8u);
    EXPECT_EQ(layout->height, 8u);
    ASSERT_EQ(layout->regionCount, 1u);
    EXPECT_EQ(layout->regions[0].width, 8);
    EXPECT_EQ(layout->canvasWidth, 8u);
    EXPECT_EQ(layout->canvasHeight, 8u);
    EXPECT_EQ(layout->templateRefCount, 0u);
    ASSERT_EQ(layout->quantizerCount, 1u);
    EXPECT_EQ(layout->quantizers[0].kind, 8u);
    EXPECT_EQ(layout->quantizers[0].bits, 4u);
    EXPECT_EQ(layout->quantizers[0].step, 16u);
    EXPECT_EQ(layout->quantizers[0].base, 2048);
    // A lone quantizer of minor version 2 gives its own step, 16, unchanged. Under minor version 1
    // the step counts in eighths and would be multiplied by 8.
    EXPECT_EQ(layout->deblockStep, 16u);
    EXPECT_EQ(layout->fttOffsetBits, 4u);
    EXPECT_EQ(layout->payloadOffset, at.payload);
    EXPECT_EQ(layout->payloadSize, 8u);
    EXPECT_EQ(at.end, file.size());
}

TEST(RegionLayoutValid, MinorVersionOneSharesBitsStepAndBase) {
    RegionFileSpec fileSpec;
    fileSpec.minorVersion = 1;
    // The second entry's zeros must not show up in the layout: in minor version 1 it keeps its own
    // kind, 7, and takes bits 6, step 3 and base -100 from the first entry.
    fileSpec.quantizers = {QuantizerEntrySpec{5, 6, 3, -100}, QuantizerEntrySpec{7, 0, 0, 0}};
    fileSpec.fttOffsetBase = -5;
    auto layout = checked(write_region_file(fileSpec));
    ASSERT_EQ(layout->quantizerCount, 2u);
    EXPECT_EQ(layout->quantizers[1].kind, 7u);
    EXPECT_EQ(layout->quantizers[1].bits, 6u);
    EXPECT_EQ(layout->quantizers[1].step, 3u);
    EXPECT_EQ(layout->quantizers[1].base, -100);
    EXPECT_EQ(layout->deblockStep, 24u);  // shared step in eighths
    EXPECT_EQ(layout->fttOffsetBase, -5);
}

TEST(RegionLayoutValid, MinorVersionOneWithOneQuantizerHasNoTail) {
    RegionFileSpec fileSpec;
    fileSpec.minorVersion = 1;
    RegionFileOffsets at;
    Bytes file = write_region_file(fileSpec, &at);
    // With a single quantizer the main header stops 13 bytes past the external block offset. The
    // call to checked then confirms that the reader accepts that short form too.
    EXPECT_EQ(at.mainHeaderEnd, at.externalBlock + 13);
    checked(file);
}

TEST(RegionLayoutValid, MinorVersionTwoTakesTheSmallestStep) {
    RegionFileSpec fileSpec;
    // The smaller step sits in the second entry, so taking the first one would give 30 instead of
    // 23. Each entry also keeps its own bits and base here, unlike in minor version 1.
    fileSpec.quantizers = {QuantizerEntrySpec{8, 4, 30, 0}, QuantizerEntrySpec{6, 5, 23, 100}};
    auto layout = checked(write_region_file(fileSpec));
    ASSERT_EQ(layout->quantizerCount, 2u);
    EXPECT_EQ(layout->quantizers[1].kind, 6u);
    EXPECT_EQ(layout->quantizers[1].bits, 5u);
    EXPECT_EQ(layout->quantizers[1].base, 100);
    EXPECT_EQ(layout->deblockStep, 23u);
}

TEST(RegionLayoutValid, MinorVersionThreeStoresSideDeltas) {
    RegionFileSpec fileSpec;
    fileSpec.minorVersion = 3;
    // The values span the signed byte range. Read as unsigned, -128 would come back as 128.
    fileSpec.sideDeltas = {-128, 0, 5, 127};
    auto layout = checked(write_region_file(fileSpec));
    ASSERT_EQ(layout->sideDeltaCount, 4u);
    EXPECT_EQ(layout->sideDeltas[0], -128);
    EXPECT_EQ(layout->sideDeltas[2], 5);
    EXPECT_EQ(layout->sideDeltas[3], 127);
}

TEST(RegionLayoutValid, SecondarySections) {
    RegionFileSpec stampA;
    stampA.generation = 2;
    stampA.secondary = SecondaryKind::stamp;
    // Copying stampA keeps the stamp kind, so stampB differs just in its generation and its 14
    // character text.
    RegionFileSpec stampB = stampA;
    stampB.generation = 1;
    stampB.stamp = text_bytes("VS##LTS000ST30");
    RegionFileSpec noSound;  // generation 3 or 4 without a sound
    noSound.generation = 4;
    RegionFileSpec oddChunks = with_sound(4);
    // LIST holds 3 bytes and data holds 5. RIFF pads a chunk of odd size to an even length without
    // counting the pad byte in its size, so a walk over the chunks must step over that byte to
    // find the next one. LIST also comes before the format chunk, so the walk can't expect the
    // format first.
    oddChunks.attachment.sound = make_riff({RiffChunk{"LIST", Bytes(3, 'x'), {}, true},
                                            RiffChunk{"fmt ", make_fmt_data(2, 44100, 16), {}, true},
                                            RiffChunk{"data", Bytes(5, 0), {}, true}});
    for (const RegionFileSpec &fileSpec : {stampA, stampB, noSound, with_sound(3), oddChunks}) {
        // The trace prints the generation alone; a failure marked 4 can be either noSound or
        // oddChunks.
        SCOPED_TRACE(int(fileSpec.generation));
        checked(write_region_file(fileSpec));
    }
}

TEST(RegionLayoutValid, GrayscaleEuvAndRangeCoder) {
    RegionFileSpec gray;
    gray.colourCode = 0x0101;
    auto layout = checked(write_region_file(gray));
    EXPECT_EQ(layout->chromaMode, uint32_t(kChromaGray));
    RegionFileSpec euv;
    euv.colourCode = 0x0104;
    euv.entropyProfile = 2;
    // Assigning here frees the gray layout, so its checks have to come before this line.
    layout = checked(write_region_file(euv));
    EXPECT_EQ(layout->chromaMode, uint32_t(kChromaEuv));
    EXPECT_EQ(layout->entropyProfile, 2u);
}

TEST(RegionLayoutValid, RegionsPaletteAndReferences) {
    RegionFileSpec fileSpec;
    fileSpec.width = 20;
    fileSpec.height = 12;
    // The three rectangles tile 24 x 16 without overlap: 16 x 8 and 16 x 8 stacked on the left, 8
    // x 16 on the right, 128 pixels each and 384 in total. That covers the 20 x 12 picture and
    // explains the canvas size expected below.
    fileSpec.regions = {RegionRectSpec{0, 0, 16, 8}, RegionRectSpec{16, 0, 8, 16}, RegionRectSpec{0, 8, 16, 8}};
    fileSpec.extension = Bytes(3, 0);
    fileSpec.auxiliary = make_palette(4);
    TemplateRefSpec padded;
    // The explicit length 8 keeps the six zero bytes in the stored name; built from the literal
    // alone, the string would end after "ab".
    padded.name = text_bytes(std::string("ab\0\0\0\0\0\0", 8));
    TemplateRefSpec second;
    second.width = 1;
    second.height = 2;
    fileSpec.references = {padded, second};
    auto layout = checked(write_region_file(fileSpec));
    ASSERT_EQ(layout->regionCount, 3u);
    EXPECT_EQ(layout->regions[1].x, 16);
    EXPECT_EQ(layout->regions[1].height, 16);
    // Regions may reach past the picture as long as the picture is covered once.
    EXPECT_EQ(layout->canvasWidth, 24u);
    EXPECT_EQ(layout->canvasHeight, 16u);
    EXPECT_EQ(layout->templateRefCount, 2u);
    // Both references are counted, but the size, identity and name kept are those of the first.
    // Its 64 x 32 are the spec's defaults, since padded sets just a name.
    EXPECT_EQ(layout->firstTemplate.width, 64u);
    EXPECT_EQ(layout->firstTemplate.height, 32u);
    EXPECT_EQ(layout->firstTemplate.identity, 0x12345678u);
    EXPECT_STREQ(layout->firstTemplate.name, "ab");
}

TEST(RegionLayoutValid, CountEscapeAllowsFullDirectory) {
    RegionFileSpec fileSpec;
    fileSpec.width = 512;
    fileSpec.height = 512;
    fileSpec.countEscape = true;
    // The list has to start empty so that the 64 x 64 grid of 8 x 8 blocks gives exactly 4096
    // regions and covers no block twice.
    fileSpec.regions.clear();
    for (uint32_t y = 0; y < 512; y += 8)
        for (uint32_t x = 0; x < 512; x += 8) fileSpec.regions.push_back(RegionRectSpec{x, y, 8, 8});
    ASSERT_EQ(fileSpec.regions.size(), 4096u);
    TemplateRefSpec full;
    full.name = Bytes(255, 'n');
    fileSpec.references = {full};
    auto layout = checked(write_region_file(fileSpec));
    EXPECT_EQ(layout->regionCount, 4096u);
    // Regions keep the order they were written in, x running fastest: index 4095 is row 63, column
    // 63, so both coordinates are 63 * 8 = 504.
    EXPECT_EQ(layout->regions[4095].x, 504);
    EXPECT_EQ(layout->regions[4095].y, 504);
    // The comparison reads up to the terminator, so the layout needs room for 255 characters and a
    // closing zero.
    EXPECT_EQ(std::string(layout->firstTemplate.name), std::string(255, 'n'));
}

}  // namespace
