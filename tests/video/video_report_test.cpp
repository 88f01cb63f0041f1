/*
 * Checks the text report for fractal video files and the refusal to convert them. Inputs are built
 * in memory from poem_fields or fjf_fields, with records or raw tail bytes added where a test
 * needs them. Tests of the whole library call write the bytes to a TempDir and go through
 * ifsdecode_process; the others pass them to describe, which calls describe_video_file directly,
 * and pick single lines out with line_of. Expected offsets start at the 66-byte header and grow by
 * the stored length plus two for each record.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ifsdecode.h"
#include "support/test_files.h"
#include "support/video_writer.h"
#include "video/video_report.h"

namespace {

// The closing lines that ifsdecode_process puts after the video lines; describe does not go
// through that call, so its tests do not expect them.
const char *const kEpilogue = "Decodable: no\nStatus: error -5 (fractal video file, video is not converted)\n";

struct InfoResult {
    int code;
    std::string text;
};

// Runs the library in information mode and copies code and text out, so the caller has nothing to
// free. A null result is recorded as a failure and becomes code 0 with empty text, which also
// fails the callers' check for -5.
InfoResult run_info(const std::string &path) {
    ifsdecode_result *result = ifsdecode_process(path.c_str(), nullptr, IFSDECODE_MODUS_INFO);
    EXPECT_NE(result, nullptr);
    InfoResult out{result ? result->code : 0, result && result->text ? result->text : ""};
    free(result);
    return out;
}

// The video lines alone, read from a heap block of exactly the file's size so
// that the sanitizer build catches any read past the end.
std::string describe(const Bytes &file, bool compactAffine) {
    // An empty file still gets one byte, because malloc(0) may return null.
    uint8_t *copy = static_cast<uint8_t *>(malloc(file.empty() ? 1 : file.size()));
    if (!file.empty()) memcpy(copy, file.data(), file.size());
    GrowBuffer report = {};
    describe_video_file(&report, copy, file.size(), compactAffine ? 1 : 0);
    // The input block goes before the report is read, so the report must hold its own copy of
    // whatever it took from the file.
    free(copy);
    // Built from pointer and length, so a zero byte in the report would not cut the text short and
    // hide itself from the comparisons.
    std::string text(reinterpret_cast<const char *>(report.data), static_cast<size_t>(report.length));
    buffer_release(&report);
    return text;
}

// The line starting with `prefix`, without its line end; empty when absent.
std::string line_of(const std::string &text, const std::string &prefix) {
    // A match must begin the text or follow a line feed, so "Frames:" cannot match in the middle
    // of another line.
    size_t at = text.compare(0, prefix.size(), prefix) == 0 ? 0 : text.find("\n" + prefix);
    if (at == std::string::npos) return "";
    // A match found through the line feed points at that line feed; step over it to the prefix
    // itself.
    if (at != 0) ++at;
    // Without a closing line feed, find returns npos and the count stays huge, so substr runs to
    // the end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

// A valid P.OEM header for tests to vary. The workspace bytes run 00, 11, 22 up to FF, all
// different, so a wrong offset or order shows in the report.
VideoHeaderFields poem_fields() {
    VideoHeaderFields fields;
    fields.version = {1, 1, 2, 2};
    fields.width = 64;
    fields.height = 48;
    for (int i = 0; i < 16; ++i) fields.workspace[i] = static_cast<uint8_t>(i * 0x11);
    fields.title = "Harbour at dusk";
    fields.fps = 25;
    fields.encoderField = 0x41;
    return fields;
}

// The compact-affine counterpart. Its workspace bytes fall from F0 to E1 and its other values
// differ from poem_fields, so mixing up the two kinds changes the output. Terminal frame 4
// corresponds to three expected frames.
VideoHeaderFields fjf_fields() {
    VideoHeaderFields fields;
    fields.compactAffine = true;
    fields.version = {2, 2, 2, 2};
    fields.width = 320;
    fields.height = 200;
    for (int i = 0; i < 16; ++i) fields.workspace[i] = static_cast<uint8_t>(0xF0 - i);
    fields.title = "FJF demo";
    fields.terminalFrame = 4;
    fields.fps = 10;
    fields.encoderField = 0x07;
    return fields;
}

// Compares the entire text, so line order and wording count too. The records occupy 14 + 22 + 16 +
// 32 = 84 bytes, which with the header makes 150. Flag bit 1 is set in the values 1 and 3 and flag
// bit 2 in the values 2 and 3, giving two key frames and two palette updates. The stored lengths
// sum to 76, so the average is 19 bytes and the rate at 25 frames per second is 475.
TEST(VideoReport, CompleteReportForPoemKind) {
    TempDir dir;
    std::string path = dir.file("harbour.fif");
    // Flag 4 (temporal delta) is not counted for this kind.
    write_file(path, video_file(poem_fields(), {{12, 1}, {20, 2}, {14, 4}, {30, 3}}));
    InfoResult info = run_info(path);
    EXPECT_EQ(info.code, -5);
    EXPECT_EQ(info.text, "Library: libifsdecode 1.2\n"
                         "File: " + path + "\n"
                         "File size: 150 bytes\n"
                         "Format: P.OEM Video 2.0 fractal video (Part IV)\n"
                         "Signature: FTC\\0 01 01 02 02\n"
                         "Sample layout: planar color (green full, red/blue half resolution, 126-color palette)\n"
                         "Width: 64\n"
                         "Height: 48\n"
                         "Title: \"Harbour at dusk\"\n"
                         "Frames per second: 25\n"
                         "Encoder workspace bytes: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\n"
                         "Encoder field 0x41: 0x41\n"
                         "Blocks per frame: 288 (4 x 4 pixels)\n"
                         "Frames: 4\n"
                         "Duration: 0.16 s\n"
                         "Fractal key frames (16 iterations): 2\n"
                         "Palette updates: 2\n"
                         "Smallest frame record: 12 bytes\n"
                         "Largest frame record: 30 bytes\n"
                         "Average frame record: 19 bytes\n"
                         "Average data rate: 475 bytes per second\n"
                         "Record structure: complete\n" +
                             std::string(kEpilogue));
}

// For this kind the report adds the terminal frame and temporal delta lines. Flags 5 and 4 both
// carry bit 4, giving two delta frames, and only 5 carries bit 1. The lengths sum to 36 over three
// frames: 12 bytes on average, 120 bytes per second at 10 frames per second, and 0.30 s in all.
// The blocks are 320 x 200 x 3/2 / 16 = 6000.
TEST(VideoReport, CompleteReportForFjfKind) {
    TempDir dir;
    std::string path = dir.file("demo.fif");
    write_file(path, video_file(fjf_fields(), {{10, 5}, {16, 4}, {10, 0}}));
    InfoResult info = run_info(path);
    EXPECT_EQ(info.code, -5);
    EXPECT_EQ(info.text, "Library: libifsdecode 1.2\n"
                         "File: " + path + "\n"
                         "File size: 108 bytes\n"
                         "Format: compact-affine FJF video (Part V)\n"
                         "Signature: FTC\\0 02 02 02 02\n"
                         "Sample layout: planar color (green full, red/blue half resolution, 126-color palette)\n"
                         "Width: 320\n"
                         "Height: 200\n"
                         "Title: \"FJF demo\"\n"
                         "Frames per second: 10\n"
                         "Encoder workspace bytes: F0 EF EE ED EC EB EA E9 E8 E7 E6 E5 E4 E3 E2 E1\n"
                         "Encoder field 0x41: 0x07\n"
                         "Terminal frame number: 4 (frames expected: 3)\n"
                         "Blocks per frame: 6000 (4 x 4 pixels)\n"
                         "Frames: 3\n"
                         "Duration: 0.30 s\n"
                         "Fractal key frames (16 iterations): 1\n"
                         "Palette updates: 0\n"
                         "Temporal delta frames: 2\n"
                         "Smallest frame record: 10 bytes\n"
                         "Largest frame record: 16 bytes\n"
                         "Average frame record: 12 bytes\n"
                         "Average data rate: 120 bytes per second\n"
                         "Record structure: complete\n" +
                             std::string(kEpilogue));
}

// Both kinds must be refused in both PNG modes, with no image data returned.
TEST(VideoReport, ConversionIsRefusedWithoutWritingAFile) {
    TempDir dir;
    write_file(dir.file("poem.fif"), video_file(poem_fields(), {{12, 1}}));
    write_file(dir.file("fjf.fif"), video_file(fjf_fields(), {{12, 1}}));
    for (const char *name : {"poem.fif", "fjf.fif"}) {
        std::string out = dir.file("out.png");
        for (uint32_t modus : {IFSDECODE_MODUS_WRITE_PNG, IFSDECODE_MODUS_PNG_BYTES}) {
            ifsdecode_result *result = ifsdecode_process(dir.file(name).c_str(), out.c_str(), modus);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->code, -5) << name << " modus " << modus;
            EXPECT_EQ(result->data, nullptr);
            free(result);
        }
        // The modes share one output name, so a file left by either of them is caught here; the
        // ".tmp" name covers a partly written one.
        EXPECT_FALSE(file_exists(out));
        EXPECT_FALSE(file_exists(out + ".tmp"));
    }
}

TEST(VideoReport, ShortHeaderGivesOnlyTheTruncationLine) {
    TempDir dir;
    std::string path = dir.file("short.fif");
    Bytes file = video_header(fjf_fields());
    // One byte short of a full header: only the encoder field is missing, yet none of the header
    // fields may be reported.
    file.resize(65);
    write_file(path, file);
    InfoResult info = run_info(path);
    EXPECT_EQ(info.code, -5);
    EXPECT_EQ(info.text, "Library: libifsdecode 1.2\nFile: " + path +
                             "\nFile size: 65 bytes\n"
                             "Format: compact-affine FJF video (Part V)\n"
                             "Header: truncated (65 of 66 bytes)\n" +
                             std::string(kEpilogue));
}

// Files whose record chain ends early, and where the report says so.
TEST(VideoReport, RecordChainStopsAtTheFirstBadRecord) {
    struct Case {
        const char *what;
        std::vector<VideoRecord> records;
        Bytes tail;  // raw bytes after the records
        const char *frames;
        const char *structure;
    };
    // A bad record is named by the offset of its length word and is not counted. The first record
    // therefore starts at 66; after one record of length 12 the next starts at 66 + 2 + 12 = 80,
    // and after a further one of length 10 at 92. A chain that ends exactly at the end of the file
    // is complete, even with no records.
    const std::vector<Case> cases = {
        {"header only", {}, {}, "Frames: 0", "Record structure: complete"},
        {"one byte after the header", {}, {0x0C}, "Frames: 0", "Record structure: damaged or truncated at offset 66"},
        {"first record of length 8", {{8, 1}}, {}, "Frames: 0",
         "Record structure: damaged or truncated at offset 66"},
        {"first record of odd length", {{11, 1}}, {}, "Frames: 0",
         "Record structure: damaged or truncated at offset 66"},
        {"stray byte after a record", {{12, 1}}, {0x00}, "Frames: 1",
         "Record structure: damaged or truncated at offset 80"},
        {"second record runs past the end", {{12, 1}}, {0xFE, 0xFF, 0x01, 0x00, 0x00, 0x00}, "Frames: 1",
         "Record structure: damaged or truncated at offset 80"},
        {"length just one byte too long", {{12, 1}}, {0x0C, 0x00, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7}, "Frames: 1",
         "Record structure: damaged or truncated at offset 80"},
        {"zero length after records", {{12, 1}, {10, 0}}, {0x00, 0x00}, "Frames: 2",
         "Record structure: damaged or truncated at offset 92"},
    };
    for (const Case &c : cases) {
        for (bool compactAffine : {false, true}) {
            VideoHeaderFields fields = compactAffine ? fjf_fields() : poem_fields();
            Bytes file = video_file(fields, c.records);
            // The tail is added raw, since append_video_record always writes a flag word and
            // filler and could not produce a cut-off record.
            file.insert(file.end(), c.tail.begin(), c.tail.end());
            std::string text = describe(file, compactAffine);
            EXPECT_EQ(line_of(text, "Frames:"), c.frames) << c.what;
            EXPECT_EQ(line_of(text, "Record structure:"), c.structure) << c.what;
            // The smallest-record line must be missing exactly when no frame was counted. The
            // std::string on the right makes this a comparison of text rather than of pointers.
            EXPECT_EQ(line_of(text, "Smallest frame record:").empty(), c.frames == std::string("Frames: 0"))
                << c.what;
        }
    }
}

// With no frames the duration is still printed, but the averages are left out because there is no
// count to divide by.
TEST(VideoReport, HeaderOnlyFileHasZeroDuration) {
    std::string text = describe(video_header(poem_fields()), false);
    EXPECT_EQ(line_of(text, "Duration:"), "Duration: 0.00 s");
    EXPECT_EQ(text.find("Average"), std::string::npos);
}

// Durations have two decimals, with halves rounded up: 1 frame at 8 per second is 0.125 s and
// prints 0.13. Rounding must carry into the whole seconds: 199 at 200 is 0.995 s and prints 1.00,
// not 0.100. 254 at 255 is about 0.9961 s and also carries, while 253 is about 0.9922 s and stays
// at 0.99.
TEST(VideoReport, DurationRoundsHalfUpAndCarries) {
    struct Case {
        uint32_t fps;
        uint32_t frames;
        const char *duration;
    };
    const Case cases[] = {
        {25, 30, "Duration: 1.20 s"},   {200, 199, "Duration: 1.00 s"}, {8, 1, "Duration: 0.13 s"},
        {3, 2, "Duration: 0.67 s"},     {255, 254, "Duration: 1.00 s"}, {255, 253, "Duration: 0.99 s"},
        {1, 7, "Duration: 7.00 s"},
    };
    for (const Case &c : cases) {
        VideoHeaderFields fields = poem_fields();
        fields.fps = c.fps;
        // Records of length 10 with no flags are valid, so the frame count equals c.frames.
        std::string text = describe(video_file(fields, std::vector<VideoRecord>(c.frames, {10, 0})), false);
        EXPECT_EQ(line_of(text, "Duration:"), c.duration) << c.frames << " frames at " << c.fps;
    }
}

// A zero rate would be a divisor in the duration, so both lines that depend on it disappear. The
// average record size does not need it and remains (12 + 14) / 2 = 13.
TEST(VideoReport, ZeroFramesPerSecondPrintsNoDurationOrRate) {
    VideoHeaderFields fields = fjf_fields();
    fields.fps = 0;
    std::string text = describe(video_file(fields, {{12, 0}, {14, 0}}), true);
    EXPECT_EQ(line_of(text, "Frames per second:"), "Frames per second: 0");
    EXPECT_EQ(text.find("Duration"), std::string::npos);
    EXPECT_EQ(text.find("data rate"), std::string::npos);
    EXPECT_EQ(line_of(text, "Average frame record:"), "Average frame record: 13 bytes");
}

// A title may fill its field without a terminating zero, so reading must stop at the field's
// width: 36 bytes for P.OEM, 32 for FJF.
TEST(VideoReport, TitleFieldLengthAndUnprintableBytes) {
    const std::string long_title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // 36 bytes, no 0 byte
    VideoHeaderFields poem = poem_fields();
    poem.title = long_title;
    EXPECT_EQ(line_of(describe(video_header(poem), false), "Title:"), "Title: \"" + long_title + "\"");
    VideoHeaderFields fjf = fjf_fields();
    fjf.title = long_title;
    // Stored little-endian, this value gives the bytes 31 32 33 34, the printable text "1234", so
    // an overrun would show up in the title.
    fjf.terminalFrame = 0x34333231;  // what would follow the 32 title bytes if the field ran on
    EXPECT_EQ(line_of(describe(video_header(fjf), true), "Title:"), "Title: \"" + long_title.substr(0, 32) + "\"");

    for (bool compactAffine : {false, true}) {
        VideoHeaderFields fields = compactAffine ? fjf_fields() : poem_fields();
        // The tab, E9 and 7F each print as a question mark, while the tilde and the space are
        // kept. The explicit length 7 and the separate zero byte build a title whose text after
        // the first zero must not appear.
        fields.title = std::string("a\tb\xE9~ \x7F", 7) + std::string(1, '\0') + "hidden";
        EXPECT_EQ(line_of(describe(video_header(fields), compactAffine), "Title:"), "Title: \"a?b?~ ?\"");
    }
}

// Grayscale has width x height samples and planar color one and a half times as many; dividing by
// 16 and rounding down gives the blocks. For 17 x 7 that is 119 / 16 = 7 and 178.5 / 16 = 11.
TEST(VideoReport, SampleLayoutDecidesBlocksPerFrame) {
    struct Case {
        std::array<uint8_t, 4> version;
        bool compactAffine;
        uint32_t width, height;
        const char *layout;
        const char *blocks;
    };
    const Case cases[] = {
        {{1, 1, 1, 2}, false, 64, 48, "grayscale", "Blocks per frame: 192 (4 x 4 pixels)"},
        {{1, 1, 2, 2}, false, 64, 48, "planar", "Blocks per frame: 288 (4 x 4 pixels)"},
        {{2, 2, 2, 2}, true, 64, 48, "planar", "Blocks per frame: 288 (4 x 4 pixels)"},
        {{1, 1, 1, 2}, false, 17, 7, "grayscale", "Blocks per frame: 7 (4 x 4 pixels)"},
        {{1, 1, 2, 2}, false, 17, 7, "planar", "Blocks per frame: 11 (4 x 4 pixels)"},
        // The product exceeds 32 bits before the division.
        {{1, 1, 2, 2}, false, 65535, 65535, "planar", "Blocks per frame: 402640896 (4 x 4 pixels)"},
        {{1, 1, 1, 2}, false, 65535, 65535, "grayscale", "Blocks per frame: 268427264 (4 x 4 pixels)"},
    };
    for (const Case &c : cases) {
        VideoHeaderFields fields = c.compactAffine ? fjf_fields() : poem_fields();
        fields.version = c.version;
        fields.width = c.width;
        fields.height = c.height;
        std::string text = describe(video_header(fields), c.compactAffine);
        // "Sample layout: " is 15 characters long, so the layout name must come straight after it;
        // a missing line gives npos and fails as well.
        EXPECT_EQ(line_of(text, "Sample layout:").find(c.layout), 15u) << c.blocks;
        EXPECT_EQ(line_of(text, "Blocks per frame:"), c.blocks);
    }
}

// One frame fewer than the terminal number is expected, but never below zero: terminal 0 must give
// 0, where plain unsigned subtraction would wrap to 4294967295. The largest value must print as
// unsigned.
TEST(VideoReport, TerminalFrameNumberOfFjfKind) {
    struct Case {
        uint32_t terminal;
        const char *line;
    };
    const Case cases[] = {
        {0, "Terminal frame number: 0 (frames expected: 0)"},
        {1, "Terminal frame number: 1 (frames expected: 0)"},
        {0xFFFFFFFF, "Terminal frame number: 4294967295 (frames expected: 4294967294)"},
    };
    for (const Case &c : cases) {
        VideoHeaderFields fields = fjf_fields();
        fields.terminalFrame = c.terminal;
        EXPECT_EQ(line_of(describe(video_header(fields), true), "Terminal frame number:"), c.line);
    }
    // The P.OEM kind has no such field, so the line must be absent there.
    EXPECT_EQ(describe(video_header(poem_fields()), false).find("Terminal"), std::string::npos);
}

TEST(VideoReport, DataRateProductExceedsThirtyTwoBits) {
    // 258 records of 65534 bytes at 255 fps: the sum times the rate is above 2^32.
    VideoHeaderFields fields = fjf_fields();
    // 258 is the smallest record count that gets past 32 bits here: 257 x 65534 x 255 is
    // 4294770690, still below 2^32, while 258 gives 4311481860. All records are equal, so the
    // right answer is simply 65534 x 255 = 16711170; a product cut to 32 bits would give about
    // 64009.
    fields.fps = 255;
    std::string text = describe(video_file(fields, std::vector<VideoRecord>(258, {65534, 7})), true);
    EXPECT_EQ(line_of(text, "Average data rate:"), "Average data rate: 16711170 bytes per second");
    EXPECT_EQ(line_of(text, "Temporal delta frames:"), "Temporal delta frames: 258");
    EXPECT_EQ(line_of(text, "Largest frame record:"), "Largest frame record: 65534 bytes");
    EXPECT_EQ(line_of(text, "Record structure:"), "Record structure: complete");
}

// Every prefix of a valid file is described without reading past its end,
// counting exactly the records that fit and naming the first that does not.
TEST(VideoReport, EveryTruncationOfAValidFile) {
    const std::vector<VideoRecord> records = {{12, 1}, {10, 6}, {40, 3}, {14, 0}, {10, 4}};
    for (bool compactAffine : {false, true}) {
        Bytes full = video_file(compactAffine ? fjf_fields() : poem_fields(), records);
        // Ends of the header and of each record: 66, 80, 92, 134, 150 and 162. Entry i is both the
        // size of a file with i whole records and the offset of the next record.
        std::vector<size_t> boundaries = {66};
        for (const VideoRecord &r : records) boundaries.push_back(boundaries.back() + 2 + r.length);
        // Confirms that these ends agree with what the writer produced before they serve as
        // expected values.
        ASSERT_EQ(boundaries.back(), full.size());
        // The shortest prefix still holds the four signature and four version bytes.
        for (size_t length = 8; length <= full.size(); ++length) {
            Bytes prefix(full.begin(), full.begin() + static_cast<long>(length));
            std::string text = describe(prefix, compactAffine);
            if (length < 66) {
                EXPECT_EQ(line_of(text, "Header:"), "Header: truncated (" + std::to_string(length) + " of 66 bytes)");
                continue;
            }
            // Counts the records that lie entirely inside the prefix. At length 100 the ends 80
            // and 92 fit but 134 does not, so two frames are expected and the damage is at offset
            // 92. The size check keeps the index inside the list once every record fits.
            size_t counted = 0;
            while (counted + 1 < boundaries.size() && boundaries[counted + 1] <= length) ++counted;
            EXPECT_EQ(line_of(text, "Frames:"), "Frames: " + std::to_string(counted)) << length;
            std::string expected = boundaries[counted] == length
                                       ? "Record structure: complete"
                                       : "Record structure: damaged or truncated at offset " +
                                             std::to_string(boundaries[counted]);
            EXPECT_EQ(line_of(text, "Record structure:"), expected) << length;
        }
    }
}

}  // namespace
