// Information report of region profile files: the exact text of a complete
// file, of the same file cut inside every structure, and of files whose
// stored values are out of range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ifsdecode.h"
#include "region/region_layout.h"
#include "region/region_report.h"
#include "support/region_writer.h"

namespace {

// Runs the report over the first `length` bytes and returns it as a string. The buffer starts
// zeroed and is appended to by the call; its text is copied out before `buffer_release`, so the
// result owns its memory.
std::string report_of(const Bytes &file, uint64_t length) {
    GrowBuffer buffer = {};
    describe_region_profile(&buffer, file.data(), length);
    std::string text(reinterpret_cast<const char *>(buffer.data), size_t(buffer.length));
    buffer_release(&buffer);
    return text;
}
std::string report_of(const Bytes &file) { return report_of(file, file.size()); }

// The lines of `text` before the first line that starts with `line`.
std::string lines_before(const std::string &text, const std::string &line) {
    // The leading newline ties the match to the start of a line, so "Palette" skips "Auxiliary
    // (palette) size". It also means that the very first line of a report can't be asked for.
    size_t at = text.find("\n" + line);
    EXPECT_NE(at, std::string::npos) << line;
    // `at + 1` keeps the newline of the last line returned. If nothing matched, the check above
    // records a failure but does not return; `npos + 1` wraps to 0 and the result is an empty
    // string.
    return text.substr(0, at + 1);
}

// Generation 3, two regions, a template reference, minor version 3 with two
// quantizers and side deltas, a palette, two streams and a sound.
RegionFileSpec full_spec() {
    // `kFullReport` spells out the report of exactly this file, and the cut tests take their
    // expected text from it. A change to any value here, or to a writer default it relies on, has
    // to be made there too.
    RegionFileSpec s;
    s.generation = 3;
    s.secondary = SecondaryKind::sound;
    s.extension = Bytes(2, 0);
    s.width = 24;
    s.regions = {RegionRectSpec{0, 0, 16, 8}, RegionRectSpec{16, 0, 8, 8}};
    s.references = {TemplateRefSpec{}};
    s.minorVersion = 3;
    s.quantizers = {QuantizerEntrySpec{8, 4, 16, 2048}, QuantizerEntrySpec{6, 5, 3, -100}};
    s.sideDeltas = {-2, 3};
    s.auxiliary = make_palette(2);
    s.streams = {Bytes(5, 1), Bytes(3, 2)};
    return s;
}

// The numbers follow from each other. The directory's 49 bytes are 14 fixed, two rectangles of 8,
// one reference count, and 9 fixed bytes plus 9 name bytes for "stone.ftt". The payload starts at
// 140 + 8 = 148; each stream has a 4-byte length before it, so the first begins at 152 and the
// second at 152 + 5 + 4 = 161. Payload size is 4 + 5 + 4 + 3 = 16.
const char kFullReport[] =
    "Format: FTC region profile (Part II)\n"
    "Signature: FTC\\0\n"
    "Outer encoder generation: 3\n"
    "Outer family: 3\n"
    "Color code: 0x0102 (YUV 4:2:0)\n"
    "Output depth: 24 bits per pixel\n"
    "Entropy profile: 1 (bit/RLE masks)\n"
    "Encoder information bytes: 11 22 33 44\n"
    "Main header size: 140 bytes\n"
    "Auxiliary (palette) size: 8 bytes\n"
    "Payload size: 16 bytes\n"
    "Secondary size: 8044 bytes (associated sound)\n"
    "Transform version: 3.3\n"
    "Transform header length: 69 bytes\n"
    "Output origin: 0,0\n"
    "Width: 24\n"
    "Height: 8\n"
    "Stored size: 24 x 8\n"
    "Header extension bytes: 2\n"
    "Region directory size: 49 bytes\n"
    "Encoder target/budget: 100000\n"
    "Encoder plane/layout code: 258\n"
    "Encoder workspace limit: 65536\n"
    "Region count: 2\n"
    "Region 1 rectangle: x=0 y=0 width=16 height=8\n"
    "Region 2 rectangle: x=16 y=0 width=8 height=8\n"
    "Coded canvas: 24 x 8\n"
    "External FTT references: 1\n"
    "FTT reference 1: size 64 x 32, identity 0x12345678, file \"stone.ftt\"\n"
    "Range block size: 4 pixels\n"
    "Domain sample size: 4\n"
    "Domain grid step: 2 pixels\n"
    "Symmetry bits: 3\n"
    "Quantizer count: 2\n"
    "Quantizer 1: kind 8 (contrast 8/8), bits 4, step 16, base 2048\n"
    "Quantizer 2: kind 6 (contrast 6/8), bits 5, step 3, base -100\n"
    "External transform kind: 8\n"
    "External transform tuning value: 1\n"
    "FTT domain step: 1\n"
    "FTT symmetry bits: 3\n"
    "FTT offset bits: 4, step 1, base 0\n"
    "Quantizer side deltas: 2 (-2, 3)\n"
    "Encoder statistic bytes: 00 A1 A2 A3\n"
    "Palette: 2 RGB entries (output colormap, not applied to truecolor output)\n"
    "Region 1 stream: 5 bytes at offset 152\n"
    "Region 2 stream: 3 bytes at offset 161\n"
    "Attachment descriptor: \"Image Carousel image/sound file\"\n"
    "Sound format: PCM RIFF/WAVE, 8044 bytes\n"
    "Sound channels: 1\n"
    "Sound sample rate: 8000 Hz\n"
    "Sound bits per sample: 8\n"
    "Sound data: 8000 bytes\n"
    "Sound duration: 1.00 s\n";

TEST(RegionReport, CompleteFile) {
    Bytes file = write_region_file(full_spec());
    EXPECT_EQ(report_of(file), kFullReport);
    auto layout = std::make_unique<RegionLayout>();
    // The layout check must accept the same file, which ties the full report to a file that counts
    // as valid and not merely to one that can be described.
    EXPECT_EQ(check_region_layout(file.data(), file.size(), layout.get()), 0);
}

TEST(RegionReport, CutInsideEveryStructure) {
    RegionFileOffsets at;
    // The writer reports where each structure landed, so the cuts below are relative to those
    // offsets and stay inside the intended structure when an earlier part changes its size.
    Bytes file = write_region_file(full_spec(), &at);
    const std::string full = kFullReport;
    // Cuts are counted from these starts. For example `r + 14 + 8 + 7` passes the 14 fixed
    // directory bytes and the first rectangle and stops one byte short of the second. The canvas
    // is then built from the one rectangle that was read, giving 16 x 8 instead of 24 x 8.
    const uint64_t r = at.directory, t = at.transformHeader, u = at.externalBlock, m = at.mainHeaderEnd;
    const std::string format = "Format: FTC region profile (Part II)\n";
    // The opening part of the reference line, up to the quote before the name. When the cut falls
    // inside the name, the line is still expected, with an empty name and not with the characters
    // that are present.
    const std::string reference = "FTT reference 1: size 64 x 32, identity 0x12345678, file \"";
    // Expected when the sound is cut at 30 bytes: the RIFF header takes 12 and the "fmt " chunk
    // header 8, so only 10 of the 16 format bytes are left and none of them may be used. At 50
    // bytes the format and the data header are complete, so the stored 8000 bytes and the 1.00 s
    // are reported although just 6 data bytes remain.
    const std::string noSound = "Sound channels: 0\nSound sample rate: 0 Hz\nSound bits per sample: 0\nSound data: 0 bytes\n";
    // Most expected texts are the full report up to the first line whose bytes are missing. A cut
    // before the end of the external transform block ends the report there; from `u + 13` on a
    // palette line follows, reading "none" while the palette can't be read. Some lines need only
    // part of their data: a region's stream line appears once its 4-byte length is complete
    // (`payload + 6` has 2 of 5 stream bytes), and 7 of the 8 palette bytes still give two
    // entries.
    struct Cut {
        uint64_t length;
        std::string expected;
    } cuts[] = {
        {0, format + "Header: truncated (0 of 48 bytes)\n"},
        {20, format + "Header: truncated (20 of 48 bytes)\n"},
        {47, format + "Header: truncated (47 of 48 bytes)\n"},
        {49, lines_before(full, "Region directory size")},           // inside the extension
        {r + 13, lines_before(full, "Encoder target/budget")},         // inside the directory's fixed part
        {r + 14 + 8 + 7, lines_before(full, "Region 2 rectangle") + "Coded canvas: 16 x 8\n"},
        {r + 30, lines_before(full, "External FTT references")},      // before the reference count
        {r + 31 + 8, lines_before(full, "FTT reference 1")},          // inside the reference's fixed bytes
        {r + 31 + 9 + 8, lines_before(full, "FTT reference 1") + reference + "\"\n"},  // inside its name
        {t + 6, lines_before(full, "Range block size")},
        {t + 8, lines_before(full, "Quantizer count")},
        {t + 9 + 11, lines_before(full, "Quantizer 2")},
        {u + 12, lines_before(full, "External transform kind")},
        {u + 13, lines_before(full, "Quantizer side deltas") + "Palette: none\n"},
        {u + 15, lines_before(full, "Quantizer side deltas") + "Quantizer side deltas: 2 (-2)\nPalette: none\n"},
        {u + 19, lines_before(full, "Encoder statistic bytes") + "Palette: none\n"},
        {m + 1, lines_before(full, "Palette") + "Palette: none\n"},
        {m + 7, lines_before(full, "Region 1 stream")},
        {at.payload + 3, lines_before(full, "Region 1 stream")},
        {at.payload + 6, lines_before(full, "Region 2 stream")},     // inside the first stream
        {at.payload + 10, lines_before(full, "Region 2 stream")},    // the second length field is cut
        {at.secondary, lines_before(full, "Attachment descriptor")},
        {at.secondary + 105, lines_before(full, "Attachment descriptor")},
        {at.sound, lines_before(full, "Sound format") + "Sound: no valid RIFF/WAVE data\n"},
        {at.sound + 30, lines_before(full, "Sound format") + "Sound format: PCM RIFF/WAVE, 30 bytes\n" + noSound},
        {at.sound + 50, lines_before(full, "Sound format") + "Sound format: PCM RIFF/WAVE, 50 bytes\n" +
                            lines_before(full, "Sound duration").substr(lines_before(full, "Sound channels").size()) +
                            "Sound duration: 1.00 s\n"},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.length);
        // The prefix is a vector of its own, so the report is given both a shorter length and a
        // shorter block of memory.
        Bytes prefix(file.begin(), file.begin() + long(cut.length));
        EXPECT_EQ(report_of(prefix), cut.expected);
    }
}

// Every proper prefix of a valid file is damaged for the check and yields a
// report that starts like the full one; the sanitizer build proves that
// neither reads outside the bytes it was given.
TEST(RegionReport, EveryTruncationLength) {
    RegionFileSpec sound = full_spec();
    // A small sound replaces the default one because the loop below copies and parses the file
    // once for every byte of its length.
    sound.attachment.sound = make_wave_file(WaveSpec{1, 8000, 8, 40});
    RegionFileSpec stamped;
    stamped.generation = 2;
    stamped.secondary = SecondaryKind::stamp;
    stamped.minorVersion = 1;
    // Minor version 1 together with the count escape and two references takes other branches than
    // the first file does, so both header variants are cut at every byte.
    stamped.quantizers = {QuantizerEntrySpec{8, 4, 2, 0}, QuantizerEntrySpec{5, 0, 0, 0}};
    stamped.countEscape = true;
    stamped.references = {TemplateRefSpec{}, TemplateRefSpec{}};
    for (const RegionFileSpec &fileSpec : {sound, stamped}) {
        Bytes file = write_region_file(fileSpec);
        const std::string full = report_of(file);
        // Size in characters of the part of the report that depends only on the main header and
        // its extension. Every cut that leaves those bytes whole must reproduce it exactly.
        const size_t headerLines = lines_before(full, "Region directory size").size();
        auto layout = std::make_unique<RegionLayout>();
        // Without this, the -7 expected for each prefix could come from a file that was never
        // valid.
        ASSERT_EQ(check_region_layout(file.data(), file.size(), layout.get()), 0);
        // Length 0 is included: `new uint8_t[0]` gives a non-null pointer that must not be read.
        // The full length is left out, since the check accepts it.
        for (size_t length = 0; length < file.size(); ++length) {
            // A copy of exactly `length` bytes, so the sanitizer sees any overread.
            std::unique_ptr<uint8_t[]> cut(new uint8_t[length]);
            std::copy(file.begin(), file.begin() + long(length), cut.get());
            GrowBuffer buffer = {};
            describe_region_profile(&buffer, cut.get(), length);
            std::string text(reinterpret_cast<const char *>(buffer.data), size_t(buffer.length));
            buffer_release(&buffer);
            // 37 characters are the first line with its newline, the only text that is expected
            // even when no byte of the file is there.
            ASSERT_EQ(text.compare(0, 37, full, 0, 37), 0) << length;
            // The fixed header takes 48 bytes. With the 2 extension bytes of the first file, the
            // header lines must be complete from length 50 on.
            if (length >= 48 + fileSpec.extension.size()) {
                ASSERT_EQ(text.compare(0, headerLines, full, 0, headerLines), 0) << length;
            }
            ASSERT_EQ(check_region_layout(cut.get(), length, layout.get()), -7) << length;
        }
    }
}

TEST(RegionReport, RegionCountEscapeOf5000ListsAtMost4096) {
    RegionFileSpec fileSpec;
    fileSpec.countEscape = true;
    fileSpec.regionCount = 5000;
    // Only the 4096 rectangles that can be listed are written properly. The other 904 are filler
    // of 904 x 8 = 7232 bytes, so the stored count of 5000 is still backed by data.
    fileSpec.regions.assign(4096, RegionRectSpec{8, 16, 24, 8});
    // Index 17 alone decides the canvas: 1000 + 8 = 1008 and 2000 + 8 = 2008, while the others end
    // at 32 and 24. This shows that the canvas is the largest right and bottom edge and not taken
    // from the last rectangle.
    fileSpec.regions[17] = RegionRectSpec{1000, 2000, 8, 8};
    fileSpec.referenceCount = 0;
    fileSpec.directoryTrailer = Bytes(8 * 904, 0xEE);  // the rest of the 5000 rectangles
    std::string text = report_of(write_region_file(fileSpec));
    EXPECT_NE(text.find("Region count escape: 32-bit count used\nRegion count: 5000\n"), std::string::npos);
    EXPECT_EQ(text.find("Encoder workspace limit"), std::string::npos);
    // One string covers the last listed region and the lines after it, so nothing may come between
    // them, and the fields behind the rectangles must still be found although the list stops at
    // 4096.
    EXPECT_NE(text.find("\nRegion 4096 rectangle: x=8 y=16 width=24 height=8\nCoded canvas: 1008 x 2008\n"
                        "External FTT references: 0\nRange block size: 4 pixels\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Region 4097"), std::string::npos);
}

TEST(RegionReport, StoredQuantizerCountOfThree) {
    for (uint32_t minor : {1u, 2u}) {
        SCOPED_TRACE(minor);
        RegionFileSpec fileSpec;
        fileSpec.minorVersion = minor;
        // Three entries are stored and the count is printed as 3, but the external transform lines
        // must follow the second entry directly; the third is not listed.
        fileSpec.quantizers = {QuantizerEntrySpec{4, 7, 9, -3}, QuantizerEntrySpec{5, 1, 1, 1},
                           QuantizerEntrySpec{6, 2, 2, 2}};
        fileSpec.externalTuning = 3;
        fileSpec.fttOffsetBase = -300;
        std::string text = report_of(write_region_file(fileSpec));
        // With minor version 1 the second quantizer keeps its own kind but is shown with the bits,
        // step and base of the first (7, 9, -3). With minor version 2 it shows its own values (1,
        // 1, 1).
        std::string second = minor == 1 ? "Quantizer 2: kind 5 (contrast 5/8), bits 7, step 9, base -3\n"
                                        : "Quantizer 2: kind 5 (contrast 5/8), bits 1, step 1, base 1\n";
        EXPECT_NE(text.find("Quantizer count: 3\n"
                            "Quantizer 1: kind 4 (contrast 4/8), bits 7, step 9, base -3\n" +
                            second +
                            "External transform kind: 8\n"
                            "External transform tuning value: 3\n"
                            "FTT domain step: 1\n"
                            "FTT symmetry bits: 3\n"
                            "FTT offset bits: 4, step 1, base -300\n"
                            "Palette: none\n"),
                  std::string::npos)
            << text;
    }
}

TEST(RegionReport, StoredValuesPrintedAsTheyAre) {
    RegionFileSpec fileSpec;
    fileSpec.generation = 2;
    fileSpec.colourCode = 0x0103;
    fileSpec.depth = 5;
    fileSpec.entropyProfile = 9;
    fileSpec.originX = 3;
    fileSpec.storedWidth = 65535;
    fileSpec.minorVersion = 2;
    fileSpec.majorVersion = 7;
    fileSpec.workspaceLimit = 0;
    fileSpec.quantizers = {QuantizerEntrySpec{9, 13, 0, -32768}, QuantizerEntrySpec{8, 4, 16, 2048}};
    fileSpec.statistics = Bytes{7, 6, 5, 4, 3};
    TemplateRefSpec control;
    control.identity = 0xAB;
    // The literal is split because `\x07b` would be read as one hexadecimal escape. The explicit
    // length 5 keeps the zero byte and one "z" in the name. The report shows "a?b": the control
    // byte becomes "?" and the text ends at the zero.
    control.name = text_bytes(std::string("a\x07" "b\0zz", 5));
    TemplateRefSpec tooLong;
    // The stored length claims 250 bytes for the name. An empty name is expected, and the range
    // block line must still follow, so a bad name length may not shift or end the rest of the
    // report.
    tooLong.nameLength = 250;
    fileSpec.references = {control, tooLong};
    fileSpec.secondary = SecondaryKind::stamp;
    fileSpec.stamp = text_bytes("VS\x01#\xFF");
    // Stored independently of the stamp, which has only 5 bytes: the size line must repeat the
    // field and not the measured length.
    fileSpec.secondarySize = 40;
    fileSpec.auxiliary = Bytes{1};
    std::string text = report_of(write_region_file(fileSpec));
    // The two reference lines and "Range block size" have no commas between them and form one
    // string, which checks that they are adjacent. The other entries are searched for separately,
    // so their order is not checked.
    for (const char *line : {
             "Color code: 0x0103 (unknown)\n",
             "Output depth: 5 bits per pixel\n",
             "Entropy profile: 9 (unknown)\n",
             "Secondary size: 40 bytes (encoder stamp)\n",
             "Transform version: 7.2\n",
             "Output origin: 3,0\n",
             "Stored size: 65535 x 8\n",
             "Encoder workspace limit: 0\n",
             "FTT reference 1: size 64 x 32, identity 0x000000AB, file \"a?b\"\n"
             "FTT reference 2: size 64 x 32, identity 0x12345678, file \"\"\n"
             "Range block size",
             "Quantizer 1: kind 9 (contrast 9/8), bits 13, step 0, base -32768\n",
             "Encoder statistic bytes: 07 06 05 04 03\nPalette: none\n",
             "Encoder stamp: \"VS?#?\"\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST(RegionReport, SecondarySectionNeedsItsHeader) {
    RegionFileOffsets at;
    write_region_file(RegionFileSpec{}, &at);
    // The stream starts after its 4-byte length. The offset comes from a default file and is
    // reused for the variants below, which holds as long as they leave everything before the
    // payload at its default size.
    const std::string stream = "Region 1 stream: 4 bytes at offset " + std::to_string(at.payload + 4) + "\n";
    // If the stream line is missing, `find` returns `npos` and `substr` throws, which fails the
    // test.
    auto ending = [](const std::string &text) { return text.substr(text.find("Region 1 stream")); };

    RegionFileSpec fileSpec;
    fileSpec.generation = 4;
    fileSpec.secondarySize = 50;
    // 105 bytes are one short of the 106 that lie between the payload and the sound in the full
    // file (8314 - 8044 - 164), so no attachment lines may appear even though a secondary size is
    // stored.
    fileSpec.fileTrailer = Bytes(105, 'x');
    EXPECT_EQ(ending(report_of(write_region_file(fileSpec))), stream);

    RegionFileSpec stamped;
    stamped.secondary = SecondaryKind::stamp;
    stamped.stamp = text_bytes("VS##LTS000ST30");
    EXPECT_EQ(ending(report_of(write_region_file(stamped))), stream + "Encoder stamp: \"VS##LTS000ST30\"\n");
    // The stamp text stays set, but with no secondary section the 200 bytes behind the payload
    // must not be described at all.
    stamped.secondary = SecondaryKind::none;
    stamped.fileTrailer = Bytes(200, 'x');
    EXPECT_EQ(ending(report_of(write_region_file(stamped))), stream);
}

// The report is the file's whole description in information mode; the
// file's placeholder region streams then make the decode end with -7.
TEST(RegionReport, InformationModeReportsThenRefuses) {
    TempDir dir;
    write_file(dir.file("r.fif"), write_region_file(full_spec()));
    ifsdecode_result *result = ifsdecode_process(dir.file("r.fif").c_str(), nullptr, IFSDECODE_MODUS_INFO);
    ASSERT_NE(result, nullptr);
    std::string text = result->text;
    // The size is 164 bytes up to the end of the payload, 106 of attachment header and 8044 of
    // sound. The report must sit directly between the file size and the "Decodable" line.
    EXPECT_NE(text.find("File size: 8314 bytes\n" + std::string(kFullReport) + "Decodable: no\n"), std::string::npos);
    // A failing decode still returns a result with its text, so callers have to look at `code` and
    // not just at whether a result came back.
    EXPECT_EQ(result->code, -7);
    free(result);
}

}  // namespace
