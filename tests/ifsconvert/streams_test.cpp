// Standard output and input, --info and the command line's refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "convert_run.h"
#include "support/png_read.h"

namespace {

// Standard output read from a pipe, as the PNG reader downstream sees it.
Bytes read_pipe(const std::string &command, int *status) {
    // The command goes through a shell, so callers can use quotes, pipes and redirections in it,
    // and must quote paths themselves.
    FILE *pipe = popen(command.c_str(), "r");
    Bytes out;
    // When the command cannot be started, status is left untouched. Callers therefore set it to -1
    // first, so that this case does not look like a successful exit.
    if (!pipe) return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    *status = pclose(pipe);
    return out;
}

// A named file into a pipe, and a pipe into a pipe with the templates from a
// folder: both give the bytes ifsdecode writes.
TEST(IfsconvertStreams, PipesOnePictureThrough) {
    TempDir work;
    make_tree(work.file("in"));
    const std::string program = IFSCONVERT_PATH;
    // The second command has only bytes on standard input and no folder to look in for
    // sub/clouds.ftt, so it needs --templates. A shell pipeline reports the status of its last
    // command, here the converter and not cat.
    const std::string commands[] = {
        "cd '" + work.path + "' && '" + program + "' -o - in/sub/region_template.fif",
        "cd '" + work.path + "' && cat in/sub/region_template.fif | '" + program + "' --templates in/sub -o - -",
    };
    // The reference goes to ref, outside in, so making it cannot disturb the file count taken at
    // the end.
    const Bytes expected = ifsdecode_png(work.file("in/sub/region_template.fif"), work.file("ref"));
    ASSERT_FALSE(expected.empty());
    for (const std::string &command : commands) {
        int status = -1;
        // Only standard output reaches the pipe; the messages are dropped so that they do not
        // clutter the test log.
        const Bytes out = read_pipe(command + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << command;
        const DecodedPng png = decode_png(out);
        ASSERT_TRUE(png.ok) << png.error << ": " << command;
        EXPECT_EQ(png.width, 192u);
        EXPECT_EQ(out, expected) << command;
    }
    // The nine are the files make_tree writes: seven pictures, counting the video and the damaged
    // one, plus clouds.ftt and notes.txt.
    EXPECT_EQ(list_files(work.file("in")).size(), 9u);  // nothing written beside the input
}

// No tree is made here, so the working directory holds no template. The run must still name the
// variant in the manifest, because recognising the profile does not depend on finding the
// template, and it must send no partial PNG to standard output.
TEST(IfsconvertStreams, StandardInputWithoutItsTemplateFails) {
    TempDir work;
    RunRequest request;
    request.directory = work.path;
    request.input = read_file(sample_path("region_template.fif"));
    // The first "-" is the value of -o, the second is the input. The manifest option comes after
    // the input, so options are also accepted behind file names.
    request.arguments = {"-o", "-", "-", "--manifest", "m.jsonl"};
    const ConvertRun run = run_convert(request);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    std::map<std::string, std::string> entry = parse_json_line(split_lines(text_of(read_file(work.file("m.jsonl"))))[0]);
    EXPECT_EQ(entry["input"], "-");
    EXPECT_EQ(entry["code"], "-8");
    EXPECT_EQ(entry["variant"], "region");
}

// Off a terminal: one line per file; -q only the failures, -v sizes and times.
TEST(IfsconvertStreams, VerbosityChoosesTheLines) {
    TempDir work;
    make_tree(work.file("in"));
    struct Case {
        const char *option;
        bool converted, detail, failed, summary;
    };
    // Failures are expected in every row: -q removes the converted lines and the summary but must
    // not hide a file that failed.
    const Case cases[] = {
        {nullptr, true, false, true, true},
        {"-q", false, false, true, false},
        {"-v", true, true, true, true},
    };
    for (const Case &row : cases) {
        RunRequest request;
        request.directory = work.path;
        // All rows share one output folder. Without --overwrite the second and third runs would
        // skip the existing pictures, and neither "converted" nor "Done: 5 converted" would
        // appear.
        request.arguments = {"-o", "out", "--overwrite", "in"};
        if (row.option) request.arguments.insert(request.arguments.begin(), row.option);
        const ConvertRun run = run_convert(request);
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string option = row.option ? row.option : "(none)";
        // Comparing the search result with the table value tests absence as well as presence:
        // under -q, finding this line is a failure.
        EXPECT_EQ(run.err.find("converted in/a.fif -> out/a.png (320 x 240)") != std::string::npos, row.converted)
            << option << "\n" << run.err;
        EXPECT_EQ(run.err.find(" bytes, ") != std::string::npos, row.detail) << option << "\n" << run.err;
        EXPECT_EQ(run.err.find("failed in/video.fif: ") != std::string::npos, row.failed) << option << "\n" << run.err;
        EXPECT_EQ(run.err.find("Done: 5 converted") != std::string::npos, row.summary) << option << "\n" << run.err;
    }
}

TEST(IfsconvertStreams, InfoPrintsOneJsonLinePerPicture) {
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.directory = work.path;
    request.arguments = {"--info", "in"};
    const ConvertRun run = run_convert(request);
    // Describing succeeds even for files that cannot be decoded: the video and the damaged file
    // get a line with decodable false and do not raise the exit status, unlike in a conversion.
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = split_lines(text_of(run.out));
    // The pictures, the video and the damaged file; no templates, no text.
    const std::vector<std::string> inputs = {"in/a.fif",       "in/damaged.fif", "in/deep/x/y/grey.Fif",
                                             "in/sounds/noext", "in/sub/a.FIF",  "in/sub/region_template.fif",
                                             "in/video.fif"};
    ASSERT_EQ(lines.size(), inputs.size()) << text_of(run.out);
    // Both arrays run parallel to inputs, so a file added to the tree needs an entry at the same
    // place in all three. The damaged file is still recognised as progressive.
    const char *variants[] = {"fixed", "progressive", "progressive", "region", "fixed", "region", "video-poem"};
    const char *decodable[] = {"true", "false", "true", "true", "true", "true", "false"};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> order;
        std::map<std::string, std::string> entry = parse_json_line(lines[i], &order);
        ASSERT_FALSE(entry.empty()) << lines[i];
        EXPECT_EQ(order.front(), "input");
        EXPECT_EQ(entry["input"], inputs[i]);
        EXPECT_EQ(entry["variant"], variants[i]) << lines[i];
        EXPECT_EQ(entry["decodable"], decodable[i]) << lines[i];
        // Presence is tested with count because operator[] on a map would insert an empty value
        // and hide a missing member.
        for (const char *member : {"width", "height", "code", "codeText"}) EXPECT_TRUE(entry.count(member));
    }
    EXPECT_EQ(parse_json_line(lines[0])["width"], "320");
    EXPECT_FALSE(file_exists(work.file("in/a.png")));
    // 7 described + 2 not pictures = 9, the whole tree: the template and the text file are counted
    // although they get no line.
    EXPECT_NE(run.err.find("Done: 7 described, 0 skipped, 0 failed, 2 not pictures"), std::string::npos) << run.err;
}

TEST(IfsconvertStreams, InfoThatCannotBeWrittenFails) {
    int status = -1;
    // The order of redirections matters: standard error is first tied to the pipe, then standard
    // output alone is moved to /dev/full, where writes fail for lack of space. The other way
    // round, the message would be lost there too.
    const Bytes out = read_pipe("'" + std::string(IFSCONVERT_PATH) + "' --info '" + sample_path("fixed_fine.fif") +
                                    "' 2>&1 >/dev/full",
                                &status);
    // pclose gives a wait status, not an exit code, so exit 1 has to be extracted; only a clean 0
    // can be compared directly.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text_of(out).find("could not be written in full to standard output"), std::string::npos)
        << text_of(out);
}

TEST(IfsconvertStreams, WrongUsageExitsWith64) {
    // The thread counts 0 and 65 lie just outside the range, whose upper end 64 is used by the
    // thread test in tree_test.cpp. The rest covers malformed values, two pictures for one
    // standard output, standard input with no output named, an option without its value and a
    // value for a plain switch.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", "x.fif"},
        {"-j", "0", "x.fif"},
        {"--threads", "0", "x.fif"},
        {"--threads", "65", "x.fif"},
        {"--timeout", "soon", "x.fif"},
        {"--max-memory", "lots", "x.fif"},
        {"-o", "-", "a.fif", "b.fif"},
        {"-"},
        {"-o"},
        {"--overwrite=yes", "x.fif"},
    };
    for (const std::vector<std::string> &arguments : cases) {
        RunRequest request;
        request.arguments = arguments;
        const ConvertRun run = run_convert(request);
        // The empty command line is itself a case, so the label must not index into it.
        EXPECT_EQ(run.status, 64) << (arguments.empty() ? "(none)" : arguments[0]);
        EXPECT_NE(run.err.find("Usage: ifsconvert"), std::string::npos);
    }
    RunRequest help;
    help.arguments = {"--help"};
    const ConvertRun run = run_convert(help);
    // Help that was asked for is a success and goes to standard output, whereas the usage text
    // after an error is looked for on standard error.
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(text_of(run.out).find("64 = wrong usage"), std::string::npos);
}

}  // namespace
