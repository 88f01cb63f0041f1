// Decoding on several threads gives what one thread gives: the same code,
// size and pixels, the same PNG bytes and the same information document
// (whose statistics are merged from the units), for every file the tests
// have and for damaged copies of files with many regions and tiles and of
// fixed-profile files whose pixel stages run on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ifsdecode.h"
#include "support/fif1_fixtures.h"
#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/photo_picture.h"
#include "support/region_encoder.h"
#include "support/test_files.h"

namespace {

const uint32_t kThreadCounts[] = {2, 3, 8, 64};

// Everything the embedder functions give for one input and thread count.
struct Outcome {
    int32_t code = 0, width = 0, height = 0;
    Bytes pixels;
    int32_t pngCode = 0;
    Bytes png;
    int32_t infoCode = 0;
    std::string info;
};

Bytes record_bytes(const ifsdecode_result *record) {
    return record && record->data ? Bytes(record->data, record->data + record->size) : Bytes();
}

// Decodes `path` from its file, or `bytes` from memory when path is empty.
Outcome decode_all(const std::string &path, const Bytes &bytes, ifsdecode_options options, uint32_t threads) {
    options.threads = threads;
    const bool fromFile = !path.empty();
    Outcome out;
    ifsdecode_image *image = fromFile ? ifsdecode_decode_file(path.c_str(), &options)
                                      : ifsdecode_decode_memory(bytes.data(), bytes.size(), &options);
    EXPECT_NE(image, nullptr);
    if (image) {
        out.code = image->code;
        out.width = image->width;
        out.height = image->height;
        if (image->pixels) out.pixels.assign(image->pixels, image->pixels + image->size);
    }
    free(image);
    ifsdecode_result *png = fromFile ? ifsdecode_png_file(path.c_str(), &options)
                                     : ifsdecode_png_memory(bytes.data(), bytes.size(), &options);
    out.pngCode = png ? png->code : 1;
    out.png = record_bytes(png);
    free(png);
    ifsdecode_result *info = fromFile ? ifsdecode_info_file(path.c_str(), &options)
                                      : ifsdecode_info_memory(bytes.data(), bytes.size(), &options);
    out.infoCode = info ? info->code : 1;
    const Bytes text = record_bytes(info);
    out.info.assign(text.begin(), text.end());
    free(info);
    return out;
}

void expect_same(const Outcome &one, const Outcome &many, const std::string &what) {
    EXPECT_EQ(many.code, one.code) << what;
    EXPECT_EQ(many.width, one.width) << what;
    EXPECT_EQ(many.height, one.height) << what;
    EXPECT_TRUE(many.pixels == one.pixels) << what << ": pixels differ";
    EXPECT_EQ(many.pngCode, one.pngCode) << what;
    EXPECT_TRUE(many.png == one.png) << what << ": PNG bytes differ";
    EXPECT_EQ(many.infoCode, one.infoCode) << what;
    EXPECT_EQ(many.info, one.info) << what;
}

ifsdecode_options default_options() {
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    return options;
}

// Returns the outcome on one thread after checking every other count against it.
Outcome expect_thread_independent(const std::string &path, const Bytes &bytes, const ifsdecode_options &options,
                                  const std::string &what) {
    const Outcome one = decode_all(path, bytes, options, 1);
    expect_same(one, decode_all(path, bytes, options, 0), what + ", threads 0");
    for (uint32_t threads : kThreadCounts) expect_same(one, decode_all(path, bytes, options, threads),
                                                      what + ", threads " + std::to_string(threads));
    return one;
}

// Every seed of the fuzz corpus and every sample, decoded from a folder that
// holds the templates of its own folder and the fixture writers' template.
TEST(ParallelDecode, CorpusAndSamplesMatchOneThread) {
    int decoded = 0;
    for (const char *folder : {"tests/fuzz/corpus", "samples"}) {
        const std::string source = std::string(IFSDECODE_SOURCE_DIR) + "/" + folder;
        TempDir work;
        write_file(work.file("stone.ftt"), make_ftt_file(TemplatePicture{}));
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(source)) {
            const std::string name = entry.path().filename().string();
            write_file(work.file(name), read_file(entry.path().string()));
            if (entry.path().extension() == ".fif") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        ASSERT_FALSE(names.empty()) << source;
        for (const std::string &name : names) {
            const Outcome one = expect_thread_independent(work.file(name), {}, default_options(), name);
            if (one.code == 0) ++decoded;
        }
    }
    EXPECT_GT(decoded, 20) << "the corpus holds decodable files of every still kind";
}

// Eight 16 x 16 regions of a 64 x 32 picture.
RegionFileSpec eight_region_spec(uint32_t colourCode, uint32_t profile) {
    std::vector<RegionRectSpec> regions;
    for (uint32_t y = 0; y < 32; y += 16)
        for (uint32_t x = 0; x < 64; x += 16) regions.push_back(RegionRectSpec{x, y, 16, 16});
    return region_file_spec(colourCode, profile, 2, 64, 32, regions);
}

Bytes region_file(uint32_t colourCode, uint32_t profile) {
    RegionFileSpec fileSpec = eight_region_spec(colourCode, profile);
    return encode_region_file(make_canvas_picture(chroma_mode_of(colourCode), 64, 32), fileSpec);
}

// Wide enough that refinement's tasks can run side by side (eight per row of
// blocks), with domains near their blocks as the encoder picks them.
Bytes fixed_file(int domainStep) {
    FixedEncoderOptions options;
    options.domainStep = domainStep;
    options.searchRadius = 1;
    return encode_fixed_file(make_photo_picture(512, 32), options);
}

Bytes progressive_file(bool colour) {
    Fif1Options options = tiled_options();  // 32 x 32 tiles: eight on a 128 x 64 canvas
    return write_fif1(make_picture(128, 64, colour, 3), options);
}

// Single-byte damage all over a file: whichever unit fails first in file
// order decides, whatever the threads finish first; damage that leaves a
// decodable file gives the same new picture.
void expect_damage_thread_independent(const Bytes &file, const std::string &what, size_t places, int leastFailures) {
    int failures = 0;
    for (size_t at = 0; at < file.size(); at += 1 + file.size() / places) {
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0xFF)}) {
            Bytes damaged = file;
            damaged[at] ^= flip;
            ifsdecode_options options = default_options();
            const Outcome one = decode_all("", damaged, options, 1);
            expect_same(one, decode_all("", damaged, options, 8), what + " byte " + std::to_string(at));
            if (one.code != 0) ++failures;
        }
    }
    EXPECT_GE(failures, leastFailures) << what << ": the damage reaches the checks";
}

TEST(ParallelDecode, MultiUnitAndFixedFilesMatchOneThreadWholeAndDamaged) {
    // Most damage to a fixed-profile payload leaves a decodable picture,
    // whose every stage runs again: fewer places keep the test short.
    const struct {
        const char *name;
        Bytes file;
        size_t places;
        int leastFailures;
    } cases[] = {
        {"region yuv masks", region_file(0x0102, 1), 60, 11},
        {"region yuv range", region_file(0x0102, 2), 60, 11},
        {"region gray range", region_file(0x0101, 2), 60, 11},
        {"progressive colour", progressive_file(true), 60, 11},
        {"progressive grey", progressive_file(false), 60, 11},
        {"fixed step 8", fixed_file(8), 16, 2},
        {"fixed step 2", fixed_file(2), 16, 2},
    };
    for (const auto &c : cases) {
        const Outcome one = expect_thread_independent("", c.file, default_options(), c.name);
        EXPECT_EQ(one.code, 0) << c.name;
        expect_damage_thread_independent(c.file, c.name, c.places, c.leastFailures);
    }
    // Tall enough for refinement's passes and the attractor's sweeps to run
    // as pipelines, with domains near their blocks, whose components of
    // links the fixed point walks on the threads.
    for (int domainStep : {8, 2}) {
        FixedEncoderOptions options;
        options.domainStep = domainStep;
        options.searchRadius = 1;
        const std::string name = "tall fixed step " + std::to_string(domainStep);
        EXPECT_EQ(expect_thread_independent("", encode_fixed_file(make_photo_picture(32, 448), options),
                                            default_options(), name)
                      .code,
                  0)
            << name;
    }
}

// A stream length that runs past the payload in a later region: the earlier
// regions decode, then -7, as on one thread; leftover payload bytes too.
TEST(ParallelDecode, StreamLengthFailuresKeepTheirPlace) {
    RegionFileSpec fileSpec = eight_region_spec(0x0102, 2);
    const std::vector<Bytes> streams =
        encode_region_streams(make_canvas_picture(1, 64, 32), fileSpec);
    fileSpec.streams = streams;
    const Bytes good = write_region_file(fileSpec);
    ASSERT_EQ(expect_thread_independent("", good, default_options(), "streams").code, 0);

    fileSpec.streams[5].push_back(0);  // region 5 leaves a byte its stream does not read
    const Bytes longer = write_region_file(fileSpec);
    expect_thread_independent("", longer, default_options(), "region 5 longer");

    Bytes cut = good;  // the payload ends inside the last stream
    cut.resize(cut.size() - 3);
    expect_thread_independent("", cut, default_options(), "last stream cut");
}

struct CountingTemplate {
    Bytes ftt;
    std::atomic<int> calls{0};
    bool answer = true;
};

int32_t counting_template(void *user, const char *, const uint8_t **data, uint64_t *size) {
    CountingTemplate *t = static_cast<CountingTemplate *>(user);
    ++t->calls;
    if (!t->answer) return 0;
    *data = t->ftt.data();
    *size = t->ftt.size();
    return 1;
}

// Regions 3, 5 and 6 use the template: it is asked for once, and a missing
// or mismatched template gives the code one thread gives.
TEST(ParallelDecode, TemplateIsLoadedOnceForAllRegions) {
    RegionFileSpec fileSpec = eight_region_spec(0x0102, 1);
    TemplateRefSpec ref;
    fileSpec.references = {ref};
    fileSpec.fttOffsetBits = 5;
    fileSpec.fttOffsetStep = 16;
    fileSpec.fttOffsetBase = 0;
    RegionEncoderOptions encoder;
    encoder.templatePicture.width = ref.width;
    encoder.templatePicture.height = ref.height;
    encoder.templatePicture.identity = ref.identity;
    encoder.templateRegions = {3, 5, 6};
    const Bytes file = encode_region_file(make_canvas_picture(1, 64, 32), fileSpec, encoder);

    TemplatePicture wrong = encoder.templatePicture;
    wrong.identity += 1;
    const struct {
        const char *name;
        Bytes ftt;
        bool answer;
        int32_t code;
    } cases[] = {
        {"found", make_ftt_file(encoder.templatePicture), true, 0},
        {"declined", {}, false, IFSDECODE_ERR_TEMPLATE},
        {"mismatched", make_ftt_file(wrong), true, IFSDECODE_ERR_DAMAGED},
    };
    for (const auto &c : cases) {
        CountingTemplate source;
        source.ftt = c.ftt;
        source.answer = c.answer;
        ifsdecode_options options = default_options();
        options.templateMode = IFSDECODE_TEMPLATES_CALLBACK;
        options.templateCallback = counting_template;
        options.templateUser = &source;
        for (uint32_t threads : {1u, 2u, 8u}) {
            source.calls = 0;
            options.threads = threads;
            ifsdecode_image *image = ifsdecode_decode_memory(file.data(), file.size(), &options);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->code, c.code) << c.name << ", threads " << threads;
            EXPECT_EQ(source.calls.load(), 1) << c.name << ", threads " << threads;
            free(image);
        }
        options.threads = 0;
        expect_thread_independent("", file, options, c.name);
    }

    // A missing template (regions 3, 5, 6) and a damaged stream: the region
    // first in file order decides, whichever finishes first.
    RegionFileSpec damagedSpec = fileSpec;
    damagedSpec.streams = encode_region_streams(make_canvas_picture(1, 64, 32), fileSpec, encoder);
    for (const size_t region : {size_t(1), size_t(7)}) {
        RegionFileSpec broken = damagedSpec;
        broken.streams[region].assign(3, 0xFF);
        const Bytes damaged = write_region_file(broken);
        ifsdecode_options options = default_options();
        options.templateMode = IFSDECODE_TEMPLATES_NONE;
        const Outcome one = expect_thread_independent("", damaged, options, "region " + std::to_string(region));
        EXPECT_EQ(one.code == IFSDECODE_ERR_TEMPLATE, region == 7) << "region " << region << ": " << one.code;
    }
}

}  // namespace
