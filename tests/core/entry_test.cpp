// The entry function: argument checks, the result record of each modus, and
// the frame of the information report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ifsdecode.h"
#include "report_frame.h"
#include "support/test_files.h"

namespace {

// Every record is released with one free(), because the report text sits in the same block as the
// fixed fields (expect_report checks its address). A second free for data or text would hit the
// middle of that block.
struct FreeRecord {
    void operator()(ifsdecode_result *record) const { free(record); }
};
using Record = std::unique_ptr<ifsdecode_result, FreeRecord>;

// Passes png through unchanged, null included, so a test can leave it out. The tests mostly use
// the returned owner as a temporary: process(...).get() stays valid until the end of the full
// statement, which covers the whole expect call.
Record process(const std::string &fif, const char *png, uint32_t modus) {
    return Record(ifsdecode_process(fif.c_str(), png, modus));
}

// The fixed record alone: no payload, no picture size.
void expect_bare_record(const ifsdecode_result *record, int32_t code, uint32_t modus) {
    // ASSERT_NE returns from this helper only, which is why the helper must be void. The calling
    // test carries on with its next line after such a failure.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, code);
    EXPECT_EQ(record->modus, modus);
    EXPECT_EQ(record->width, 0);
    EXPECT_EQ(record->height, 0);
    EXPECT_EQ(record->data, nullptr);
    EXPECT_EQ(record->size, 0u);
    EXPECT_EQ(record->text, nullptr);
}

// A report record: the text right behind the fixed fields, NUL-terminated,
// with data and text at the same address.
void expect_report(const ifsdecode_result *record, int32_t code, const std::string &text) {
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, code);
    EXPECT_EQ(record->modus, 3u);
    ASSERT_NE(record->text, nullptr);
    // record + 1 is the first byte behind the fixed struct, so this pins the one-block layout and
    // leaves no room for padding or a separate allocation.
    EXPECT_EQ(record->data, reinterpret_cast<const uint8_t *>(record + 1));
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(record->text), record->data);
    EXPECT_EQ(record->size, text.size());
    // The string is built from size, not from the terminator, so a stray NUL inside the text would
    // show. The next line then checks that the terminator lies just past size and is not counted
    // in it.
    EXPECT_EQ(std::string(record->text, static_cast<size_t>(record->size)), text);
    EXPECT_EQ(record->text[record->size], '\0');
}

// Ends right after "File: " so that a test appends the path and the rest of the report. The
// version is written out here, so a new short version needs this line changed too.
const std::string kPreamble = "Library: libifsdecode 1.2\nFile: ";

}  // namespace

TEST(EntryRecord, InvalidModusIsRefusedFirst) {
    // The null path alone would give -12 no chance if paths were checked first: it would be -1.
    // Getting -12 for 0, 4 and the largest value shows that modus is checked before the path, and
    // the record still echoes the refused value.
    for (uint32_t modus : {0u, 4u, 12u, 0xFFFFFFFFu}) {
        Record record(ifsdecode_process(nullptr, nullptr, modus));
        expect_bare_record(record.get(), -12, modus);
    }
}

TEST(EntryRecord, ArgumentChecks) {
    TempDir dir;
    const std::string fif = dir.file("a.fif");
    // The seven bytes pass the name check and load, then fail only at classification with -4. A
    // result of -1 for this file therefore comes from the argument check, before the content
    // counts.
    write_file(fif, std::string("unknown"));
    expect_bare_record(Record(ifsdecode_process(nullptr, "x.png", 1)).get(), -1, 1);
    expect_bare_record(process("", "x.png", 2).get(), -1, 2);
    expect_bare_record(process(fif, nullptr, 1).get(), -1, 1);
    expect_bare_record(process(fif, "", 1).get(), -1, 1);
    // Modus 2 and 3 do not use pngPath.
    expect_bare_record(process(fif, nullptr, 2).get(), -4, 2);
    // The dump is the ASCII of "unknown", 75 for 'u' to 6E for 'n'. An empty pngPath is accepted
    // here, although modus 1 refuses it above.
    expect_report(process(fif, "", 3).get(), -4,
                  kPreamble + fif +
                      "\nFile size: 7 bytes\nFormat: unknown (no FTC/FIF1 signature)\n"
                      "First bytes: 75 6E 6B 6E 6F 77 6E\nDecodable: no\n"
                      "Status: error -4 (unknown format (no FTC/FIF1 signature))\n");

    // A null path is printed as "(null)", while the empty path below leaves nothing behind "File:
    // ". In both reports the status line follows at once, with no size, format or "Decodable"
    // line.
    expect_report(Record(ifsdecode_process(nullptr, nullptr, 3)).get(), -1,
                  kPreamble +
                      "(null)\nStatus: error -1 (invalid argument (fifPath empty, or pngPath missing in modus 1))\n");
    expect_report(process("", nullptr, 3).get(), -1,
                  kPreamble + "\nStatus: error -1 (invalid argument (fifPath empty, or pngPath missing in modus 1))\n");
}

TEST(EntryRecord, FailuresBeforeAndAfterClassification) {
    TempDir dir;
    // The content is too short to classify and would give -4 if it were reached. The expected -2
    // shows that the name is checked first.
    write_file(dir.file("a.txt"), std::string("FTC"));
    write_file(dir.file("video.fif"), Bytes{'F', 'T', 'C', 0, 2, 2, 2, 2});
    write_file(dir.file("ftc.fif"), Bytes{'F', 'T', 'C', 0, 0, 3, 0, 0});
    const std::string big = dir.file("big.fif");
    write_file(big, std::string());
    // truncate() extends the file to 2^30 + 1 bytes, one more than the loader accepts, without
    // writing a gigabyte of data.
    ASSERT_EQ(truncate(big.c_str(), 0x40000001), 0);

    struct Case {
        std::string path;
        int32_t code;
        std::string reportBody;  // after the "File" line
    };
    // Failures before classification leave only the status line; the -6 file got further, so its
    // report also has size, format and "Decodable". The "/.fif" entry gives -3, not -2: with a
    // directory in front, the name check lets it pass and the missing file is what fails.
    const std::vector<Case> cases = {
        {dir.file("a.txt"), -2, "Status: error -2 (file name must end in .fif)\n"},
        {dir.file("missing.fif"), -3, "Status: error -3 (input file cannot be opened or read)\n"},
        {dir.path + "/.fif", -3, "Status: error -3 (input file cannot be opened or read)\n"},
        {big, -10, "Status: error -10 (file or image too large)\n"},
        {dir.file("ftc.fif"), -6,
         "File size: 8 bytes\nFormat: FTC with unsupported version/profile bytes 00 03 00 00\n"
         "Decodable: no\nStatus: error -6 (unsupported variant of the format)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        expect_report(process(c.path, nullptr, 3).get(), c.code, kPreamble + c.path + "\n" + c.reportBody);
        // The picture modes give the same code as the report but no payload. Modus 2 ignores the
        // output path, and after a failure in either mode no file may exist there.
        for (uint32_t modus : {1u, 2u}) {
            const std::string out = dir.file("out.png");
            expect_bare_record(process(c.path, out.c_str(), modus).get(), c.code, modus);
            EXPECT_FALSE(file_exists(out));
        }
    }
    // Video: code -5 in every modus; the report ends with the refusal.
    Record info = process(dir.file("video.fif"), nullptr, 3);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->code, -5);
    const std::string text(info->text, static_cast<size_t>(info->size));
    const std::string tail = "Decodable: no\nStatus: error -5 (fractal video file, video is not converted)\n";
    // rfind(prefix, 0) can match only at position 0, so the result 0 means "starts with". Only the
    // head and the tail of this report are compared; the format lines between them are left open.
    EXPECT_EQ(text.rfind(kPreamble + dir.file("video.fif") + "\nFile size: 8 bytes\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    expect_bare_record(process(dir.file("video.fif"), dir.file("v.png").c_str(), 1).get(), -5, 1);
    expect_bare_record(process(dir.file("video.fif"), nullptr, 2).get(), -5, 2);
}

TEST(ReportFrame, ShortTexts) {
    // The codes -11, -12 and 0 have no short text here, although ifsdecode_code_text does give a
    // text for each of them.
    const std::vector<std::pair<int, std::string>> cases = {
        {-1, "invalid argument (fifPath empty, or pngPath missing in modus 1)"},
        {-2, "file name must end in .fif"},
        {-3, "input file cannot be opened or read"},
        {-4, "unknown format (no FTC/FIF1 signature)"},
        {-5, "fractal video file, video is not converted"},
        {-6, "unsupported variant of the format"},
        {-7, "file is damaged or inconsistent"},
        {-8, "required external .ftt template not found"},
        {-9, "out of memory"},
        {-10, "file or image too large"},
        {-11, ""},
        {-12, ""},
        {0, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(error_short_text(c.first), c.second) << c.first;
}

TEST(ReportFrame, Epilogue) {
    // Each call starts from an empty buffer with a fixed size of 320 x 200. The text is copied out
    // by length before the buffer is released, so the returned string owns its bytes.
    auto epilogue = [](int code, FormatKind kind, const DecodeStats &stats) {
        GrowBuffer report = {};
        append_report_epilogue(&report, code, kind, 320, 200, &stats);
        std::string text(reinterpret_cast<const char *>(report.data), static_cast<size_t>(report.length));
        buffer_release(&report);
        return text;
    };
    const std::string head = "Decodable: yes\nOutput image: 320 x 200 pixels, 8-bit RGB (PNG color type 2)\n";
    const std::string engine =
        "Reconstruction: enhanced (full-resolution refinement, adaptive deblocking, centred chroma interpolation)\n";
    DecodeStats zero = {};
    DecodeStats full = {};
    // Each class gets its own value, so a swapped index changes the text. The total covers all
    // eight classes: those named in the report add up to 2400, and classes 3 and 7 bring the other
    // 400 + 800, giving 3600. Likewise the records total 36, while the three listed ones add up to
    // 6.
    for (int i = 0; i < 8; ++i) {
        full.blocksByClass[0][i] = 100 * (i + 1);  // 100 .. 800, sum 3600
        full.recordsByClass[0][i] = i + 1;         // sum 36
    }
    // The chroma total is then 5 while each listed class shows 0, so the line depends on the sum
    // and not on the listed classes.
    full.blocksByClass[1][3] = 5;  // chroma blocks only in an unlisted class
    full.recordsByClass[1][0] = 2;
    full.largestSweeps = 17;
    full.regionsDecoded = 3;
    DecodeStats plain = {};
    // Class 7 raises the total to 11 but is not listed. Classes 4 to 6 stay 0, and the expected
    // line then leaves out the template part.
    plain.blocksByClass[0][0] = 10;
    plain.blocksByClass[0][7] = 1;
    plain.recordsByClass[0][0] = 10;
    // One class 2 record stands for a 4x4 group, hence 16 blocks to 1 record.
    plain.blocksByClass[1][2] = 16;
    plain.recordsByClass[1][2] = 1;
    plain.largestSweeps = 4;

    // All counters 0: no range-block lines, but the sweep line is always there.
    EXPECT_EQ(epilogue(0, kKindFixedProfile, zero), head + engine + "Convergence sweeps (largest): 0\nStatus: OK\n");
    // Progressive files print no statistics, whatever the block holds.
    EXPECT_EQ(epilogue(0, kKindProgressive, full),
              head + "Reconstruction: enhanced (centred chroma interpolation)\nStatus: OK\n");
    EXPECT_EQ(epilogue(0, kKindRegionProfile, full),
              head + engine +
                  "Luminance range blocks by class: 3600 (class 0 single: 100, class 1 in 2x2 groups: 200, "
                  "class 2 in 4x4 groups: 300, template classes 4/5/6: 500/600/700)\n"
                  "Luminance transform records: 36 (class 0: 1, class 1: 2, class 2: 3)\n"
                  "Chroma range blocks by class: 5 (class 0 single: 0, class 1 in 2x2 groups: 0, "
                  "class 2 in 4x4 groups: 0)\n"
                  "Chroma transform records: 2 (class 0: 2, class 1: 0, class 2: 0)\n"
                  "Regions decoded: 3\nConvergence sweeps (largest): 17\nStatus: OK\n");
    EXPECT_EQ(epilogue(0, kKindFixedProfile, plain),
              head + engine +
                  "Luminance range blocks by class: 11 (class 0 single: 10, class 1 in 2x2 groups: 0, "
                  "class 2 in 4x4 groups: 0)\n"
                  "Luminance transform records: 10 (class 0: 10, class 1: 0, class 2: 0)\n"
                  "Chroma range blocks by class: 16 (class 0 single: 0, class 1 in 2x2 groups: 0, "
                  "class 2 in 4x4 groups: 16)\n"
                  "Chroma transform records: 1 (class 0: 0, class 1: 0, class 2: 1)\n"
                  "Convergence sweeps (largest): 4\nStatus: OK\n");
    // A plane whose records are counted but whose blocks are not prints nothing.
    DecodeStats recordsOnly = {};
    recordsOnly.recordsByClass[1][1] = 9;
    EXPECT_EQ(epilogue(0, kKindFixedProfile, recordsOnly),
              head + engine + "Convergence sweeps (largest): 0\nStatus: OK\n");

    // On an error the picture size and the counters are left out even though both are supplied. An
    // unclassified file, in the next line, also loses its "Decodable" line.
    EXPECT_EQ(epilogue(-7, kKindFixedProfile, full), "Decodable: no\nStatus: error -7 (file is damaged or inconsistent)\n");
    EXPECT_EQ(epilogue(-9, kKindUnclassified, zero), "Status: error -9 (out of memory)\n");
}
