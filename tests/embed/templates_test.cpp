// How the embedder functions find a region file's template: beside the input
// file, in a named directory (with the usual spellings), through a callback
// that is given the stored name, or not at all.
#include <gtest/gtest.h>

#include <string>

#include "ifsdecode.h"
#include "support/embed_records.h"
#include "support/png_read.h"
#include "support/region_encoder.h"

namespace {

// A picture whose second and third regions copy from the template named
// "Textures\Stone.FTT", and the same picture coded without template blocks.
struct TemplateFixture {
    // Regions 1 and 2 hold template blocks, so decoding needs the template.
    Bytes used;
    // Holds no template blocks, though its spec still lists the reference, so it must decode with
    // no template at hand.
    Bytes unused;
    Bytes ftt;
    // Kept so that a test can build a template file that differs in a single field.
    TemplatePicture picture;

    TemplateFixture() {
        // The three regions sit side by side and fill the 64 x 16 picture: x from 0 to 32, 32 to
        // 48 and 48 to 64.
        RegionFileSpec fileSpec =
            region_file_spec(0x0102, 1, 2, 64, 16, {{0, 0, 32, 16}, {32, 0, 16, 16}, {48, 0, 16, 16}});
        TemplateRefSpec ref;
        // The stored name holds a single backslash and a directory part. The tests on disk write
        // only stone.ftt or STONE.FTT, so the lookup has to drop the directory and try other
        // letter cases.
        ref.name = text_bytes("Textures\\Stone.FTT");
        fileSpec.references = {ref};
        fileSpec.fttOffsetBits = 5;
        fileSpec.fttOffsetStep = 16;
        RegionEncoderOptions options;
        // Size and identity are taken from the reference so that the two agree; a template with
        // another identity is refused as damaged.
        picture.width = ref.width;
        picture.height = ref.height;
        picture.identity = ref.identity;
        options.templatePicture = picture;
        const CanvasPicture source = make_canvas_picture(1, 64, 16);
        // This must be encoded before templateRegions is set below, because both calls share the
        // same options object.
        unused = encode_region_file(source, fileSpec, options);
        // Region indices count from zero, so these are the second and third regions.
        options.templateRegions = {1, 2};
        used = encode_region_file(source, fileSpec, options);
        ftt = make_ftt_file(picture);
    }
};

// Built on the first call and then shared by the tests, hence const; a test that needs a variant
// copies the part it changes.
const TemplateFixture &fixture() {
    static const TemplateFixture f;
    return f;
}

// The pixels of modus 2 with the template beside the file.
Bytes expected_pixels() {
    // A directory of its own keeps these files out of the calling test's directories, where an
    // extra template would change what the lookup finds.
    TempDir dir;
    write_file(dir.file("stone.ftt"), fixture().ftt);
    write_file(dir.file("a.fif"), fixture().used);
    ResultPtr png(ifsdecode_process(dir.file("a.fif").c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES));
    EXPECT_EQ(png->code, 0);
    return decode_png(Bytes(png->data, png->data + png->size)).rgb;
}

TEST(EmbedTemplates, BesideTheInputFileByDefault) {
    TempDir dir;
    write_file(dir.file("picture.bin"), fixture().used);
    // This has to run before the template is written: the directory holds only the picture, so the
    // lookup must fail.
    ImagePtr missing(ifsdecode_decode_file(dir.file("picture.bin").c_str(), nullptr));
    EXPECT_EQ(missing->code, IFSDECODE_ERR_TEMPLATE);
    write_file(dir.file("STONE.FTT"), fixture().ftt);  // the third spelling
    ImagePtr found(ifsdecode_decode_file(dir.file("picture.bin").c_str(), nullptr));
    ASSERT_EQ(found->code, 0);
    EXPECT_TRUE(pixels_of(*found) == expected_pixels());

    // STONE.FTT still lies beside the picture, so the failure below shows that this setting turns
    // off the search there too.
    const ifsdecode_options none = options_with(IFSDECODE_TEMPLATES_NONE);
    EXPECT_EQ(ImagePtr(ifsdecode_decode_file(dir.file("picture.bin").c_str(), &none))->code, IFSDECODE_ERR_TEMPLATE);
    EXPECT_EQ(decode_bytes(fixture().used)->code, IFSDECODE_ERR_TEMPLATE) << "memory: no template by default";
    EXPECT_EQ(decode_bytes(fixture().used, &none)->code, IFSDECODE_ERR_TEMPLATE);
    EXPECT_EQ(decode_bytes(fixture().unused, &none)->code, 0) << "no template block, no template needed";
}

TEST(EmbedTemplates, NamedDirectoryWithTheUsualSpellings) {
    TempDir dir, elsewhere;
    write_file(dir.file("stone.ftt"), fixture().ftt);
    const Bytes expected = expected_pixels();
    // Trailing slashes, single or double, must lead to the same directory.
    for (const std::string &directory : {dir.path, dir.path + "/", dir.path + "//"}) {
        SCOPED_TRACE(directory);
        const ifsdecode_options options = options_with(IFSDECODE_TEMPLATES_DIRECTORY, directory.c_str());
        ImagePtr image = decode_bytes(fixture().used, &options);
        ASSERT_EQ(image->code, 0);
        EXPECT_TRUE(pixels_of(*image) == expected);
    }
    // The named directory replaces the input's own.
    write_file(elsewhere.file("a.fif"), fixture().used);
    const ifsdecode_options options = options_with(IFSDECODE_TEMPLATES_DIRECTORY, dir.path.c_str());
    // No template lies beside this a.fif, so success can only come from the named directory.
    EXPECT_EQ(ImagePtr(ifsdecode_decode_file(elsewhere.file("a.fif").c_str(), &options))->code, 0);
    const ifsdecode_options empty = options_with(IFSDECODE_TEMPLATES_DIRECTORY, elsewhere.path.c_str());
    write_file(dir.file("a.fif"), fixture().used);
    // The reverse case: stone.ftt is beside the input but the named directory has none, and there
    // is no falling back to the input's own directory.
    EXPECT_EQ(ImagePtr(ifsdecode_decode_file(dir.file("a.fif").c_str(), &empty))->code, IFSDECODE_ERR_TEMPLATE);
}

TEST(EmbedTemplates, CallbackIsGivenTheStoredNameOnceAndOnlyWhenNeeded) {
    TemplateServer server;
    server.file = fixture().ftt;
    const ifsdecode_options options = server.options();
    ImagePtr image = decode_bytes(fixture().used, &options);
    ASSERT_EQ(image->code, 0);
    EXPECT_TRUE(pixels_of(*image) == expected_pixels());
    EXPECT_EQ(server.calls, 1) << "two regions use the template; it is asked for once";
    EXPECT_EQ(server.lastName, "Textures\\Stone.FTT");

    // The options made above still point at this server, so its counter is reset and used again
    // instead of building a new one.
    server.calls = 0;
    EXPECT_EQ(decode_bytes(fixture().unused, &options)->code, 0);
    EXPECT_EQ(server.calls, 0);

    // A callback also serves the file functions, in place of the directory.
    TempDir dir;
    write_file(dir.file("a.fif"), fixture().used);
    EXPECT_EQ(ImagePtr(ifsdecode_decode_file(dir.file("a.fif").c_str(), &options))->code, 0);
    EXPECT_EQ(server.calls, 1);
}

TEST(EmbedTemplates, CallbackAnswersAndBytesDecideTheCode) {
    TemplatePicture otherIdentity = fixture().picture;
    // The file stays well formed but no longer matches the identity stored in the picture's
    // reference.
    otherIdentity.identity += 1;
    Bytes longer = fixture().ftt;
    longer.push_back(0);
    struct Case {
        const char *what;
        int32_t answer;
        bool nullData;
        Bytes file;
        int32_t code;
    };
    // TEMPLATE is the code when no bytes were obtained, DAMAGED when bytes arrived but are not the
    // right template. The rows answering 0 and -5 still supply a good file, so the answer alone
    // must decide them.
    const Case cases[] = {
        {"found", 1, false, fixture().ftt, 0},
        {"not found", 0, false, fixture().ftt, IFSDECODE_ERR_TEMPLATE},
        {"lookup failed", -5, false, fixture().ftt, IFSDECODE_ERR_TEMPLATE},
        {"found without bytes", 1, true, fixture().ftt, IFSDECODE_ERR_TEMPLATE},
        {"empty file", 1, false, Bytes(), IFSDECODE_ERR_TEMPLATE},
        {"other identity", 1, false, make_ftt_file(otherIdentity), IFSDECODE_ERR_DAMAGED},
        {"one byte more", 1, false, longer, IFSDECODE_ERR_DAMAGED},
        {"header only", 1, false, Bytes(fixture().ftt.begin(), fixture().ftt.begin() + 26), IFSDECODE_ERR_DAMAGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server for each case starts the call count at zero.
        TemplateServer server;
        server.answer = c.answer;
        server.nullData = c.nullData;
        server.file = c.file;
        const ifsdecode_options options = server.options();
        ImagePtr image = decode_bytes(fixture().used, &options);
        EXPECT_EQ(image->code, c.code);
        // Pixels must be null exactly when the code is not 0, so a refused template leaves no
        // partial picture.
        EXPECT_EQ(image->pixels == nullptr, c.code != 0);
        // One call even on failure: a bad answer or bad bytes must not lead to a second request.
        EXPECT_EQ(server.calls, 1);
    }
}

}  // namespace
