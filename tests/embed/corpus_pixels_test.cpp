// Every corpus seed and bundled sample through the embedder functions: the
// same code as modus 2, pixels equal to the modus 2 PNG read back with
// libpng, and PNG bytes equal to modus 2's, whether the file comes from a
// path (template beside it), from memory with the template directory named,
// or from memory with the template handed over by a callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ifsdecode.h"
#include "support/embed_records.h"
#include "support/png_read.h"
#include "support/region_encoder.h"

namespace {

std::vector<std::string> files_in(const std::string &folder) {
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

void expect_same_image(const ifsdecode_image *image, int32_t code, const DecodedPng &png, const char *how) {
    SCOPED_TRACE(how);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->code, code);
    if (code != 0) {
        EXPECT_EQ(image->pixels, nullptr);
        EXPECT_EQ(image->width, 0);
        EXPECT_EQ(image->height, 0);
        EXPECT_EQ(image->size, 0u);
        return;
    }
    EXPECT_EQ(uint32_t(image->width), png.width);
    EXPECT_EQ(uint32_t(image->height), png.height);
    EXPECT_EQ(image->stride, image->width * 3);
    EXPECT_EQ(image->size, uint64_t(image->stride) * uint64_t(image->height));
    EXPECT_TRUE(pixels_of(*image) == png.rgb);
}

TEST(EmbedCorpus, PixelsAndPngEqualModus2ForEveryFile) {
    TempDir work;
    const Bytes ftt = make_ftt_file(TemplatePicture{});
    write_file(work.file("stone.ftt"), ftt);
    TemplateServer server;
    server.file = ftt;
    const ifsdecode_options inDirectory = options_with(IFSDECODE_TEMPLATES_DIRECTORY, work.path.c_str());
    const ifsdecode_options fromCallback = server.options();

    std::set<int> decodedKinds;
    int decodable = 0, total = 0;
    for (const char *folder : {"tests/fuzz/corpus", "samples"}) {
        for (const std::string &source : files_in(std::string(IFSDECODE_SOURCE_DIR) + "/" + folder)) {
            SCOPED_TRACE(source);
            const Bytes bytes = read_file(source);
            const std::string path = work.file(std::filesystem::path(source).filename().string());
            write_file(path, bytes);
            ResultPtr modus2(ifsdecode_process(path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES));
            ASSERT_NE(modus2, nullptr);
            const int32_t code = modus2->code;
            DecodedPng png;
            if (code == 0) {
                png = decode_png(Bytes(modus2->data, modus2->data + modus2->size));
                ASSERT_TRUE(png.ok) << png.error;
                ++decodable;
                decodedKinds.insert(ifsdecode_classify(bytes.data(), bytes.size()));
            }
            ++total;

            expect_same_image(ImagePtr(ifsdecode_decode_file(path.c_str(), nullptr)).get(), code, png, "file");
            expect_same_image(decode_bytes(bytes, &inDirectory).get(), code, png, "memory, directory");
            expect_same_image(decode_bytes(bytes, &fromCallback).get(), code, png, "memory, callback");

            ResultPtr encoded(ifsdecode_png_memory(bytes.data(), bytes.size(), &inDirectory));
            ASSERT_NE(encoded, nullptr);
            EXPECT_EQ(encoded->code, code);
            EXPECT_EQ(encoded->modus, 0u);
            EXPECT_EQ(encoded->text, nullptr);
            EXPECT_EQ(encoded->width, modus2->width);
            EXPECT_EQ(encoded->height, modus2->height);
            ASSERT_EQ(encoded->size, modus2->size);
            if (code == 0) {
                EXPECT_EQ(memcmp(encoded->data, modus2->data, size_t(modus2->size)), 0);
                EXPECT_EQ(encoded->data[encoded->size], 0);
            }
            std::filesystem::remove(path);
        }
    }
    EXPECT_GT(decodable, 20) << "of " << total;
    EXPECT_EQ(decodedKinds, (std::set<int>{IFSDECODE_KIND_FIXED, IFSDECODE_KIND_REGION, IFSDECODE_KIND_PROGRESSIVE}));
    EXPECT_GT(server.calls, 0) << "no corpus file used its template";
}

}  // namespace
