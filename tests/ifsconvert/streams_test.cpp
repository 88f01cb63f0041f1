// Standard output and input, --info and the command line's refusals.
#include <gtest/gtest.h>

#include "convert_run.h"
#include "support/png_read.h"

namespace {

TEST(IfsconvertStreams, WritesOnePictureToStandardOutput) {
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.directory = work.path;
    request.arguments = {"-o", "-", "in/sub/region_template.fif"};
    const ConvertRun run = run_convert(request);
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedPng png = decode_png(run.out);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(run.out, ifsdecode_png(work.file("in/sub/region_template.fif"), work.file("ref")));
    EXPECT_EQ(list_files(work.file("in")).size(), 9u);  // nothing written beside the input
}

TEST(IfsconvertStreams, ReadsStandardInputWithTemplatesFromAFolder) {
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.directory = work.path;
    request.input = read_file(sample_path("region_template.fif"));
    request.arguments = {"--templates", "in/sub", "-o", "-", "-"};
    ConvertRun run = run_convert(request);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ifsdecode_png(work.file("in/sub/region_template.fif"), work.file("ref")));

    // Without the folder the template is missing.
    request.arguments = {"-o", "-", "-", "--manifest", "m.jsonl"};
    run = run_convert(request);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    std::map<std::string, std::string> entry = parse_json_line(split_lines(text_of(read_file(work.file("m.jsonl"))))[0]);
    EXPECT_EQ(entry["input"], "-");
    EXPECT_EQ(entry["code"], "-8");
    EXPECT_EQ(entry["variant"], "region");
}

TEST(IfsconvertStreams, InfoPrintsOneJsonLinePerPicture) {
#ifndef IFSCONVERT_HAVE_INFO
    GTEST_SKIP() << "the library has no JSON information functions yet";
#else
    TempDir work;
    make_tree(work.file("in"));
    RunRequest request;
    request.directory = work.path;
    request.arguments = {"--info", "in"};
    const ConvertRun run = run_convert(request);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = split_lines(text_of(run.out));
    // The pictures, the video and the damaged file; no templates, no text.
    const std::vector<std::string> inputs = {"in/a.fif",       "in/damaged.fif", "in/deep/x/y/grey.Fif",
                                             "in/sounds/noext", "in/sub/a.FIF",  "in/sub/region_template.fif",
                                             "in/video.fif"};
    ASSERT_EQ(lines.size(), inputs.size()) << text_of(run.out);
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
        for (const char *member : {"width", "height", "code", "codeText"}) EXPECT_TRUE(entry.count(member));
    }
    EXPECT_EQ(parse_json_line(lines[0])["width"], "320");
    EXPECT_FALSE(file_exists(work.file("in/a.png")));
#endif
}

TEST(IfsconvertStreams, WrongUsageExitsWith64) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", "x.fif"},
        {"-j", "0", "x.fif"},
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
        EXPECT_EQ(run.status, 64) << (arguments.empty() ? "(none)" : arguments[0]);
        EXPECT_NE(run.err.find("Usage: ifsconvert"), std::string::npos);
    }
    RunRequest help;
    help.arguments = {"--help"};
    const ConvertRun run = run_convert(help);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(text_of(run.out).find("64 = wrong usage"), std::string::npos);
}

}  // namespace
