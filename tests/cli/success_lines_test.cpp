// The lines printed after a successful conversion, checked on the formatting
// the tool itself uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../tool/success_lines.h"
#include "support/test_files.h"

namespace {

// Collects what `write` prints to a stream in memory. The text and length are only dependable
// after a flush or close, so fclose comes before the string is built; the buffer then belongs to
// this function, which frees it.
template <typename Write>
std::string capture(Write write) {
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    write(stream);
    fclose(stream);
    std::string result(text, length);
    free(text);
    return result;
}

}  // namespace

TEST(ToolSuccessLines, SizeLineForms) {
    struct Case {
        int32_t size;
        std::string line;
    };
    // The unit follows the byte count, not the rounded figure: 1,048,575 is below 1024 * 1024, so
    // it stays in KB although 1023.999 prints as 1024.0. KB has one decimal and MB two, as in
    // 1,234,567 / 1,048,576 = 1.177, printed as 1.18. Below 1024 there are no parentheses.
    const std::vector<Case> cases = {
        {-1, "  PNG file size:   -1 bytes\n"},
        {0, "  PNG file size:   0 bytes\n"},
        {999, "  PNG file size:   999 bytes\n"},
        {1023, "  PNG file size:   1,023 bytes\n"},
        {1024, "  PNG file size:   1,024 bytes (1.0 KB)\n"},
        {2500, "  PNG file size:   2,500 bytes (2.4 KB)\n"},
        {1048575, "  PNG file size:   1,048,575 bytes (1024.0 KB)\n"},
        {1048576, "  PNG file size:   1,048,576 bytes (1.00 MB)\n"},
        {1234567, "  PNG file size:   1,234,567 bytes (1.18 MB)\n"},
        {100000000, "  PNG file size:   100,000,000 bytes (95.37 MB)\n"},
        {2147483647, "  PNG file size:   2,147,483,647 bytes (2048.00 MB)\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(capture([&](FILE *out) { write_size_line(out, "PNG file size:", c.size); }), c.line) << c.size;
    }
}

TEST(ToolSuccessLines, SuccessBlock) {
    EXPECT_EQ(capture([](FILE *out) { write_success_lines(out, false, 640, 480, 2500, 1023); }),
              "Success: PNG file written.\n"
              "  Image size:      640 x 480 pixels\n"
              "  FIF file size:   2,500 bytes (2.4 KB)\n"
              "  PNG file size:   1,023 bytes\n");
    // Width and height differ here, as do the two file sizes, so swapped arguments would show.
    EXPECT_EQ(capture([](FILE *out) { write_success_lines(out, true, 1, 2, 12, 1048576); }),
              "Success: PNG file written (existing file replaced).\n"
              "  Image size:      1 x 2 pixels\n"
              "  FIF file size:   12 bytes\n"
              "  PNG file size:   1,048,576 bytes (1.00 MB)\n");
}

TEST(ToolSuccessLines, FileSizeQuery) {
    TempDir dir;
    // Starts at 0 so that the -1 below proves that a failed query writes the size too.
    int32_t size = 0;
    EXPECT_FALSE(query_file_size(dir.file("missing.png").c_str(), &size));
    EXPECT_EQ(size, -1);
    write_file(dir.file("small.png"), std::string(2500, 'x'));
    EXPECT_TRUE(query_file_size(dir.file("small.png").c_str(), &size));
    EXPECT_EQ(size, 2500);
    // A size that wraps to -1 in 32 bits still reports an existing file, so
    // the success line can say that it was replaced.
    const std::string wraps = dir.file("wraps.png");
    write_file(wraps, std::string());
    // Extends the empty file to 4,294,967,295 bytes without writing them. The low 32 bits are all
    // ones, which read as -1 in an int32_t, so only the return value tells this file from a
    // missing one.
    ASSERT_EQ(truncate(wraps.c_str(), 0xFFFFFFFFll), 0);
    EXPECT_TRUE(query_file_size(wraps.c_str(), &size));
    EXPECT_EQ(size, -1);
}
