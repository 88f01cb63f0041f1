// End-to-end conversion of the bundled sample through the built tool: exact
// standard output, and the existing-file text on a second run.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/run_tool.h"
#include "support/test_files.h"

// Converts a copy of the sample twice in one folder, so that the second run meets the PNG of the
// first and must report its replacement with unchanged sizes.
TEST(ToolConversion, ConvertsTheBundledSampleAndReportsSizes) {
    TempDir dir;
    std::filesystem::copy_file(std::string(IFSDECODE_SOURCE_DIR) + "/samples/fixed_coarse.fif",
                               dir.file("fixed_coarse.fif"));
    // KB means 1024 bytes, shown to one decimal: 13,203 / 1024 = 12.89 gives 12.9, and 125,482 /
    // 1024 = 122.54 gives 122.5.
    const std::string lines =
        "Converting \"fixed_coarse.fif\" -> \"fixed_coarse.png\" ...\n"
        "Success: PNG file written%s.\n"
        "  Image size:      320 x 240 pixels\n"
        "  FIF file size:   13,203 bytes (12.9 KB)\n"
        "  PNG file size:   125,482 bytes (122.5 KB)\n";
    // Fills the %s with the note about replacement, which is empty for the first run.
    auto expected = [&](const std::string &replaced) {
        std::string text = lines;
        text.replace(text.find("%s"), 2, replaced);
        return kBanner + text;
    };

    ToolRun first = run_tool(dir.path, {"fixed_coarse.fif"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, expected(""));
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(read_file(dir.file("fixed_coarse.png")).size(), 125482u);

    ToolRun second = run_tool(dir.path, {"fixed_coarse.fif"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, expected(" (existing file replaced)"));
    EXPECT_FALSE(file_exists(dir.file("fixed_coarse.png.tmp")));
}
