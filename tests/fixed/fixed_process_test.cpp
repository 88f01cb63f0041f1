// Fixed-profile files through the library entry and the command-line tool:
// the three modes on one file, the report epilogue, a damaged sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "fixed/fixed_decode.h"
#include "ifsdecode.h"
#include "support/fixed_encoder.h"
#include "support/png_read.h"
#include "support/test_files.h"

namespace {

// Holds an own copy of what one library call returned, so a test can still check it after the C
// result is freed. For the text only its presence is kept, since the tests here never look at its
// content.
struct Result {
    int code = 0;
    int32_t width = 0, height = 0;
    Bytes data;
    bool hasText = false;
};

// Calls the library once and copies everything out before free(r), because r->data must not be
// read after that. A null result is recorded with EXPECT_NE, as gtest's ASSERT macros cannot be
// used in a function that returns a value. The early return then avoids the dereference and hands
// back a default Result with code 0, so the test already counts as failed even if later checks
// pass.
Result process(const std::string &fif, const char *png, uint32_t modus) {
    ifsdecode_result *r = ifsdecode_process(fif.c_str(), png, modus);
    EXPECT_NE(r, nullptr);
    Result out;
    if (!r) return out;
    out.code = r->code;
    out.width = r->width;
    out.height = r->height;
    if (r->data) out.data.assign(r->data, r->data + r->size);
    out.hasText = r->text != nullptr;
    free(r);
    return out;
}

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

// 32 x 32 pixels with every kind of group: luminance tiles 0, 2 and 3 are
// class 2, tile 1 has two class 1 quads and eight single blocks; chroma tile 0
// is class 2, tile 1 one class 1 quad and twelve singles. Every transform
// uses index 72, whose fixed point is grey 128, so the picture is uniform.
Bytes grouped_file() {
    const uint32_t W = 32, H = 32, step = 8;
    PassLayout luma = make_pass_layout(fixed_luma_geometry(W, H, step), 0, 1, 2);
    PassLayout chroma = make_pass_layout(fixed_chroma_geometry(W, H, step), 0, 1, 2);
    // The luminance grid is 32 / 4 = 8 blocks wide, so a label sits at row * 8 + column, and
    // columns 4 to 7 of rows 0 to 3 form tile 1. Its upper two rows are 2 x 4 = 8 class 1 blocks,
    // which make two quads; the lower two rows are the eight singles.
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 4; column < 8; ++column) luma.labels[size_t(row) * 8 + column] = row < 2 ? 1 : 0;
    // Chroma has the same 8 columns but only 32 / 8 = 4 block rows. Class 1 covers rows 0 and 1 of
    // columns 4 and 5, one quad, and leaves 16 - 4 = 12 singles.
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 4; column < 8; ++column)
            chroma.labels[size_t(row) * 8 + column] = (row < 2 && column < 6) ? 1 : 0;
    for (PassLayout *layout : {&luma, &chroma})
        for (size_t i = 0; i < layout->labels.size(); ++i) {
            layout->transforms[i].quantIndex = 72;
            // Cycling through 0 to 7 uses each value a 3-bit symmetry index can take. Turning or
            // mirroring a uniform block changes nothing, so the expected picture stays grey 128.
            layout->transforms[i].symmetry = uint32_t(i % 8);
        }
    return fixed_file(W, H, step, fixed_payload(luma, chroma));
}

std::string sample_path(const char *name) { return std::string(IFSDECODE_SOURCE_DIR) + "/samples/" + name; }

// Runs the tool through the shell and returns its exit status, or -1 if the pipe cannot be opened
// or the tool does not exit normally. Callers quote paths inside the arguments themselves. The
// 2>&1 merges error output into the captured text, and the pipe is read to its end before pclose
// waits for the tool.
int run_tool(const std::string &arguments, std::string *output) {
    std::string command = std::string(IFSDECODE_TOOL_PATH) + " " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    output->clear();
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(FixedProcess, TheThreeModesAgreeOnOneFile) {
    TempDir dir;
    const std::string fif = dir.file("picture.fif"), png = dir.file("picture.png");
    write_file(fif, encode_fixed_file(make_test_picture(48, 32)));

    // Modus 1 has to run first: the PNG it writes is the reference for the modus 2 bytes below. It
    // returns no data of its own, and no .tmp file may remain beside the finished picture.
    Result written = process(fif, png.c_str(), 1);
    ASSERT_EQ(written.code, 0);
    EXPECT_EQ(written.width, 48);
    EXPECT_EQ(written.height, 32);
    EXPECT_TRUE(written.data.empty());
    EXPECT_FALSE(file_exists(png + ".tmp"));

    Result bytes = process(fif, nullptr, 2);
    ASSERT_EQ(bytes.code, 0);
    EXPECT_EQ(bytes.width, 48);
    EXPECT_EQ(bytes.height, 32);
    EXPECT_FALSE(bytes.hasText);
    EXPECT_EQ(bytes.data, read_file(png)) << "modus 1 writes exactly the stream modus 2 returns";

    // The PNG holds exactly the picture the pipeline decodes.
    Bytes file = read_file(fif);
    RgbImage image = {};
    // A direct decode gives the reference pixels without passing through PNG, so the comparison
    // below covers the PNG writing too. The caller owns image.pixels, hence the copy of 48 * 32 *
    // 3 = 4608 bytes before the free.
    ASSERT_EQ(decode_fixed_profile(file.data(), file.size(), nullptr, &image), 0);
    Bytes rgb(image.pixels, image.pixels + 48 * 32 * 3);
    free(image.pixels);
    DecodedPng decoded = decode_png(bytes.data);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.eightBitRgb);
    EXPECT_EQ(decoded.width, 48u);
    EXPECT_EQ(decoded.height, 32u);
    EXPECT_EQ(decoded.rgb, rgb);

    Result info = process(fif, nullptr, 3);
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(info.width, 48);
    EXPECT_EQ(info.height, 32);
    std::string report = text_of(info.data);
    // Position 0 is required, not just a match, so nothing may come before the library line.
    EXPECT_EQ(report.find("Library: libifsdecode 1.2\nFile: " + fif + "\nFile size: " +
                          std::to_string(file.size()) +
                          " bytes\nFormat: FTC fixed still-image profile 1.1 (Part I)\nSignature: FTC\\0\n"),
              0u);
    // The chroma domain grid has 48 / 8 = 6 columns and 32 / 8 + 16 / 8 = 6 rows. The 96 blocks
    // are 12 x 8 of 4 x 4 pixels. The match stops at the bracket because the split by class
    // depends on what the encoder chose.
    EXPECT_NE(report.find("\nChroma domain grid: 6 x 6 (luminance rows included)\nDecodable: yes\n"
                          "Output image: 48 x 32 pixels, 8-bit RGB (PNG color type 2)\n"
                          "Reconstruction: enhanced (full-resolution refinement, adaptive deblocking, centred "
                          "chroma interpolation)\nLuminance range blocks by class: 96 ("),
              std::string::npos);
    EXPECT_NE(report.find("\nChroma range blocks by class: 48 ("), std::string::npos);
    // "Status: OK" and its newline are 11 characters, so this pins the very end of the report.
    EXPECT_EQ(report.substr(report.size() - 11), "Status: OK\n");
}

TEST(FixedProcess, EpilogueCountsBlocksRecordsAndSweeps) {
    TempDir dir;
    const std::string fif = dir.file("grouped.fif");
    write_file(fif, grouped_file());
    Result info = process(fif, nullptr, 3);
    ASSERT_EQ(info.code, 0);
    std::string report = text_of(info.data);
    // Block counts and record counts differ because a group shares one record: luminance has 8 + 8
    // / 4 + 48 / 16 = 13 records for 64 blocks, chroma 12 + 4 / 4 + 16 / 16 = 14 for 32.
    const std::string epilogue =
        "Decodable: yes\n"
        "Output image: 32 x 32 pixels, 8-bit RGB (PNG color type 2)\n"
        "Reconstruction: enhanced (full-resolution refinement, adaptive deblocking, centred chroma interpolation)\n"
        "Luminance range blocks by class: 64 (class 0 single: 8, class 1 in 2x2 groups: 8, class 2 in 4x4 groups: "
        "48)\n"
        "Luminance transform records: 13 (class 0: 8, class 1: 2, class 2: 3)\n"
        "Chroma range blocks by class: 32 (class 0 single: 12, class 1 in 2x2 groups: 4, class 2 in 4x4 groups: 16)\n"
        "Chroma transform records: 14 (class 0: 12, class 1: 1, class 2: 1)\n"
        "Convergence sweeps (largest): 1\n"
        "Status: OK\n";
    // Guards the subtraction in the next line: with a shorter report the unsigned difference would
    // wrap and substr would throw.
    ASSERT_GE(report.size(), epilogue.size());
    EXPECT_EQ(report.substr(report.size() - epilogue.size()), epilogue);

    // Modus 2 of the same file: no statistics are kept, the picture is grey 128.
    Result bytes = process(fif, nullptr, 2);
    ASSERT_EQ(bytes.code, 0);
    DecodedPng decoded = decode_png(bytes.data);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.rgb, Bytes(32 * 32 * 3, 128));
}

TEST(FixedProcess, DamagedFileIsReportedAsNotDecodable) {
    TempDir dir;
    const std::string fif = dir.file("damaged.fif");
    Bytes file = grouped_file();
    file.push_back(0);  // a spare byte after the payload
    // The stored length is raised to include the spare byte, after the push_back so that size()
    // already counts it. Without this the file would fail on its size in the header checks and
    // never reach the payload rules.
    set_u32le(file, 20, uint32_t(file.size() - 67));
    write_file(fif, file);
    Result info = process(fif, nullptr, 3);
    EXPECT_EQ(info.code, -7);
    EXPECT_EQ(info.width, 0);
    std::string report = text_of(info.data);
    // Header lines are still printed when the payload fails to decode; only the epilogue shrinks
    // to the two lines of the tail.
    EXPECT_NE(report.find("Contrast factor: 6/8 = 0.750\n"), std::string::npos);
    const std::string tail = "Decodable: no\nStatus: error -7 (file is damaged or inconsistent)\n";
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    const std::string png = dir.file("damaged.png");
    // A failed modus 1 call must leave neither the picture nor its temporary file behind.
    EXPECT_EQ(process(fif, png.c_str(), 1).code, -7);
    EXPECT_FALSE(file_exists(png));
    EXPECT_FALSE(file_exists(png + ".tmp"));
}

TEST(FixedProcess, ToolExplainsADamagedFile) {
    TempDir dir;
    const std::string fif = dir.file("bad.fif");
    Bytes file = read_file(sample_path("fixed_coarse.fif"));
    // Only the temporary copy is changed, so the sample on disk stays usable for other tests. The
    // byte fails the header comparison with -7, which the tool turns into exit status 7.
    file[62] = 1;  // a reserved header byte
    write_file(fif, file);
    std::string output;
    EXPECT_EQ(run_tool("\"" + fif + "\"", &output), 7);
    EXPECT_NE(output.find("Error -7: \"" + fif + "\" is damaged, incomplete or inconsistent (a format check "
                          "failed).\n  Tip: \"ifsdecode " + fif + " --info\" shows the readable header details.\n"),
              std::string::npos)
        << output;
}
