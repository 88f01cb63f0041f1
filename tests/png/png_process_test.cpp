/*
 * Runs the file-to-PNG entry function on files in a temporary directory, first with targets that
 * cannot be written and then over an existing file. Result code, picture size and directory
 * contents are checked together, since a failed write must neither look like success nor leave
 * anything behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ifsdecode.h"
#include "support/fixed_encoder.h"
#include "support/png_read.h"

namespace {

// A failed commit reaches the caller of the entry function as -11 with no
// picture size, and leaves what was on disk as it was.
TEST(PngProcess, WriteFailuresReachTheCaller) {
    TempDir dir;
    const std::string fif = dir.file("picture.fif");
    write_file(fif, encode_fixed_file(make_test_picture(16, 16)));
    std::filesystem::create_directory(dir.file("target"));
    write_file(dir.file("target/keep.txt"), std::string("kept"));

    // The first path lies in a directory that does not exist; the second names a directory that is
    // not empty.
    for (const std::string &png : {dir.file("missing/out.png"), dir.file("target")}) {
        ifsdecode_result *result = ifsdecode_process(fif.c_str(), png.c_str(), IFSDECODE_MODUS_WRITE_PNG);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->code, -11) << png;
        EXPECT_EQ(result->width, 0);
        EXPECT_EQ(result->height, 0);
        EXPECT_EQ(result->data, nullptr);
        free(result);
    }
    EXPECT_EQ(read_file(dir.file("target/keep.txt")), Bytes({'k', 'e', 'p', 't'}));
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    // The iterator does not descend, so keep.txt is not counted; a temporary file left beside
    // target would make three.
    EXPECT_EQ(entries, 2u) << "only the input and the directory remain";

    // Success replaces an existing file whole.
    const std::string png = dir.file("out.png");
    write_file(png, std::string("old"));
    ifsdecode_result *result = ifsdecode_process(fif.c_str(), png.c_str(), IFSDECODE_MODUS_WRITE_PNG);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->code, 0);
    free(result);
    DecodedPng decoded = decode_png(read_file(png));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 16u);
    EXPECT_FALSE(file_exists(png + ".tmp"));
}

}  // namespace
