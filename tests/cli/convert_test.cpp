// End-to-end conversion of the bundled sample through the built tool: exact
// standard output, and the existing-file text on a second run.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/run_tool.h"
#include "support/test_files.h"

TEST(ToolConversion, ConvertsTheBundledSampleAndReportsSizes) {
    TempDir dir;
    std::filesystem::copy_file(std::string(IFSDECODE_SOURCE_DIR) + "/samples/shapes.fif", dir.file("shapes.fif"));
    const std::string lines =
        "Converting \"shapes.fif\" -> \"shapes.png\" ...\n"
        "Success: PNG file written%s.\n"
        "  Image size:      320 x 240 pixels\n"
        "  FIF file size:   6,282 bytes (6.1 KB)\n"
        "  PNG file size:   66,980 bytes (65.4 KB)\n";
    auto expected = [&](const std::string &replaced) {
        std::string text = lines;
        text.replace(text.find("%s"), 2, replaced);
        return kBanner + text;
    };

    ToolRun first = run_tool(dir.path, {"shapes.fif"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, expected(""));
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(read_file(dir.file("shapes.png")).size(), 66980u);

    ToolRun second = run_tool(dir.path, {"shapes.fif"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, expected(" (existing file replaced)"));
    EXPECT_FALSE(file_exists(dir.file("shapes.png.tmp")));
}
