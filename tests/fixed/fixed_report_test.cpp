// Header report of fixed-profile files, checked line for line.
#include <gtest/gtest.h>

#include <string>

#include "fixed/fixed_report.h"
#include "support/fixed_encoder.h"
#include "support/test_files.h"

namespace {

// Builds the string from pointer and length, so it does not rely on a terminating zero, and copies
// the text before the buffer is released.
std::string describe(const Bytes &file) {
    GrowBuffer report = {};
    describe_fixed_profile(&report, file.data(), file.size());
    std::string text(reinterpret_cast<const char *>(report.data), static_cast<size_t>(report.length));
    buffer_release(&report);
    return text;
}

// Expected report for 64 x 48 pixels, step 8 and a 5-byte payload, also used as the base for the
// edited reports below. The derived lines are 67 + 5 = 72 bytes, 64 / 4 = 16 by 48 / 4 = 12
// luminance blocks, 48 / 8 = 6 chroma block rows, and 48 / 8 + 24 / 8 = 9 chroma domain rows.
const char *const kReport64x48 =
    "Format: FTC fixed still-image profile 1.1 (Part I)\n"
    "Signature: FTC\\0\n"
    "Outer version: 1.1\n"
    "Profile generation: 2.1\n"
    "Width: 64\n"
    "Height: 48\n"
    "Output depth: 24 bits per pixel\n"
    "Color model: YUV 4:2:0 (Y full resolution, U and V half resolution)\n"
    "Image/profile selector: 1\n"
    "Header length: 67 bytes\n"
    "Payload length: 5 bytes\n"
    "Expected file size: 72 bytes\n"
    "Auxiliary section length: 0 bytes\n"
    "Transform stream version: 1.1\n"
    "Reconstruction depth constant: 16\n"
    "Canvas origin: 0,0\n"
    "Transform canvas: 64 x 48\n"
    "Variable extension length: 0 bytes\n"
    "Region section length: 0 bytes (0 = one implicit full-canvas region)\n"
    "Range block size: 4 x 4 pixels\n"
    "Domain grid step: 8 pixels\n"
    "Domain step companion flag: 1\n"
    "Symmetry index bits: 3\n"
    "Quantization index bits: 7\n"
    "Quantizer step code: 4 (internal step 32)\n"
    "Quantizer origin code: 0\n"
    "Transform definitions: 1 (type 6, component precision 8 bits)\n"
    "Contrast factor: 6/8 = 0.750\n"
    "Luminance range block grid: 16 x 12\n"
    "Chroma range block grid: 16 x 6 (U and V side by side)\n"
    "Luminance domain grid: 8 x 6\n"
    "Chroma domain grid: 8 x 9 (luminance rows included)\n";

// Replaces the line that starts with `prefix` by `line`.
std::string with_line(std::string text, const std::string &prefix, const std::string &line) {
    // The leading newline ties the prefix to the start of a line, and + 1 steps over it. The
    // replaced range ends before the line's own newline, so callers pass `line` without one. A
    // prefix that is not found gives npos + 1 = 0, which replaces the first line and makes the
    // comparison fail.
    size_t at = text.find("\n" + prefix) + 1;
    size_t end = text.find('\n', at);
    return text.replace(at, end - at, line);
}

}  // namespace

TEST(FixedReport, FullHeaderOfADecodableFile) {
    Bytes file = fixed_file(64, 48, 8, Bytes(5, 0));
    EXPECT_EQ(describe(file), kReport64x48);
}

TEST(FixedReport, TruncatedHeaderStopsAfterTheCount) {
    Bytes file = fixed_file(64, 48, 8, Bytes(5, 0));
    // One byte short of the 67-byte header is enough to drop every field line, even those whose
    // bytes are present.
    file.resize(66);
    EXPECT_EQ(describe(file),
              "Format: FTC fixed still-image profile 1.1 (Part I)\n"
              "Header: truncated (66 of 67 bytes)\n");
}

TEST(FixedReport, FieldsArePrintedAsStoredWithoutJudgement) {
    // A 67-byte file with no payload, a negative origin code and odd fields.
    Bytes file = fixed_header(64, 48, 8, 0);
    // Bytes 53 and 54 together hold 0xFFFF, which the report reads as a signed 16-bit value and
    // prints as -1.
    file[53] = 0xFF;
    file[54] = 0xFF;
    // The internal step is eight times the code: 4 gives 32, and 5 gives 40.
    file[52] = 5;
    set_u16le(file, 32, 7);
    // Unlike the origin code, the canvas width prints unsigned. The grid lines stay as they were,
    // since they follow the picture width of 64 and not the canvas.
    set_u16le(file, 36, 65535);
    std::string expected = kReport64x48;
    expected = with_line(expected, "Payload length:", "Payload length: 0 bytes");
    expected = with_line(expected, "Expected file size:", "Expected file size: 67 bytes");
    expected = with_line(expected, "Quantizer origin code:", "Quantizer origin code: -1");
    expected = with_line(expected, "Quantizer step code:", "Quantizer step code: 5 (internal step 40)");
    expected = with_line(expected, "Canvas origin:", "Canvas origin: 7,0");
    expected = with_line(expected, "Transform canvas:", "Transform canvas: 65535 x 48");
    EXPECT_EQ(describe(file), expected);
}

TEST(FixedReport, ExpectedFileSizeIsComputedIn32Bits) {
    // 4294967295 + 67 is 2^32 + 66, which wraps to 66.
    Bytes file = fixed_header(64, 48, 8, 0xFFFFFFFFu);
    std::string text = describe(file);
    EXPECT_NE(text.find("Payload length: 4294967295 bytes\n"), std::string::npos);
    EXPECT_NE(text.find("Expected file size: 66 bytes\n"), std::string::npos);
}

TEST(FixedReport, GridLinesNeedNonZeroDimensionsAndStep) {
    // Each report is checked by its ending. With a zero width, height or step the grid lines are
    // left out and the contrast line comes last; otherwise the chroma domain grid does. At step 2,
    // 64 x 48 gives 64 / 2 = 32 columns and 48 / 2 + 24 / 2 = 36 rows.
    struct Case { uint32_t width, height, step; const char *lastLine; };
    const Case cases[] = {
        {64, 48, 0, "Contrast factor: 6/8 = 0.750\n"},
        {0, 48, 8, "Contrast factor: 6/8 = 0.750\n"},
        {64, 0, 8, "Contrast factor: 6/8 = 0.750\n"},
        // Ceilings and the chroma rows: 30 / 4 = 7 columns, ceil(30 / 8) = 4, 22 / 8 = 2 chroma
        // block rows, ceil(22 / 8) + ceil(11 / 8) = 3 + 2 domain rows.
        {30, 22, 8, "Chroma domain grid: 4 x 5 (luminance rows included)\n"},
        {64, 48, 2, "Chroma domain grid: 32 x 36 (luminance rows included)\n"},
    };
    for (const Case &c : cases) {
        std::string text = describe(fixed_header(c.width, c.height, c.step, 1));
        std::string last = c.lastLine;
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last) << c.width << "x" << c.height << " step " << c.step;
    }
    // Block grids round down and domain grids round up: 22 / 4 gives 5 block rows, while 22 / 8
    // gives 3 domain rows but only 2 chroma block rows.
    std::string odd = describe(fixed_header(30, 22, 8, 1));
    EXPECT_NE(odd.find("Luminance range block grid: 7 x 5\nChroma range block grid: 7 x 2 (U and V side by side)\n"
                       "Luminance domain grid: 4 x 3\n"),
              std::string::npos);
}
