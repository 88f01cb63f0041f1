// Whole region profile files through the library entry: round trips from a
// picture for every colour model, both profiles, every minor version and
// several region arrangements; lazy template loading; payload accounting;
// the chroma deblocking threshold; statistics.
#include <gtest/gtest.h>

#include <string>

#include "engine/yuv_plane.h"
#include "ifsdecode.h"
#include "support/fixed_encoder.h"
#include "support/png_read.h"
#include "support/region_encoder.h"

namespace {

// Which members are filled depends on the mode: rgb only for a successful decode in mode 2, text
// only in mode 3.
struct Decoded {
    int code = 0;
    Bytes rgb;
    int32_t width = 0, height = 0;
    std::string text;
};

// Writes the file into the given directory and decodes it from there. Calls that share a directory
// overwrite the picture but keep its other files, which lets the template test place a template
// next to it.
Decoded run(const TempDir &dir, const Bytes &file, uint32_t modus = 2, const std::string &name = "pic.fif") {
    write_file(dir.file(name), file);
    Decoded d;
    ifsdecode_result *result = ifsdecode_process(dir.file(name).c_str(), nullptr, modus);
    // Code 1 stands for a missing record. It differs from 0 and from the negative codes the tests
    // expect, so a missing record cannot pass as a result.
    if (!result) {
        d.code = 1;
        return d;
    }
    d.code = result->code;
    d.width = result->width;
    d.height = result->height;
    if (modus == 3 && result->text) d.text = result->text;
    if (modus == 2 && result->code == 0) {
        // The image data is copied and unpacked here because the record that holds it is freed
        // below.
        DecodedPng png = decode_png(Bytes(result->data, result->data + result->size));
        EXPECT_TRUE(png.ok) << png.error;
        d.rgb = png.rgb;
    }
    free(result);
    return d;
}

// The source picture as the decoder would show it if every region were exact.
Bytes source_rgb(const CanvasPicture &source, uint32_t width, uint32_t height) {
    // The image does not own its pixels; it borrows the vector, which must be allocated before its
    // address is stored.
    RgbImage image{int32_t(width), int32_t(height), nullptr};
    Bytes pixels(size_t(width) * height * 3);
    image.pixels = pixels.data();
    // The canvas may be larger than the requested width and height. Comparing after the same
    // colour conversion keeps the conversion's own rounding out of the PSNR.
    convert_yuv420_to_rgb(source.plane.data(), source.canvasWidth, source.canvasHeight, int32_t(source.chromaMode),
                          &image);
    return pixels;
}


// The source has to cover the farthest edge of the regions, not just the declared picture size.
// Regions that reach 48 x 32 in a 40 x 24 file need a 48 x 32 source.
CanvasPicture source_for(const RegionFileSpec &fileSpec) {
    return make_canvas_picture(chroma_mode_of(fileSpec.colourCode), int32_t(canvas_extent(fileSpec.regions, true)),
                               int32_t(canvas_extent(fileSpec.regions, false)));
}

struct RoundTrip {
    const char *name;
    RegionFileSpec fileSpec;
    RegionEncoderOptions options;
    double minimumPsnr;
};

// Each case states its file layout, its PSNR floor and, where needed, encoder options. The list
// varies colour code, profile, minor version, region layout and quantizers, so a failing name
// points to the combination at fault.
std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> cases;
    auto add = [&](const char *name, RegionFileSpec fileSpec, double psnrFloor, RegionEncoderOptions options = {}) {
        cases.push_back({name, fileSpec, options, psnrFloor});
    };
    add("gray, range coder, one region", region_file_spec(0x0101, 2, 2, 32, 32, {{0, 0, 32, 32}}), 31.0);
    add("YUV, masks, one region, minor 1", region_file_spec(0x0102, 1, 1, 32, 32, {{0, 0, 32, 32}}), 30.0);
    add("EUV, range coder, side by side",
        region_file_spec(0x0104, 2, 2, 48, 16, {{0, 0, 32, 16}, {32, 0, 16, 16}}), 29.5);
    add("YUV, masks, stacked, minor 3", region_file_spec(0x0102, 1, 3, 32, 48, {{0, 0, 32, 32}, {0, 32, 32, 16}}), 29.7);
    // The regions cover 48 x 32 although the picture is 40 x 24, so the decoder must crop the
    // canvas on the right and at the bottom.
    add("YUV, range coder, past W and H",
        region_file_spec(0x0102, 2, 2, 40, 24, {{0, 0, 32, 32}, {32, 0, 16, 16}, {32, 16, 16, 16}}), 30.1);
    {
        // The second column is split into two regions of 16 x 8, so a region's position cannot be
        // derived from a plain row of equal tiles.
        RegionFileSpec fileSpec = region_file_spec(0x0102, 1, 2, 48, 16, {{0, 0, 16, 16}, {16, 0, 16, 8}, {16, 8, 16, 8},
                                                               {32, 0, 16, 16}});
        fileSpec.countEscape = true;
        add("YUV, masks, count escape, four regions", fileSpec, 28.2);
    }
    {
        RegionFileSpec fileSpec = region_file_spec(0x0104, 2, 1, 32, 32, {{0, 0, 32, 32}});
        fileSpec.quantizers = {QuantizerEntrySpec{6, 8, 1, 128}, QuantizerEntrySpec{8, 0, 0, 0}};
        RegionEncoderOptions options;
        options.perPositionClassBits = true;
        options.predictDomains = false;
        add("EUV, range coder, two quantizers, per-position classes", fileSpec, 31.3, options);
    }
    {
        RegionFileSpec fileSpec = region_file_spec(0x0101, 1, 2, 32, 32, {{0, 0, 32, 32}});
        fileSpec.quantizers = {QuantizerEntrySpec{6, 9, 4, 1024}, QuantizerEntrySpec{7, 6, 24, 1200}};
        add("gray, masks, two quantizers of different widths", fileSpec, 31.5);
    }
    // Both profiles share the layout, the tolerance and the floor; only the range coder run also
    // uses per-position class bits.
    for (uint32_t profile : {1u, 2u}) {
        RegionEncoderOptions options;
        options.groupTolerance = 120.0;  // many 2 x 2 and 4 x 4 groups
        options.perPositionClassBits = profile == 2;
        add(profile == 1 ? "YUV, masks, coarse groups" : "YUV, range coder, coarse groups, per-position classes",
            region_file_spec(0x0102, profile, 2, 64, 32, {{0, 0, 64, 32}}), 25.2, options);
    }
    return cases;
}

// PSNR floors sit about 0.5 dB below the measured values, so a regression in
// any stage of the pipeline shows.
TEST(DecodeRegionFile, RoundTripsResembleTheSource) {
    // Every case gets its own directory. A failed decode ends the whole test, since there would be
    // no pixels to measure, while a low PSNR only marks the case and lets the next ones run.
    for (const RoundTrip &c : round_trips()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const CanvasPicture source = source_for(c.fileSpec);
        const Bytes file = encode_region_file(source, c.fileSpec, c.options);
        Decoded d = run(dir, file);
        ASSERT_EQ(d.code, 0);
        EXPECT_EQ(uint32_t(d.width), c.fileSpec.width);
        EXPECT_EQ(uint32_t(d.height), c.fileSpec.height);
        const double quality = psnr(d.rgb, source_rgb(source, c.fileSpec.width, c.fileSpec.height));
        std::printf("  %-56s PSNR %.2f dB\n", c.name, quality);
        EXPECT_GE(quality, c.minimumPsnr);
    }
}

// The pictures are compared byte for byte, which is stricter than a PSNR floor: one differing
// transform that touches a visible pixel fails the test.
TEST(DecodeRegionFile, BothProfilesDecodeTheSameTransformsAlike) {
    // The encoder plans identical transforms for both profiles, so the two
    // entropy decoders must hand the engine identical records.
    std::vector<Bytes> pictures;
    for (uint32_t profile : {1u, 2u}) {
        RegionFileSpec fileSpec = region_file_spec(0x0104, profile, 2, 48, 32, {{0, 0, 32, 32}, {32, 0, 16, 32}});
        RegionEncoderOptions options;
        options.groupTolerance = 120.0;
        TempDir dir;
        Decoded d = run(dir, encode_region_file(source_for(fileSpec), fileSpec, options));
        ASSERT_EQ(d.code, 0);
        pictures.push_back(d.rgb);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST(DecodeRegionFile, RegionsArePlacedOnTheCanvas) {
    // Two flat regions of different grey and chroma levels side by side: the
    // decoded picture must show each level exactly where its region lies.
    RegionFileSpec fileSpec = region_file_spec(0x0102, 2, 2, 24, 8, {{0, 0, 16, 8}, {16, 0, 8, 8}});
    // The plane holds 8 rows of luma, 24 wide, followed by 4 rows in which U and V lie side by
    // side, 12 wide each. All rows share the stride of 24, so V starts 12 columns after U.
    CanvasPicture source = source_for(fileSpec);
    const int32_t cw = 24;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < cw; ++x) source.plane[size_t(y) * cw + x] = x < 16 ? 80 : 160;
    // The region border at luma column 16 falls on chroma column 8, since chroma has half the
    // resolution.
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 12; ++c) {
            source.plane[size_t(8 + r) * cw + c] = c < 8 ? 100 : 150;            // U
            source.plane[size_t(8 + r) * cw + 12 + c] = c < 8 ? 140 : 110;       // V
        }
    TempDir dir;
    Decoded d = run(dir, encode_region_file(source, fileSpec));
    ASSERT_EQ(d.code, 0);
    const Bytes expected = source_rgb(source, 24, 8);
    // Away from the region border (where chroma interpolation mixes both).
    for (int32_t x : {0, 5, 13, 19, 23}) {
        // Row 3 is checked at both outer edges and at columns 13 and 19, three pixels either side
        // of the border at 16. The tolerance of 6 leaves room for coding loss, yet is far below
        // the luma gap of 80 between the regions.
        SCOPED_TRACE(x);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(d.rgb[size_t(3 * 8 + x) * 3 + ch], expected[size_t(3 * 8 + x) * 3 + ch], 6);
    }
}

// The steps share one directory and depend on their order: no template is present at first, then a
// valid one, then two invalid ones under the same name.
TEST(DecodeRegionFile, TemplateIsLoadedByTheFirstRegionThatUsesIt) {
    RegionFileSpec fileSpec = region_file_spec(0x0102, 1, 2, 64, 16, {{0, 0, 32, 16}, {32, 0, 16, 16}, {48, 0, 16, 16}});
    TemplateRefSpec ref;
    // The stored name has a folder and capitals, while the file written later is plain lower case
    // beside the picture. The lookup must therefore manage without the folder.
    ref.name = text_bytes("Textures\\Stone.FTT");
    fileSpec.references = {ref};
    fileSpec.fttOffsetBits = 5;
    fileSpec.fttOffsetStep = 16;
    fileSpec.fttOffsetBase = 0;
    RegionEncoderOptions options;
    // Size and identity are copied from the reference so that picture file and template agree; the
    // identity is later changed on purpose.
    options.templatePicture.width = ref.width;
    options.templatePicture.height = ref.height;
    options.templatePicture.identity = ref.identity;
    const CanvasPicture source = source_for(fileSpec);
    // Encoded before any region is allowed to use the template, so this file names a template that
    // no block refers to.
    const Bytes unused = encode_region_file(source, fileSpec, options);
    options.templateRegions = {1, 2};  // the third region reuses the loaded template
    const Bytes used = encode_region_file(source, fileSpec, options);
    const Bytes ftt = make_ftt_file(options.templatePicture);

    TempDir dir;
    // The directory holds no template yet. An unused reference must not cause an error, whereas a
    // used one gives -8.
    EXPECT_EQ(run(dir, unused).code, 0) << "a reference without template blocks needs no file";
    EXPECT_EQ(run(dir, used).code, -8) << "missing although the first region decoded";

    write_file(dir.file("stone.ftt"), ftt);  // found under the second spelling
    Decoded d = run(dir, used);
    ASSERT_EQ(d.code, 0);
    const double quality = psnr(d.rgb, source_rgb(source, 64, 16));
    std::printf("  template round trip PSNR %.2f dB\n", quality);
    EXPECT_GE(quality, 29.8);

    // Only the identity differs from the valid template, so the change from 0 to -7 can have no
    // other cause.
    TemplatePicture wrong = options.templatePicture;
    wrong.identity += 1;
    write_file(dir.file("stone.ftt"), make_ftt_file(wrong));
    EXPECT_EQ(run(dir, used).code, -7) << "identity off by one";
    // Starts again from the valid bytes, so the one surplus byte is the only difference: a
    // template file must have exactly the expected length.
    Bytes longer = ftt;
    longer.push_back(0);
    write_file(dir.file("stone.ftt"), longer);
    EXPECT_EQ(run(dir, used).code, -7) << "one extra byte";
}

// Each region's stream is preceded by its 32-bit little-endian length, and the payload must be
// used up exactly when the last region ends. The cases break this rule at different places and all
// expect -7.
TEST(DecodeRegionFile, PayloadAccountingErrors) {
    RegionFileSpec fileSpec = region_file_spec(0x0101, 2, 2, 32, 16, {{0, 0, 16, 16}, {16, 0, 16, 16}});
    const CanvasPicture source = source_for(fileSpec);
    const std::vector<Bytes> streams = encode_region_streams(source, fileSpec);
    // The declared length is given apart from the bytes, so a case can claim more or less than it
    // supplies. The trailer follows without a length of its own.
    auto payload = [&](const std::vector<std::pair<uint32_t, Bytes>> &entries, const Bytes &trailer) {
        Bytes out;
        for (const auto &e : entries) {
            put_u32le(out, e.first);
            out.insert(out.end(), e.second.begin(), e.second.end());
        }
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    };
    const uint32_t b0 = uint32_t(streams[0].size()), b1 = uint32_t(streams[1].size());
    struct Case { const char *what; Bytes payload; int code; };
    const Case cases[] = {
        {"exact", payload({{b0, streams[0]}, {b1, streams[1]}}, {}), 0},
        {"bytes left after the last region", payload({{b0, streams[0]}, {b1, streams[1]}}, {0, 0, 0, 0, 0}), -7},
        {"second length cut short", payload({{b0, streams[0]}}, {0, 0}), -7},
        {"zero length", payload({{0, {}}, {b1, streams[1]}}, {}), -7},
        {"length past the payload", payload({{b0, streams[0]}, {b1 + 1, streams[1]}}, {}), -7},
        {"stream with four bytes unread", payload({{b0 + 4, streams[0]}}, {0, 0, 0, 0}), -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The hand-made payload takes the place of an encoded one, while size and regions stay
        // those of the valid file.
        RegionFileSpec s = fileSpec;
        s.rawPayload = c.payload;
        TempDir dir;
        EXPECT_EQ(run(dir, write_region_file(s)).code, c.code);
    }
}

// Switching the filter on is shown by equality as well as difference: 22 and 23 give the same
// picture, 24 changes it, and 25 changes nothing more.
TEST(DecodeRegionFile, ChromaIsDeblockedFromStep24) {
    // Identical streams (every group uses quantizer 0); only the second
    // quantizer's step, and with it deblockStep, differs.
    auto decode_with_step = [](uint32_t step) {
        // The first quantizer keeps step 30 in all runs. As 22 and 23 still decode without the
        // filter, that entry alone does not switch it on.
        RegionFileSpec fileSpec = region_file_spec(0x0102, 2, 2, 32, 32, {{0, 0, 32, 32}});
        fileSpec.quantizers = {QuantizerEntrySpec{6, 7, 30, 600}, QuantizerEntrySpec{6, 7, step, 600}};
        RegionEncoderOptions options;
        // Pinning the selector to 0 keeps the second quantizer out of the coded groups. Without
        // this its step would also alter the decoded values, and the comparison would no longer
        // isolate the filter.
        options.onlySelector = 0;
        TempDir dir;
        Decoded d = run(dir, encode_region_file(source_for(fileSpec), fileSpec, options));
        EXPECT_EQ(d.code, 0);
        return d.rgb;
    };
    const Bytes at22 = decode_with_step(22), at23 = decode_with_step(23), at24 = decode_with_step(24),
                at25 = decode_with_step(25);
    EXPECT_EQ(at22, at23);
    EXPECT_NE(at23, at24);
    EXPECT_EQ(at24, at25);
}

// Each 8 x 8 region has four 4 x 4 luma blocks, and one U and one V block of 4 x 4. Five regions
// therefore give 5 * 4 = 20 luma and 5 * 2 = 10 chroma blocks.
TEST(DecodeRegionFile, InformationModeCountsRegions) {
    RegionFileSpec fileSpec = region_file_spec(0x0102, 2, 2, 40, 8, {{0, 0, 8, 8}, {8, 0, 8, 8}, {16, 0, 8, 8}, {24, 0, 8, 8},
                                                          {32, 0, 8, 8}});
    TempDir dir;
    Decoded d = run(dir, encode_region_file(source_for(fileSpec), fileSpec), 3);
    EXPECT_EQ(d.code, 0);
    // The line end after 5, like the space after 20 and 10 below, keeps a longer number such as 50
    // or 200 from matching.
    EXPECT_NE(d.text.find("Regions decoded: 5\n"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("Luminance range blocks by class: 20 "), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("Chroma range blocks by class: 10 "), std::string::npos) << d.text;
}

// Both files are written without encoding a picture, as the refusal has to come from the declared
// values. The canvas of 16384 x 8200 is 134,348,800 luma samples and gives -10; colour code
// 0x0103, which none of the round trips use, gives -6.
TEST(DecodeRegionFile, OversizedCanvasAndLayoutCodes) {
    RegionFileSpec big = region_file_spec(0x0101, 2, 2, 16384, 8200, {{0, 0, 16384, 8200}});
    TempDir dir;
    EXPECT_EQ(run(dir, write_region_file(big)).code, -10);
    RegionFileSpec odd = region_file_spec(0x0103, 2, 2, 8, 8, {{0, 0, 8, 8}});
    EXPECT_EQ(run(dir, write_region_file(odd)).code, -6);
}

}  // namespace
