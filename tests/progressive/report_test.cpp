/*
 * Builds one sample progressive file and compares its information report, line by line, with text
 * written out here. The report is taken in two ways: straight from the report writer on bytes in
 * memory, and through the library entry, which adds the verdict. The other tests alter single
 * fields or the length of a copy of the sample and check which report lines change, vanish or
 * remain.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ifsdecode.h"
#include "support/fif1_fixtures.h"
#include "progressive/fif1_report.h"

namespace {

// The text is built from the buffer's length, not from a terminator, and copied before the buffer
// is released.
std::string describe(const Bytes &file) {
    GrowBuffer report{};
    describe_progressive_file(&report, file.data(), file.size());
    std::string text(reinterpret_cast<const char *>(report.data), size_t(report.length));
    buffer_release(&report);
    return text;
}

// The picture is 60 x 30 while the coded canvas is 64 x 32; the tile grid follows from the canvas,
// 64 / 32 = 2 by 32 / 32 = 1. The size stays a placeholder because it is known only once the file
// has been written.
const char *const kHeaderLines =
    "Signature: FIF\\x01\n"
    "Container marker: 75 00\n"
    "Width: 60\n"
    "Height: 30\n"
    "Header size: 155 bytes\n"
    "Declared file size: %SIZE% bytes\n"
    "Source components: EUV (color: luminance + 2 chroma planes at half resolution)\n"
    "Output representation: BGR\n"
    "Scale: 1\n"
    "Coded canvas: 64 x 32\n"
    "Luminance domain step: 2\n"
    "Chroma domain step: 4\n"
    "Initial range exponent: 4 (ranges of 16 x 16 pixels)\n"
    "Progressive levels: 5\n"
    "Tile size: 32 x 32\n"
    "Tile grid: 2 x 1 (2 tiles)\n"
    "Primary transform limit: 1\n"
    "Aggregate transform limit: 1\n"
    "Progressive codec: 0x10\n"
    "Chunk count: 4\n"
    "Encoder quality: 80 %\n";

std::string header_lines(size_t size) {
    std::string text = kHeaderLines;
    text.replace(text.find("%SIZE%"), 6, std::to_string(size));
    return text;
}

// The picture is made at canvas size, 64 x 32, and the options then declare the smaller visible
// size, so the report has to tell the two apart.
Bytes sample_file() {
    Fif1Options options;
    options.width = 60;
    options.height = 30;
    options.tileWidth = 32;
    options.palette = true;
    return write_fif1(make_exact_picture(64, 32, true), options);
}

const std::string kFormatLine = "Format: FIF1 progressive fractal image (Part III)\n";
const std::string kChunkLines =
    "Chunk C0 (vendor extension): value 258\n"
    "Chunk 31 (display palette): 2 entries, component widths 5/6/5 bits\n"
    "Chunk FF (FTU output size): 60 x 30\n"
    "Chunk 03 (offset directory): 60 bytes\n";

}  // namespace

TEST(ProgressiveReport, HeaderAndChunkLines) {
    const Bytes file = sample_file();
    EXPECT_EQ(describe(file), kFormatLine + header_lines(file.size()) + kChunkLines);

    // Through the library: the same lines, then the verdict.
    TempDir dir;
    write_file(dir.file("sample.fif"), file);
    ifsdecode_result *record = ifsdecode_process(dir.file("sample.fif").c_str(), nullptr, IFSDECODE_MODUS_INFO);
    ASSERT_NE(record, nullptr);
    // A copy is taken because the record is freed before the text is compared.
    const std::string text = record->text;
    EXPECT_EQ(record->code, 0);
    free(record);
    EXPECT_NE(text.find(kFormatLine + header_lines(file.size())), std::string::npos);
    const std::string tail = "Chunk 03 (offset directory): 60 bytes\n"
                             "Decodable: yes\n"
                             "Output image: 60 x 30 pixels, 8-bit RGB (PNG color type 2)\n"
                             "Reconstruction: enhanced (centred chroma interpolation)\n"
                             "Status: OK\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(ProgressiveReport, CutOffAndOddStructures) {
    const Bytes file = sample_file();
    const std::string header = header_lines(file.size());
    // Replaces the first match in the unaltered header. A text that does not occur makes replace
    // throw, so a stale case cannot pass unnoticed; two empty strings leave the header as it is.
    auto with_header = [&](const std::string &from, const std::string &to) {
        std::string text = header;
        text.replace(text.find(from), from.size(), to);
        return kFormatLine + text;
    };
    using Mutate = std::function<void(Bytes &)>;
    struct Case {
        const char *name;
        Mutate mutate;
        std::string expected;
    };
    // The fixed header is 56 bytes and a chunk head 3, so a declared header size of 58 yields no
    // chunk line and 59 just one. The file cut to 56 bytes still reports the original size, which
    // comes from the header field and not from the real length. A tile width of 0 drops the grid
    // line.
    const std::vector<Case> cases = {
        {"40 bytes", [](Bytes &f) { f.resize(40); }, kFormatLine + "Header: truncated (40 of 56 bytes)\n"},
        {"55 bytes", [](Bytes &f) { f.resize(55); }, kFormatLine + "Header: truncated (55 of 56 bytes)\n"},
        {"exactly 56 bytes", [](Bytes &f) { f.resize(56); }, kFormatLine + header},
        {"header size 58", [](Bytes &f) { set_u16le(f, 14, 58); }, with_header("155 bytes", "58 bytes")},
        {"header size 59 starts the walk", [](Bytes &f) { set_u16le(f, 14, 59); },
         with_header("155 bytes", "59 bytes") + "Chunk C0 (vendor extension): value 258\n"},
        {"tile width 0", [](Bytes &f) { set_u16le(f, 38, 0); },
         with_header("Tile size: 32 x 32\nTile grid: 2 x 1 (2 tiles)\n", "Tile size: 0 x 32\n") + kChunkLines},
        {"range exponent 16", [](Bytes &f) {
             // Byte 36 is the exponent and byte 37 the level count. Two to the 16th is 65536,
             // whose low 16 bits are zero, which agrees with the expected 0 x 0.
             f[36] = 16;
             f[37] = 9;
         },
         with_header("4 (ranges of 16 x 16 pixels)\nProgressive levels: 5",
                     "16 (ranges of 0 x 0 pixels)\nProgressive levels: 9") +
             kChunkLines},
        {"vendor chunk of length 1 and a cut-off chunk", [](Bytes &f) {
             // C0 now holds one byte; the walk goes on at 60 and reads a chunk
             // head 01 31 09 whose length runs past the file.
             set_u16le(f, 57, 1);
             // The head at 60 gives chunk 01 the little-endian length 0x0931 = 2353, far more than
             // the 70 bytes kept.
             f.resize(70);
         },
         with_header("", "") + "Chunk C0: 1 bytes (unknown)\nChunk 01: truncated\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mutation works in place, so each case starts from a new copy.
        Bytes mutated = file;
        c.mutate(mutated);
        EXPECT_EQ(describe(mutated), c.expected);
    }
}

// A wrong container marker does not stop the report: the header and chunk lines are still written,
// and only the verdict turns to error -7. The record exists for a failed file too and has to be
// freed.
TEST(ProgressiveReport, DamagedFileKeepsItsReportAndFailsTheVerdict) {
    Bytes file = sample_file();
    file[4] = 0x76;
    TempDir dir;
    write_file(dir.file("damaged.fif"), file);
    ifsdecode_result *record = ifsdecode_process(dir.file("damaged.fif").c_str(), nullptr, IFSDECODE_MODUS_INFO);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, -7);
    const std::string text = record->text;
    free(record);
    EXPECT_NE(text.find("Container marker: 76 00\n"), std::string::npos);
    const std::string tail = "Chunk 03 (offset directory): 60 bytes\nDecodable: no\n"
                             "Status: error -7 (file is damaged or inconsistent)\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}
