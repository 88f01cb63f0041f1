// Allocation failures in the embedder functions: for every variant and every
// function, each allocation of one call fails in turn; the call must end
// with -9 (or no record at all, when the record itself could not be
// allocated) and leak nothing. The template file's read buffer is the one
// allocation whose failure counts as "template cannot be read" (-8).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "alloc/alloc_sweep.h"
#include "ifsdecode.h"
#include "support/embed_records.h"
#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/region_encoder.h"

namespace {

constexpr int32_t kNoRecord = INT_MIN;

int32_t code_of(ifsdecode_image *image) { return image ? ImagePtr(image)->code : kNoRecord; }
int32_t code_of(ifsdecode_result *result) { return result ? ResultPtr(result)->code : kNoRecord; }

// The information record's code, or the code its document reports (read
// without allocating: the sweep is still armed).
int32_t document_code_of(ifsdecode_result *raw) {
    if (!raw) return kNoRecord;
    ResultPtr result(raw);
    if (result->code != 0) return result->code;
    const char *member = strstr(result->text, ",\"code\":");
    return member ? int32_t(strtol(member + 8, nullptr, 10)) : kNoRecord;
}

// Sweeps one call; returns how many failing runs ended in -8.
int sweep_call(const std::string &what, const std::function<int32_t()> &call, int32_t successCode) {
    SCOPED_TRACE(what);
    alloc_failure_arm(0);
    const int32_t code = call();
    const long total = alloc_failure_disarm();
    EXPECT_EQ(code, successCode);
    EXPECT_GT(total, 0);
    int templateMisses = 0;
    for (long n = 1; n <= total; ++n) {
        alloc_failure_arm(n);
        const int32_t failed = call();
        alloc_failure_disarm();
        if (failed == kNoRecord) continue;
        if (failed == IFSDECODE_ERR_TEMPLATE) {
            ++templateMisses;
        } else {
            EXPECT_EQ(failed, IFSDECODE_ERR_MEMORY) << "allocation " << n << " of " << total;
        }
    }
    return templateMisses;
}

// Every function on one file, from memory and from a path; returns the
// number of -8 answers over all of them.
int sweep_every_function(const std::string &name, const std::string &path, const ifsdecode_options *options,
                         int32_t decodeCode, int32_t soundCode, int32_t memoryDecodeCode = 1) {
    if (memoryDecodeCode == 1) memoryDecodeCode = decodeCode;
    const Bytes file = read_file(path);
    const uint8_t *data = file.data();
    const uint64_t size = file.size();
    const char *p = path.c_str();
    int misses = 0;
    misses += sweep_call(name + " decode_memory", [&] { return code_of(ifsdecode_decode_memory(data, size, options)); },
                         memoryDecodeCode);
    misses += sweep_call(name + " decode_file", [&] { return code_of(ifsdecode_decode_file(p, options)); }, decodeCode);
    misses += sweep_call(name + " png_memory", [&] { return code_of(ifsdecode_png_memory(data, size, options)); },
                         memoryDecodeCode);
    misses += sweep_call(name + " png_file", [&] { return code_of(ifsdecode_png_file(p, options)); }, decodeCode);
    misses += sweep_call(name + " sound_memory", [&] { return code_of(ifsdecode_sound_memory(data, size, options)); },
                         soundCode);
    misses += sweep_call(name + " sound_file", [&] { return code_of(ifsdecode_sound_file(p, options)); }, soundCode);
    misses += sweep_call(name + " info_memory",
                         [&] { return document_code_of(ifsdecode_info_memory(data, size, options)); },
                         memoryDecodeCode);
    misses += sweep_call(name + " info_file", [&] { return document_code_of(ifsdecode_info_file(p, options)); },
                         decodeCode);
    return misses;
}

TEST(AllocationSweep, EmbedderFunctionsOnEveryVariant) {
    TempDir dir;
    write_file(dir.file("fixed"), encode_fixed_file(make_test_picture(16, 8)));
    Fif1Picture progressive;
    progressive.canvasWidth = 32;
    progressive.canvasHeight = 32;
    progressive.colour = true;
    progressive.y.assign(32 * 32, 90);
    progressive.u.assign(16 * 16, 120);
    progressive.v.assign(16 * 16, 140);
    Fif1Options fif1;
    fif1.flatness = 12;
    write_file(dir.file("progressive"), write_fif1(progressive, fif1));
    RegionFileSpec sound = region_file_spec(0x0101, 2, 2, 16, 8, {{0, 0, 8, 8}, {8, 0, 8, 8}});
    sound.generation = 3;
    sound.secondary = SecondaryKind::sound;
    write_file(dir.file("region"), encode_region_file(make_canvas_picture(0, 16, 8), sound));
    write_file(dir.file("unknown"), std::string("not a picture"));
    write_file(dir.file("video"), Bytes{'F', 'T', 'C', 0, 2, 2, 2, 2});

    EXPECT_EQ(sweep_every_function("fixed", dir.file("fixed"), nullptr, 0, IFSDECODE_ERR_ABSENT), 0);
    EXPECT_EQ(sweep_every_function("progressive", dir.file("progressive"), nullptr, 0, IFSDECODE_ERR_ABSENT), 0);
    EXPECT_EQ(sweep_every_function("region", dir.file("region"), nullptr, 0, 0), 0);
    EXPECT_EQ(sweep_every_function("unknown", dir.file("unknown"), nullptr, IFSDECODE_ERR_UNKNOWN,
                                   IFSDECODE_ERR_UNKNOWN),
              0);
    EXPECT_EQ(sweep_every_function("video", dir.file("video"), nullptr, IFSDECODE_ERR_VIDEO, IFSDECODE_ERR_ABSENT), 0);
}

TEST(AllocationSweep, EmbedderTemplateSources) {
    TempDir dir;
    RegionFileSpec fileSpec = region_file_spec(0x0102, 1, 2, 32, 16, {{0, 0, 16, 16}, {16, 0, 16, 16}});
    TemplateRefSpec ref;
    ref.width = 16;
    ref.height = 16;
    ref.name = text_bytes("Stone.Ftt");  // no other spelling exists on disk
    fileSpec.references = {ref};
    RegionEncoderOptions options;
    options.templateRegions = {1};
    options.templatePicture.width = 16;
    options.templatePicture.height = 16;
    options.templatePicture.identity = ref.identity;
    write_file(dir.file("bits"), encode_region_file(make_canvas_picture(1, 32, 16), fileSpec, options));
    write_file(dir.file("Stone.Ftt"), make_ftt_file(options.templatePicture));

    // Beside the input (file functions only; memory has no template by
    // default) and in a named directory, the template file's read buffer
    // is one allocation per decoding call (the information functions
    // decode too).
    EXPECT_EQ(sweep_every_function("beside", dir.file("bits"), nullptr, 0, IFSDECODE_ERR_ABSENT, IFSDECODE_ERR_TEMPLATE),
              3);
    const ifsdecode_options inDirectory = options_with(IFSDECODE_TEMPLATES_DIRECTORY, dir.path.c_str());
    EXPECT_EQ(sweep_every_function("directory", dir.file("bits"), &inDirectory, 0, IFSDECODE_ERR_ABSENT), 6);
    TemplateServer server;
    server.file = make_ftt_file(options.templatePicture);
    const ifsdecode_options fromCallback = server.options();
    EXPECT_EQ(sweep_every_function("callback", dir.file("bits"), &fromCallback, 0, IFSDECODE_ERR_ABSENT), 0);
}

}  // namespace
