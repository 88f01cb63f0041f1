// The bundled samples through the built tool: every still image converts to
// a PNG of the right size that is close to the picture it was made from (read
// back with libpng), every report names its variant and the features the
// sample is there to show, and the videos are described and refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fixed_encoder.h"
#include "support/photo_picture.h"
#include "support/png_read.h"
#include "support/test_files.h"

namespace {

// The samples are read from the source tree, but the conversion tests work on copies in temporary
// folders, so the PNG files the tool writes do not end up next to the samples, where the inventory
// test would count them.
const std::string kSamples = std::string(IFSDECODE_SOURCE_DIR) + "/samples";

// A status of -1 stands for a run without an exit code: the shell could not be started or did not
// exit normally. It cannot be confused with a real exit code, which is 0 to 255.
struct ToolResult {
    int status = -1;
    std::string output;  // standard output and standard error
};

// Runs the tool inside `directory` with the arguments as given (no quoting needed).
ToolResult run_in(const std::string &directory, const std::string &arguments) {
    // The shell splits the arguments at spaces, so "x.fif --info" reaches the tool as two
    // arguments, while both paths are quoted and may contain spaces but no single quote. The
    // redirection puts errors into the same pipe as normal output. If the folder cannot be
    // entered, the tool is not started and the status is that of cd.
    const std::string command = "cd '" + directory + "' && '" + IFSDECODE_TOOL_PATH + "' " + arguments + " 2>&1";
    ToolResult run;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    // Reads until end of file before pclose waits for the process. A tool with more output than
    // the pipe can hold would otherwise block on writing.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int raw = pclose(pipe);
    // pclose returns a wait status, not the exit code, so the code has to be unpacked; on Linux an
    // exit with 8 arrives here as 2048.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// A copy of a sample (and its template, when it has one) in a fresh directory.
void copy_sample(const TempDir &dir, const std::string &name) {
    // copy_file throws when the sample is missing or the target already exists, so a bad table
    // entry fails the test at this point and not later inside the tool.
    std::filesystem::copy_file(kSamples + "/" + name, dir.file(name));
}

// One row drives three tests: the folder inventory, the conversion and the report check.
struct StillSample {
    const char *name;
    int32_t width;
    int32_t height;
    bool grey;
    double leastPsnr;  // dB against the source picture (its grey values for grey samples), 1 dB below today's
    // Whole lines of the --info report, written without their line ends; expect_lines adds those.
    std::vector<std::string> reportLines;
    const char *companion;  // a template that must lie next to the file, or nullptr
};

// Built on the first call and then shared by reference. A new sample file needs a row here or in
// video_samples, or the inventory test fails.
const std::vector<StillSample> &still_samples() {
    // Width and height are those of the finished picture, which can be smaller than the coded
    // canvas: region_range.fif shows 240 x 176 out of 256 x 176. The template sample stores the
    // name "Textures\Clouds.FTT" while its companion is clouds.ftt, so converting it also depends
    // on the lookup dropping the folder and ignoring case.
    static const std::vector<StillSample> samples = {
        {"fixed_coarse.fif", 320, 240, false, 26.5,
         {"Format: FTC fixed still-image profile 1.1 (Part I)", "Width: 320", "Height: 240",
          "Domain grid step: 8 pixels", "Domain step companion flag: 1"},
         nullptr},
        {"fixed_fine.fif", 192, 144, false, 26.0,
         {"Format: FTC fixed still-image profile 1.1 (Part I)", "Domain grid step: 2 pixels",
          "Domain step companion flag: 0"},
         nullptr},
        {"region_masks.fif", 256, 192, false, 25.0,
         {"Format: FTC region profile (Part II)", "Color code: 0x0102 (YUV 4:2:0)",
          "Entropy profile: 1 (bit/RLE masks)", "Region count: 4",
          "Region 4 rectangle: x=96 y=112 width=160 height=80", "Encoder stamp: \"VS##IFX000VP20\"",
          "Regions decoded: 4"},
         nullptr},
        {"region_range.fif", 240, 176, false, 26.0,
         {"Format: FTC region profile (Part II)", "Color code: 0x0104 (EUV 4:2:0)",
          "Entropy profile: 2 (arithmetic range coder)", "Coded canvas: 256 x 176", "Quantizer count: 2",
          "Quantizer 2: kind 8 (contrast 8/8), bits 9, step 4, base 1024"},
         nullptr},
        {"region_template.fif", 192, 144, false, 25.0,
         {"Format: FTC region profile (Part II)", "External FTT references: 1",
          "FTT reference 1: size 64 x 48, identity 0x20F1A7E5, file \"Textures\\Clouds.FTT\""},
         "clouds.ftt"},
        {"region_sound.fif", 192, 144, true, 26.5,
         {"Format: FTC region profile (Part II)", "Color code: 0x0101 (grayscale)", "Outer encoder generation: 3",
          "Transform version: 3.3", "Attachment descriptor: \"Image Carousel image/sound file\"",
          "Sound format: PCM RIFF/WAVE, 4044 bytes", "Sound channels: 1", "Sound sample rate: 8000 Hz",
          "Sound bits per sample: 8", "Sound data: 4000 bytes", "Sound duration: 0.50 s"},
         nullptr},
        {"progressive_colour.fif", 248, 184, false, 25.0,
         {"Format: FIF1 progressive fractal image (Part III)",
          "Source components: EUV (color: luminance + 2 chroma planes at half resolution)", "Coded canvas: 256 x 192",
          "Tile grid: 2 x 2 (4 tiles)"},
         nullptr},
        {"progressive_grey.fif", 192, 144, true, 26.0,
         {"Format: FIF1 progressive fractal image (Part III)", "Source components: Y (grayscale)",
          "Tile grid: 1 x 1 (1 tiles)"},
         nullptr},
    };
    return samples;
}

struct VideoSample {
    const char *name;
    std::vector<std::string> reportLines;
};

// Kept apart from the stills because the tool must answer these with exit status 5 and no picture,
// so there is no size or PSNR to check.
const std::vector<VideoSample> &video_samples() {
    static const std::vector<VideoSample> samples = {
        {"video_poem.fif",
         {"Format: P.OEM Video 2.0 fractal video (Part IV)", "Title: \"Garden, planar colour\"", "Frames: 50",
          "Duration: 10.00 s", "Fractal key frames (16 iterations): 5", "Palette updates: 2",
          "Record structure: complete"}},
        {"video_fjf.fif",
         {"Format: compact-affine FJF video (Part V)", "Terminal frame number: 41 (frames expected: 40)",
          "Frames: 40", "Duration: 5.00 s", "Temporal delta frames: 35", "Record structure: complete"}},
    };
    return samples;
}

// Peak signal-to-noise ratio of the decoded picture against its source.
double closeness(const StillSample &sample, const DecodedPng &decoded) {
    // The source picture is generated again at the sample's size instead of being stored, so a
    // change to make_photo_picture shifts every measured PSNR even if the decoder is untouched.
    const RgbPicture source = make_photo_picture(sample.width, sample.height);
    if (!sample.grey) return psnr(decoded.rgb, source.pixels);
    Bytes grey(source.pixels.size());
    // The decoded PNG has three bytes per pixel even for grey samples, so the grey value is
    // repeated in all three channels to give both buffers the same layout.
    for (size_t i = 0; i < grey.size(); i += 3) grey[i] = grey[i + 1] = grey[i + 2] = photo_grey(&source.pixels[i]);
    return psnr(decoded.rgb, grey);
}

// Each line is searched with a line end on both sides, so "Frames: 5" does not match "Frames: 50".
// A line at the very start of the output has no line end before it and would not be found. The
// expectations do not stop the test, so one run lists all missing lines.
void expect_lines(const std::string &report, const std::vector<std::string> &lines, const char *name) {
    for (const std::string &line : lines)
        EXPECT_NE(report.find("\n" + line + "\n"), std::string::npos) << name << " lacks: " << line << "\n" << report;
}

// Cuts four characters, the length of ".fif": "fixed_fine.fif" has 14 and leaves the 10 of
// "fixed_fine". Names must end in a three-letter extension.
std::string stem(const char *name) { return std::string(name).substr(0, std::string(name).size() - 4); }

}  // namespace

// Comparing two sets catches both a sample that is missing and a stray file that no table row
// covers.
TEST(Samples, TheFolderHoldsExactlyTheTestedSamples) {
    std::set<std::string> expected;
    for (const StillSample &s : still_samples()) {
        expected.insert(s.name);
        if (s.companion) expected.insert(s.companion);
    }
    for (const VideoSample &s : video_samples()) expected.insert(s.name);
    std::set<std::string> present;
    uintmax_t total = 0;
    for (const auto &entry : std::filesystem::directory_iterator(kSamples)) {
        present.insert(entry.path().filename().string());
        const uintmax_t size = entry.file_size();
        EXPECT_GE(size, 2000u) << entry.path();
        EXPECT_LE(size, 60000u) << entry.path();
        total += size;
    }
    EXPECT_EQ(present, expected);
    // The sum needs its own limit: eleven files of 60000 bytes would each pass the check above but
    // together take 660000 bytes, over twice the 307200 allowed here.
    EXPECT_LT(total, 300u * 1024);
}

TEST(Samples, EveryStillImageConvertsCloseToItsSource) {
    for (const StillSample &sample : still_samples()) {
        SCOPED_TRACE(sample.name);
        // A fresh folder per sample keeps a template or PNG of one sample from helping the next
        // one pass.
        TempDir dir;
        copy_sample(dir, sample.name);
        if (sample.companion) copy_sample(dir, sample.companion);
        const ToolResult run = run_in(dir.path, sample.name);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string size = std::to_string(sample.width) + " x " + std::to_string(sample.height) + " pixels";
        EXPECT_NE(run.output.find("  Image size:      " + size + "\n"), std::string::npos) << run.output;

        const DecodedPng decoded = decode_png(read_file(dir.file(stem(sample.name) + ".png")));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_TRUE(decoded.eightBitRgb);
        // The sizes are asserted before the PSNR is taken because closeness builds its source
        // picture from the table's size and compares the two buffers byte by byte.
        ASSERT_EQ(decoded.width, uint32_t(sample.width));
        ASSERT_EQ(decoded.height, uint32_t(sample.height));
        if (sample.grey) {
            // The output is RGB for grey samples too, so equal channels are what shows that no
            // colour crept in. The number printed on failure is the pixel index, not the byte
            // index.
            for (size_t i = 0; i < decoded.rgb.size(); i += 3)
                ASSERT_TRUE(decoded.rgb[i] == decoded.rgb[i + 1] && decoded.rgb[i] == decoded.rgb[i + 2]) << i / 3;
        }
        EXPECT_GE(closeness(sample, decoded), sample.leastPsnr);
    }
}

TEST(Samples, EveryStillImageReportShowsItsFeatures) {
    for (const StillSample &sample : still_samples()) {
        SCOPED_TRACE(sample.name);
        TempDir dir;
        copy_sample(dir, sample.name);
        if (sample.companion) copy_sample(dir, sample.companion);
        const ToolResult run = run_in(dir.path, std::string(sample.name) + " --info");
        ASSERT_EQ(run.status, 0) << run.output;
        expect_lines(run.output, sample.reportLines, sample.name);
        expect_lines(run.output,
                     {"Decodable: yes",
                      "Output image: " + std::to_string(sample.width) + " x " + std::to_string(sample.height) +
                          " pixels, 8-bit RGB (PNG color type 2)",
                      "Status: OK"},
                     sample.name);
    }
}

// Runs the sample without its companion. Besides exit status 8, the folder must hold neither the
// PNG nor a leftover under the temporary name.
TEST(Samples, TheTemplateSampleNeedsItsTemplate) {
    TempDir dir;
    copy_sample(dir, "region_template.fif");
    const ToolResult run = run_in(dir.path, "region_template.fif");
    EXPECT_EQ(run.status, 8) << run.output;
    EXPECT_FALSE(file_exists(dir.file("region_template.png")));
    EXPECT_FALSE(file_exists(dir.file("region_template.png.tmp")));
}

TEST(Samples, VideosAreDescribedAndNotConverted) {
    for (const VideoSample &sample : video_samples()) {
        SCOPED_TRACE(sample.name);
        TempDir dir;
        copy_sample(dir, sample.name);
        const ToolResult info = run_in(dir.path, std::string(sample.name) + " --info");
        // The description is printed although the exit status reports a refusal, so the output is
        // checked together with a non-zero status.
        EXPECT_EQ(info.status, 5) << info.output;
        expect_lines(info.output, sample.reportLines, sample.name);
        const ToolResult convert = run_in(dir.path, sample.name);
        EXPECT_EQ(convert.status, 5) << convert.output;
        EXPECT_FALSE(file_exists(dir.file(stem(sample.name) + ".png")));
    }
}
