// The embedder functions' contract: options and argument checks, the
// caller's limits, code texts, the version and the kind of a file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ifsdecode.h"
#include "report_frame.h"
#include "support/embed_records.h"
#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/region_encoder.h"

namespace {

// One fixture per decoded variant, with the pixel count its limit applies
// to (the coded canvas, which may be larger than the picture).
struct LimitFixture {
    const char *name;
    Bytes file;
    // A maxPixels of exactly this value must pass and one less must be refused, so it has to be
    // exact.
    uint64_t limitedPixels;
};

std::vector<LimitFixture> limit_fixtures() {
    std::vector<LimitFixture> fixtures;
    fixtures.push_back({"fixed", encode_fixed_file(make_test_picture(16, 8)), 16 * 8});
    // The picture is 40 x 24, but the regions reach x = 32 + 16 = 48 and y = 16 + 16 = 32. The
    // limit therefore applies to 48 * 32 = 1536 pixels, not to the 960 visible ones.
    RegionFileSpec region =
        region_file_spec(0x0102, 2, 2, 40, 24, {{0, 0, 32, 32}, {32, 0, 16, 16}, {32, 16, 16, 16}});
    fixtures.push_back({"region, canvas past the picture", encode_region_file(make_canvas_picture(1, 48, 32), region),
                        48 * 32});
    Fif1Picture progressive;
    progressive.canvasWidth = 32;
    progressive.canvasHeight = 32;
    progressive.y.assign(32 * 32, 0);
    // The cast wraps at 256, so sample 37 is 259 - 256 = 3. The canvas of 32 * 32 = 1024 pixels is
    // again larger than the picture, 24 x 20 = 480.
    for (size_t i = 0; i < progressive.y.size(); ++i) progressive.y[i] = uint8_t(i * 7);
    Fif1Options options;
    options.width = 24;
    options.height = 20;
    options.flatness = 10;
    fixtures.push_back({"progressive, canvas past the picture", write_fif1(progressive, options), 32 * 32});
    return fixtures;
}

// Every embedder function that takes input, as "code of the record"; for
// the information document, which is made for undecodable files too, the
// code the document reports.
using Call = std::function<int32_t(const Bytes &file, const ifsdecode_options *options)>;

struct NamedCall {
    // Not only a label for messages: the limit test picks out the sound functions by the start of
    // this name.
    const char *name;
    Call call;
};

// Brings functions with different arguments and record types to one signature, so that a test can
// loop over them. The directory must outlive the returned calls, since the file versions write
// their input into it.
std::vector<NamedCall> every_call(const TempDir &dir) {
    const std::string path = dir.file("input");
    // The path is captured by value because the closures are used after this function has
    // returned. All file calls share this one path and rewrite it each time, so they must run one
    // after another.
    auto viaFile = [path](auto function) {
        return [path, function](const Bytes &file, const ifsdecode_options *options) {
            write_file(path, file);
            return function(path.c_str(), options);
        };
    };
    auto viaMemory = [](auto function) {
        return [function](const Bytes &file, const ifsdecode_options *options) {
            return function(file.data(), file.size(), options);
        };
    };
    // The temporary owner frees the record at the end of the full expression, after the code has
    // been copied out.
    auto imageCode = [](ifsdecode_image *image) { return ImagePtr(image)->code; };
    auto resultCode = [](ifsdecode_result *result) { return ResultPtr(result)->code; };
    // A refused argument shows in the record's own code, and then there may be no document to
    // parse. Otherwise the record says 0 and the file's result is inside the JSON: an unknown file
    // gives record code 0 and the unknown-format code in the document.
    auto documentCode = [](ifsdecode_result *raw) {
        ResultPtr result(raw);
        if (result->code != 0) return result->code;
        return nlohmann::json::parse(result->text)["code"].get<int32_t>();
    };
    return {
        {"decode_memory", viaMemory([=](const uint8_t *d, uint64_t n, const ifsdecode_options *o) {
             return imageCode(ifsdecode_decode_memory(d, n, o));
         })},
        {"decode_file", viaFile([=](const char *p, const ifsdecode_options *o) {
             return imageCode(ifsdecode_decode_file(p, o));
         })},
        {"png_memory", viaMemory([=](const uint8_t *d, uint64_t n, const ifsdecode_options *o) {
             return resultCode(ifsdecode_png_memory(d, n, o));
         })},
        {"png_file", viaFile([=](const char *p, const ifsdecode_options *o) {
             return resultCode(ifsdecode_png_file(p, o));
         })},
        {"sound_memory", viaMemory([=](const uint8_t *d, uint64_t n, const ifsdecode_options *o) {
             return resultCode(ifsdecode_sound_memory(d, n, o));
         })},
        {"sound_file", viaFile([=](const char *p, const ifsdecode_options *o) {
             return resultCode(ifsdecode_sound_file(p, o));
         })},
        {"info_memory", viaMemory([=](const uint8_t *d, uint64_t n, const ifsdecode_options *o) {
             return documentCode(ifsdecode_info_memory(d, n, o));
         })},
        {"info_file", viaFile([=](const char *p, const ifsdecode_options *o) {
             return documentCode(ifsdecode_info_file(p, o));
         })},
    };
}

// Options in a larger struct, as a caller built against a later version
// would pass them.
struct LaterOptions {
    // Must stay the first member: the library receives a pointer to it and reaches the bytes
    // behind it only through structSize.
    ifsdecode_options known;
    uint8_t later[24];
};

TEST(EmbedApi, OptionsAreCheckedByEveryFunction) {
    TempDir dir;
    // These bytes are in no known format, so accepted options lead to the unknown-format code and
    // refused ones to the argument code. The two outcomes can be told apart without decoding a
    // picture, and they show that options are checked before the content.
    const Bytes unknown = {'n', 'o', 't', ' ', 'f', 'i', 'f'};
    LaterOptions later = {};
    ifsdecode_options_init(&later.known);
    // Has to come after the init call, which sets the size of the known struct. The tail is
    // already zero from the initialiser.
    later.known.structSize = sizeof(LaterOptions);
    struct Case {
        const char *what;
        std::function<void(ifsdecode_options &)> edit;
        bool accepted;
    };
    // Each case changes the defaults in one respect. A size may go up to 4096, and 4097 is
    // refused. Limits above the library's own are not an error, and a template mode that needs a
    // directory or a function is refused without it.
    const Case cases[] = {
        {"defaults", [](ifsdecode_options &) {}, true},
        {"struct size 0", [](ifsdecode_options &o) { o.structSize = 0; }, false},
        {"struct size one short", [](ifsdecode_options &o) { o.structSize = sizeof(o) - 1; }, false},
        {"struct size above 4096", [](ifsdecode_options &o) { o.structSize = 4097; }, false},
        {"unknown template mode", [](ifsdecode_options &o) { o.templateMode = 4; }, false},
        {"directory without a name", [](ifsdecode_options &o) { o.templateMode = IFSDECODE_TEMPLATES_DIRECTORY; },
         false},
        {"directory with an empty name",
         [](ifsdecode_options &o) {
             o.templateMode = IFSDECODE_TEMPLATES_DIRECTORY;
             o.templateDirectory = "";
         },
         false},
        {"callback without a function", [](ifsdecode_options &o) { o.templateMode = IFSDECODE_TEMPLATES_CALLBACK; },
         false},
        {"a thread count", [](ifsdecode_options &o) { o.threads = 8; }, true},
        {"limits above the library's", [](ifsdecode_options &o) { o.maxPixels = o.maxInputBytes = UINT64_MAX; },
         true},
    };
    for (const NamedCall &call : every_call(dir)) {
        SCOPED_TRACE(call.name);
        // Null options stand for the defaults.
        EXPECT_EQ(call.call(unknown, nullptr), IFSDECODE_ERR_UNKNOWN);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // Fresh options for each case, so that one edit cannot leak into the next.
            ifsdecode_options options;
            ifsdecode_options_init(&options);
            c.edit(options);
            EXPECT_EQ(call.call(unknown, &options), c.accepted ? IFSDECODE_ERR_UNKNOWN : IFSDECODE_ERR_ARGUMENT);
        }
        EXPECT_EQ(call.call(unknown, &later.known), IFSDECODE_ERR_UNKNOWN) << "unknown fields at their defaults";
        // The very last byte is set, so a check that stops short of structSize would miss it. It
        // is cleared again below because the struct is shared by all the calls in this loop.
        later.later[23] = 1;
        EXPECT_EQ(call.call(unknown, &later.known), IFSDECODE_ERR_ARGUMENT) << "an unknown field set";
        later.later[23] = 0;
    }
}

TEST(EmbedApi, ArgumentsAndUnreadableFiles) {
    TempDir dir;
    const uint8_t byte = 0;
    // A null pointer is an argument error only with a length above 0. With length 0 it is an empty
    // file, just like a valid pointer with length 0, and gives the unknown-format code.
    EXPECT_EQ(ImagePtr(ifsdecode_decode_memory(nullptr, 1, nullptr))->code, IFSDECODE_ERR_ARGUMENT);
    EXPECT_EQ(ImagePtr(ifsdecode_decode_memory(nullptr, 0, nullptr))->code, IFSDECODE_ERR_UNKNOWN);
    EXPECT_EQ(ImagePtr(ifsdecode_decode_memory(&byte, 0, nullptr))->code, IFSDECODE_ERR_UNKNOWN);
    EXPECT_EQ(ResultPtr(ifsdecode_png_memory(nullptr, 8, nullptr))->code, IFSDECODE_ERR_ARGUMENT);
    EXPECT_EQ(ResultPtr(ifsdecode_sound_memory(nullptr, 8, nullptr))->code, IFSDECODE_ERR_ARGUMENT);
    // The cast gives both list entries the same type; with a plain nullptr the type of the list
    // could not be deduced.
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(ImagePtr(ifsdecode_decode_file(path, nullptr))->code, IFSDECODE_ERR_ARGUMENT);
        EXPECT_EQ(ResultPtr(ifsdecode_png_file(path, nullptr))->code, IFSDECODE_ERR_ARGUMENT);
        EXPECT_EQ(ResultPtr(ifsdecode_sound_file(path, nullptr))->code, IFSDECODE_ERR_ARGUMENT);
    }
    // A missing file, a directory and a device share one code. None of the three is refused for
    // its name.
    for (const std::string &path : {dir.file("missing.fif"), dir.path, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ImagePtr(ifsdecode_decode_file(path.c_str(), nullptr))->code, IFSDECODE_ERR_OPEN);
        EXPECT_EQ(ResultPtr(ifsdecode_png_file(path.c_str(), nullptr))->code, IFSDECODE_ERR_OPEN);
        EXPECT_EQ(ResultPtr(ifsdecode_sound_file(path.c_str(), nullptr))->code, IFSDECODE_ERR_OPEN);
    }
}

TEST(EmbedApi, AnyFileNameDecodes) {
    TempDir dir;
    const Bytes file = encode_fixed_file(make_test_picture(16, 8));
    const ImagePtr reference = decode_bytes(file);
    ASSERT_EQ(reference->code, 0);
    // Includes ".fif" and names without the extension, which has_fif_extension refuses: these
    // functions have no name check, unlike ifsdecode_process.
    for (const char *name : {"picture", "picture.fi", "picture.png", ".fif", "tmp-8Hx2"}) {
        SCOPED_TRACE(name);
        write_file(dir.file(name), file);
        ImagePtr image(ifsdecode_decode_file(dir.file(name).c_str(), nullptr));
        ASSERT_EQ(image->code, 0);
        // Compared inside EXPECT_TRUE so that a difference does not print every pixel byte.
        EXPECT_TRUE(pixels_of(*image) == pixels_of(*reference));
    }
}

TEST(EmbedApi, CallerLimitsOnPixelsAndInputBytes) {
    TempDir dir;
    const std::vector<NamedCall> calls = every_call(dir);
    for (const LimitFixture &f : limit_fixtures()) {
        SCOPED_TRACE(f.name);
        // Shows that the fixture decodes without limits, so a later refusal can only come from the
        // limit.
        ASSERT_EQ(decode_bytes(f.file)->code, 0);
        ifsdecode_options options;
        ifsdecode_options_init(&options);
        options.maxPixels = f.limitedPixels;
        // Every function that decodes (the sound is only looked up).
        auto decodes = [](const NamedCall &call) { return std::string(call.name).rfind("sound", 0) != 0; };
        for (const NamedCall &call : calls) {
            if (decodes(call)) {
                EXPECT_EQ(call.call(f.file, &options), 0) << call.name;
            }
        }
        // One pixel below the canvas. For the fixtures whose canvas is larger, the visible picture
        // would still fit, so this also shows that the canvas is what counts.
        options.maxPixels = f.limitedPixels - 1;
        for (const NamedCall &call : calls) {
            if (decodes(call)) {
                EXPECT_EQ(call.call(f.file, &options), IFSDECODE_ERR_TOO_LARGE) << call.name;
            }
        }

        // Back to the defaults to drop the pixel limit; otherwise it would cause the too-large
        // code by itself.
        ifsdecode_options_init(&options);
        options.maxInputBytes = f.file.size();
        // Only the too-large code is ruled out here, because a sound call on a picture without
        // sound need not return 0. One byte less, below, must stop every function, the sound ones
        // included.
        for (const NamedCall &call : calls) EXPECT_NE(call.call(f.file, &options), IFSDECODE_ERR_TOO_LARGE) << call.name;
        options.maxInputBytes = f.file.size() - 1;
        for (const NamedCall &call : calls) EXPECT_EQ(call.call(f.file, &options), IFSDECODE_ERR_TOO_LARGE) << call.name;
    }
}

TEST(EmbedApi, ImageRecordIsOneBlock) {
    ImagePtr image = decode_bytes(encode_fixed_file(make_test_picture(24, 16)));
    ASSERT_EQ(image->code, 0);
    EXPECT_EQ(image->width, 24);
    EXPECT_EQ(image->height, 16);
    // 24 pixels of 3 bytes make 72, so rows follow each other without padding.
    EXPECT_EQ(image->stride, 72);
    EXPECT_EQ(image->size, 72u * 16u);
    // The pixels start right behind the record in the same block, so freeing the record frees them
    // as well and they must not be used afterwards.
    EXPECT_EQ(image->pixels, reinterpret_cast<uint8_t *>(image.get() + 1));
}

TEST(EmbedApi, CodeTexts) {
    // -1 to -10: the report's short texts.
    for (int32_t code = -10; code <= -1; ++code) EXPECT_STREQ(ifsdecode_code_text(code), error_short_text(code));
    // -14 is just past the last known code and 1 is on the wrong side of 0. INT32_MIN cannot be
    // negated in 32 bits, so a lookup by -code has to check the range first.
    const std::vector<std::pair<int32_t, const char *>> texts = {
        {0, "OK"},
        {-11, "output file cannot be written"},
        {-12, "invalid modus (not 1, 2 or 3)"},
        {-13, "file carries no such part (no attached sound)"},
        {-14, "unknown code"},
        {1, "unknown code"},
        {INT32_MIN, "unknown code"},
    };
    for (const auto &t : texts) EXPECT_STREQ(ifsdecode_code_text(t.first), t.second) << t.first;

    // The report's status line uses the same short texts.
    TempDir dir;
    // The first eight bytes are a complete fixed-profile header, so the file is classified and
    // fails only afterwards. The .fif name is needed because ifsdecode_process checks it.
    write_file(dir.file("damaged.fif"), Bytes{'F', 'T', 'C', 0, 1, 1, 2, 1, 0});
    ResultPtr report(ifsdecode_process(dir.file("damaged.fif").c_str(), nullptr, IFSDECODE_MODUS_INFO));
    EXPECT_NE(std::string(report->text).find(std::string("Status: error -7 (") + ifsdecode_code_text(-7) + ")\n"),
              std::string::npos);
}

TEST(EmbedApi, VersionAndKinds) {
    // Written out in full, so this line has to change with the version.
    EXPECT_STREQ(ifsdecode_version(), "1.2.0");
    // Headers alone are enough: the kind is told from the first bytes, whether or not the file
    // could be decoded. The FTC entry with seven bytes is one short and stays unknown.
    const std::vector<std::pair<Bytes, int32_t>> kinds = {
        {{'F', 'T', 'C', 0, 1, 1, 2, 1}, IFSDECODE_KIND_FIXED},
        {{'F', 'T', 'C', 0, 3, 3, 0, 0}, IFSDECODE_KIND_REGION},
        {{'F', 'I', 'F', 1, 0, 0}, IFSDECODE_KIND_PROGRESSIVE},
        {{'F', 'T', 'C', 0, 1, 1, 1, 2}, IFSDECODE_KIND_VIDEO_POEM},
        {{'F', 'T', 'C', 0, 2, 2, 2, 2}, IFSDECODE_KIND_VIDEO_FJF},
        {{'F', 'T', 'C', 0, 5, 3, 0, 0}, IFSDECODE_KIND_UNSUPPORTED},
        {{'F', 'T', 'C', 0, 1, 1, 2}, IFSDECODE_KIND_UNKNOWN},
        {{}, IFSDECODE_KIND_UNKNOWN},
    };
    for (const auto &k : kinds) EXPECT_EQ(ifsdecode_classify(k.first.data(), k.first.size()), k.second);
    EXPECT_EQ(ifsdecode_classify(nullptr, 0), IFSDECODE_KIND_UNKNOWN);
    // The return value carries either a kind or an error code, so callers must check for an error
    // before using it as a kind.
    EXPECT_EQ(ifsdecode_classify(nullptr, 8), IFSDECODE_ERR_ARGUMENT);

    ifsdecode_options options;
    // Filled with a non-zero pattern first, so a field that the init function does not set shows
    // up in the checks below.
    memset(&options, 0xA5, sizeof options);
    ifsdecode_options_init(&options);
    EXPECT_EQ(options.structSize, sizeof(ifsdecode_options));
    EXPECT_EQ(options.templateMode, uint32_t(IFSDECODE_TEMPLATES_DEFAULT));
    EXPECT_EQ(options.templateDirectory, nullptr);
    EXPECT_EQ(options.maxPixels, 0u);
    // Null must be ignored; the test passes here simply by not crashing.
    ifsdecode_options_init(nullptr);
}

}  // namespace
