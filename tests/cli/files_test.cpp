// The tool on real files: information reports, refused conversions, default
// output names and the refusal to replace the input with the output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "run_tool.h"
#include "support/test_files.h"

namespace {

// The tool takes these twelve bytes for a video and ends with status 5. The size line of the
// report test depends on their number.
const Bytes kVideo = {'F', 'T', 'C', 0, 1, 1, 1, 2, 0x10, 0, 0x08, 0};
// The four bytes after the zero are printed in the report as 09 01 02 01, so changing them means
// changing that expected text.
const Bytes kUnsupported = {'F', 'T', 'C', 0, 9, 1, 2, 1};
const std::string kUnknown = "plain text, not a picture";

// Begins with the quote that closes the file name; callers put the message start and the name in
// front.
const std::string kOpenFailure =
    "\" cannot be opened.\n  Check that the file exists, the path is correct and you have read permission.\n";

// Creates an empty file and lets truncate extend it, so no data of that length has to be written.
// A failing ASSERT_EQ leaves only this helper, not the test that called it.
void make_sparse_file(const std::string &path, off_t size) {
    write_file(path, std::string());
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Puts kBanner before the expected output, so callers leave it out even for runs that are refused.
void expect_run(const ToolRun &run, const std::string &out, const std::string &err, int status) {
    EXPECT_EQ(run.out, kBanner + out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, status);
}

}  // namespace

// Information mode exits with the error code without its sign. For -4 and -6 the report goes on to
// file size and format, and standard error stays empty. For -2, -3 and -10 it stops at the status
// line, and the long message goes to standard error.
TEST(ToolInformation, ReportsWithAndWithoutLongMessage) {
    TempDir dir;
    write_file(dir.file("empty.fif"), std::string());
    write_file(dir.file("ftc.fif"), kUnsupported);
    ASSERT_EQ(mkdir(dir.file("folder.fif").c_str(), 0700), 0);
    // One byte more than the limit: 0x40000000 is 1 GiB, or 1,073,741,824 bytes.
    make_sparse_file(dir.file("big.fif"), 0x40000001);

    // Codes whose report status line is their only account.
    expect_run(run_tool(dir.path, {"empty.fif", "--info"}),
               "Library: libifsdecode 1.2\nFile: empty.fif\nFile size: 0 bytes\n"
               "Format: unknown (no FTC/FIF1 signature)\nFirst bytes: \n"
               "Decodable: no\nStatus: error -4 (unknown format (no FTC/FIF1 signature))\n",
               "", 4);
    // The option is given twice, in its short and long form, and the repetition must do no harm.
    expect_run(run_tool(dir.path, {"-i", "ftc.fif", "--info"}),
               "Library: libifsdecode 1.2\nFile: ftc.fif\nFile size: 8 bytes\n"
               "Format: FTC with unsupported version/profile bytes 09 01 02 01\n"
               "Decodable: no\nStatus: error -6 (unsupported variant of the format)\n",
               "", 6);

    // Codes that add an empty line and the long message after the report.
    expect_run(run_tool(dir.path, {"--info", "x.txt"}),
               "Library: libifsdecode 1.2\nFile: x.txt\nStatus: error -2 (file name must end in .fif)\n\n",
               "Error -2: The input file \"x.txt\" does not have the extension .fif.\n"
               "  Only files whose names end in .fif (any upper/lower case) are accepted.\n",
               2);
    // A folder whose name ends in .fif passes the name check and then fails like a missing file,
    // with -3.
    for (const char *name : {"missing.fif", "folder.fif"}) {
        expect_run(run_tool(dir.path, {name, "--info"}),
                   std::string("Library: libifsdecode 1.2\nFile: ") + name +
                       "\nStatus: error -3 (input file cannot be opened or read)\n\n",
                   std::string("Error -3: The input file \"") + name + kOpenFailure, 3);
    }
    expect_run(run_tool(dir.path, {"big.fif", "--info"}),
               "Library: libifsdecode 1.2\nFile: big.fif\nStatus: error -10 (file or image too large)\n\n",
               "Error -10: \"big.fif\" is too large (limits: 1 GiB file size, 268 million pixels).\n", 10);
}

// Compares only the start and the end of the report, so the video details between them may change
// without breaking this test.
TEST(ToolInformation, VideoIsDescribedWithoutLongMessage) {
    TempDir dir;
    write_file(dir.file("video.fif"), kVideo);
    ToolRun run = run_tool(dir.path, {"video.fif", "--info"});
    const std::string head = kBanner + "Library: libifsdecode 1.2\nFile: video.fif\nFile size: 12 bytes\n";
    const std::string tail = "Decodable: no\nStatus: error -5 (fractal video file, video is not converted)\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    // Must come before the subtraction below: with shorter output the unsigned difference would
    // wrap round and substr would throw.
    ASSERT_GE(run.out.size(), head.size() + tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 5);
}

// In conversion mode the "Converting" line is already out when the file is refused, so each case
// expects it on standard output and the long message on standard error. Neither a PNG nor a
// .png.tmp file may remain.
TEST(ToolConversion, RefusedFilesGetTheirLongMessage) {
    struct Case {
        // Name without extension; the loop derives both the .fif input and the .png output from
        // it.
        std::string name;
        std::string err;
        int status;
    };
    TempDir dir;
    write_file(dir.file("video.fif"), kVideo);
    write_file(dir.file("ftc.fif"), kUnsupported);
    write_file(dir.file("text.fif"), kUnknown);
    write_file(dir.file("empty.fif"), std::string());
    ASSERT_EQ(mkdir(dir.file("folder.fif").c_str(), 0700), 0);
    make_sparse_file(dir.file("big.fif"), 0x40000001);
    const std::vector<Case> cases = {
        {"video", "Error -5: \"video.fif\" is a fractal VIDEO file (P.OEM or FJF video).\n"
                  "  Videos cannot be converted to PNG.\n"
                  "  Tip: \"ifsdecode video.fif --info\" shows details of the video.\n", 5},
        {"ftc", "Error -6: \"ftc.fif\" uses a variant of the fractal format that is not supported.\n"
                "  Tip: \"ifsdecode ftc.fif --info\" shows which variant it is.\n", 6},
        {"text", "Error -4: \"text.fif\" is not a Fractal Image Format file (no FTC/FIF1 signature found).\n", 4},
        {"empty", "Error -4: \"empty.fif\" is not a Fractal Image Format file (no FTC/FIF1 signature found).\n", 4},
        {"missing", "Error -3: The input file \"missing.fif" + kOpenFailure, 3},
        {"folder", "Error -3: The input file \"folder.fif" + kOpenFailure, 3},
        {"big", "Error -10: \"big.fif\" is too large (limits: 1 GiB file size, 268 million pixels).\n", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expect_run(run_tool(dir.path, {c.name + ".fif"}),
                   "Converting \"" + c.name + ".fif\" -> \"" + c.name + ".png\" ...\n", c.err, c.status);
        EXPECT_FALSE(file_exists(dir.file(c.name + ".png")));
        EXPECT_FALSE(file_exists(dir.file(c.name + ".png.tmp")));
    }
}

// The chosen output name is read from the "Converting" line, which is printed before the content
// is looked at. Plain text is therefore enough as input, and each case ends with 4 and no output
// file.
TEST(ToolConversion, DefaultOutputNames) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string output;
    };
    // A final .fif in any letter case gives way to .png, so pics/my.cat.FIF becomes
    // pics/my.cat.png. A file named just .fif keeps its name and gains the extension: .fif.png. An
    // output argument ending in a slash, backslash or colon is a place, not a name, and gets the
    // derived file name appended, so D: becomes D:cat.png.
    const std::vector<Case> cases = {
        {{"pics/cat.fif"}, "pics/cat.fif", "pics/cat.png"},
        {{"pics/my.cat.FIF"}, "pics/my.cat.FIF", "pics/my.cat.png"},
        {{"C:cat.FIF"}, "C:cat.FIF", "C:cat.png"},
        {{"pics\\cat.fif"}, "pics\\cat.fif", "pics\\cat.png"},
        {{"a.b/.fif"}, "a.b/.fif", "a.b/.fif.png"},
        {{"pics/cat.fif", "out/"}, "pics/cat.fif", "out/cat.png"},
        {{"pics/cat.fif", "out\\"}, "pics/cat.fif", "out\\cat.png"},
        {{"pics/cat.fif", "D:"}, "pics/cat.fif", "D:cat.png"},
        {{"a.b/.fif", "out/"}, "a.b/.fif", "out/.fif.png"},
        // An explicit output name is used unchanged: no extension is added.
        {{"pics/cat.fif", "b"}, "pics/cat.fif", "b"},
        {{"pics/cat.fif", "out/cat"}, "pics/cat.fif", "out/cat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input + " " + c.output);
        TempDir dir;
        // Only names with a forward slash need these folders. On a POSIX system backslash and
        // colon are ordinary characters, so pics\cat.fif is a single file directly in the work
        // folder.
        mkdir(dir.file("pics").c_str(), 0700);
        mkdir(dir.file("a.b").c_str(), 0700);
        mkdir(dir.file("out").c_str(), 0700);
        write_file(dir.file(c.input), kUnknown);
        ToolRun run = run_tool(dir.path, c.arguments);
        expect_run(run, "Converting \"" + c.input + "\" -> \"" + c.output + "\" ...\n",
                   "Error -4: \"" + c.input + "\" is not a Fractal Image Format file (no FTC/FIF1 signature found).\n",
                   4);
        EXPECT_FALSE(file_exists(dir.file(c.output)));
    }
}

// The default output pic.png already exists here. The conversion fails with 6, and the old content
// must survive byte for byte.
TEST(ToolConversion, FailedConversionLeavesExistingOutputAlone) {
    TempDir dir;
    write_file(dir.file("pic.fif"), kUnsupported);
    write_file(dir.file("pic.png"), std::string("keep me"));
    ToolRun run = run_tool(dir.path, {"pic.fif"});
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(read_file(dir.file("pic.png")), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// Covers names that differ in letter case, other spellings of the path, a hard link and a symbolic
// link. All are refused with 64 before any "Converting" line, and the input must keep its bytes,
// since writing to such a name could destroy it.
TEST(ToolConversion, OutputNamingTheInputFileIsRefused) {
    const std::string message =
        "Error: input and output are the same file (\"a.fif\").\n"
        "  Choose a different output name, e.g. one ending in .png.\n";
    TempDir dir;
    write_file(dir.file("a.fif"), kUnsupported);
    // The folder has to exist, because sub/../a.fif resolves only through a real directory.
    mkdir(dir.file("sub").c_str(), 0700);
    ASSERT_EQ(link(dir.file("a.fif").c_str(), dir.file("hard.png").c_str()), 0);
    // The link target is relative to the folder of the link, so it leads to the a.fif beside it.
    ASSERT_EQ(symlink("a.fif", dir.file("soft.png").c_str()), 0);
    for (const char *output : {"A.FIF", "./a.fif", "sub/../a.fif", "hard.png", "soft.png"}) {
        SCOPED_TRACE(output);
        expect_run(run_tool(dir.path, {"a.fif", output}), "", message, 64);
        EXPECT_EQ(read_file(dir.file("a.fif")), kUnsupported);
    }
    // Two names for a file that does not exist are not one file yet: the
    // same-file check passes them on, and the next check refuses an output
    // name ending in .fif.
    expect_run(run_tool(dir.path, {"gone.fif", "./gone.fif"}), "",
               "Error: the output name \"./gone.fif\" ends in .fif; the tool writes PNG files only.\n"
               "  Choose a different output name, e.g. one ending in .png.\n",
               64);
}

// With true as the last argument, the error text is expected inside run.out, after the lines
// printed before it. Output still held in a buffer when the message is written would land behind
// it and break the comparison. The three runs cover an information report, a conversion and a
// usage error.
TEST(ToolStreams, StandardOutputIsFlushedBeforeEveryMessage) {
    TempDir dir;
    write_file(dir.file("text.fif"), kUnknown);
    EXPECT_EQ(run_tool(dir.path, {"x.txt", "-i"}, true).out,
              kBanner + "Library: libifsdecode 1.2\nFile: x.txt\nStatus: error -2 (file name must end in .fif)\n\n"
                        "Error -2: The input file \"x.txt\" does not have the extension .fif.\n"
                        "  Only files whose names end in .fif (any upper/lower case) are accepted.\n");
    EXPECT_EQ(run_tool(dir.path, {"text.fif"}, true).out,
              kBanner + "Converting \"text.fif\" -> \"text.png\" ...\n"
                        "Error -4: \"text.fif\" is not a Fractal Image Format file (no FTC/FIF1 signature found).\n");
    EXPECT_EQ(run_tool(dir.path, {"-q"}, true).out,
              kBanner + "Error: unknown option \"-q\".\n\n" + kUsageText);
}
