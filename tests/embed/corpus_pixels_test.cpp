// Every corpus seed and bundled sample through the embedder functions: the
// same code as modus 2, pixels equal to the modus 2 PNG read back with
// libpng, and PNG bytes equal to modus 2's, whether the file comes from a
// path (template beside it), from memory with the template directory named,
// or from memory with the template handed over by a callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ifsdecode.h"
#include "support/embed_records.h"
#include "support/png_read.h"
#include "support/region_encoder.h"

namespace {

// Returns the files directly inside the folder whose extension equals the given one, dot and
// letter case included. directory_iterator has no fixed order, so the sort keeps runs and their
// failure output comparable.
std::vector<std::string> files_in(const std::string &folder, const std::string &extension) {
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Accepts the separators of several path styles, so a stored "Textures\Stone.FTT" becomes
// "stone.ftt". Shelf keys and lookups both pass through here; changing the folding on one side
// alone would make the lookups miss.
std::string lower_base_name(const std::string &name) {
    const size_t separator = name.find_last_of("/\\:");
    std::string base = separator == std::string::npos ? name : name.substr(separator + 1);
    for (char &c : base)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return base;
}

// Hands out the template files of the folder being decoded by base name.
struct TemplateShelf {
    std::map<std::string, Bytes> files;
    int calls = 0;

    // Static so that it fits a plain C function pointer; the shelf arrives through the user
    // pointer. The bytes stay owned by the map, so files must not change while a decode may still
    // read them. A miss returns 0 and leaves data and size untouched.
    static int32_t serve(void *user, const char *storedName, const uint8_t **data, uint64_t *size) {
        auto *self = static_cast<TemplateShelf *>(user);
        // Counted before the lookup, so requests for unknown names count too.
        ++self->calls;
        const auto found = self->files.find(lower_base_name(storedName));
        if (found == self->files.end()) return 0;
        *data = found->second.data();
        *size = found->second.size();
        return 1;
    }
};

// The ASSERT leaves this function but not the calling test. With a failing code the PNG argument
// is an empty default and is not read.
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
    // Rows are packed at three bytes per pixel with no padding: a width of 192 gives a stride of
    // 576.
    EXPECT_EQ(image->stride, image->width * 3);
    EXPECT_EQ(image->size, uint64_t(image->stride) * uint64_t(image->height));
    // Comparing inside EXPECT_TRUE keeps a mismatch from dumping two whole pixel buffers.
    EXPECT_TRUE(pixels_of(*image) == png.rgb);
}

TEST(EmbedCorpus, PixelsAndPngEqualModus2ForEveryFile) {
    TempDir work;
    TemplateShelf shelf;
    ifsdecode_options fromCallback;
    ifsdecode_options_init(&fromCallback);
    fromCallback.templateMode = IFSDECODE_TEMPLATES_CALLBACK;
    fromCallback.templateCallback = &TemplateShelf::serve;
    // The options hold the shelf's address, so refilling the shelf for the next folder needs no
    // new options.
    fromCallback.templateUser = &shelf;
    const ifsdecode_options inDirectory = options_with(IFSDECODE_TEMPLATES_DIRECTORY, work.path.c_str());

    std::set<int> decodedKinds;
    int decodable = 0, total = 0;
    for (const char *folder : {"tests/fuzz/corpus", "samples"}) {
        // As for the golden digests: the fixture writers' default template
        // and the folder's own template files lie beside the input.
        const std::string source = std::string(IFSDECODE_SOURCE_DIR) + "/" + folder;
        shelf.files.clear();
        // The default goes in first, so a folder's own stone.ftt replaces it.
        shelf.files["stone.ftt"] = make_ftt_file(TemplatePicture{});
        for (const std::string &ftt : files_in(source, ".ftt"))
            shelf.files[lower_base_name(ftt)] = read_file(ftt);
        for (const auto &ftt : shelf.files) write_file(work.file(ftt.first), ftt.second);

        for (const std::string &input : files_in(source, ".fif")) {
            SCOPED_TRACE(input);
            const Bytes bytes = read_file(input);
            const std::string path = work.file(std::filesystem::path(input).filename().string());
            write_file(path, bytes);
            ResultPtr modus2(ifsdecode_process(path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES));
            ASSERT_NE(modus2, nullptr);
            // A failing code is no test failure here: damaged seeds are welcome, as long as the
            // other routes report the same code.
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
            // Must stop on a difference, because memcmp below reads modus2->size bytes from both
            // buffers.
            ASSERT_EQ(encoded->size, modus2->size);
            if (code == 0) {
                EXPECT_EQ(memcmp(encoded->data, modus2->data, size_t(modus2->size)), 0);
                // One zero byte follows the PNG and is not counted in size.
                EXPECT_EQ(encoded->data[encoded->size], 0);
            }
            std::filesystem::remove(path);
        }
        // Clears the work directory before the shelf is refilled. A leftover template would still
        // be found by the path and directory routes but not by the callback.
        for (const auto &ftt : shelf.files) std::filesystem::remove(work.file(ftt.first));
    }
    // Guards against a vacuous pass: with empty folders the loops above would check nothing.
    EXPECT_GT(decodable, 25) << "of " << total;
    EXPECT_EQ(decodedKinds, (std::set<int>{IFSDECODE_KIND_FIXED, IFSDECODE_KIND_REGION, IFSDECODE_KIND_PROGRESSIVE}));
    EXPECT_GT(shelf.calls, 1) << "the corpus and the samples each have a file that uses its template";
}

}  // namespace
