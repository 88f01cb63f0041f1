// Attached sound description: signature check, lenient chunk walk and the
// rounded duration.
#include <gtest/gtest.h>

#include <string>

#include "region/sound_report.h"
#include "support/region_writer.h"

namespace {

std::string describe(const Bytes &sound) {
    GrowBuffer buffer = {};
    describe_attached_sound(&buffer, sound.data(), sound.size());
    std::string text(reinterpret_cast<const char *>(buffer.data), size_t(buffer.length));
    buffer_release(&buffer);
    return text;
}

RiffChunk chunk(const char *id, Bytes data) { return RiffChunk{id, std::move(data), {}, true}; }

// A "data" chunk whose size field says `size` but which holds only 2 bytes.
RiffChunk data_header(uint32_t size) {
    RiffChunk c = chunk("data", Bytes(2, 0));
    c.size = size;
    return c;
}

std::string duration_of(uint32_t dataSize, uint32_t byteRate) {
    Bytes riff = make_riff({chunk("fmt ", make_fmt_data(2, 44100, 16, 1, 4u, byteRate)), data_header(dataSize)});
    std::string text = describe(riff);
    size_t at = text.find("Sound duration: ");
    return at == std::string::npos ? "none" : text.substr(at + 16);
}

TEST(AttachedSound, FullDescription) {
    Bytes wave = make_riff({chunk("LIST", Bytes(3, 'x')), chunk("fmt ", make_fmt_data(2, 22050, 16)),
                            chunk("data", Bytes(44100, 0))});
    EXPECT_EQ(describe(wave), "Sound format: PCM RIFF/WAVE, 44156 bytes\n"
                              "Sound channels: 2\n"
                              "Sound sample rate: 22050 Hz\n"
                              "Sound bits per sample: 16\n"
                              "Sound data: 44100 bytes\n"
                              "Sound duration: 0.50 s\n");
}

TEST(AttachedSound, DurationRoundsHalfUpAndCarries) {
    EXPECT_EQ(duration_of(176400, 176400), "1.00 s\n");
    EXPECT_EQ(duration_of(88201, 176400), "0.50 s\n");
    EXPECT_EQ(duration_of(176399, 176400), "1.00 s\n");  // rounding reaches a whole second
    EXPECT_EQ(duration_of(1764, 176400), "0.01 s\n");
    EXPECT_EQ(duration_of(881, 176400), "0.00 s\n");
    EXPECT_EQ(duration_of(882, 176400), "0.01 s\n");     // exactly half a hundredth rounds up
    EXPECT_EQ(duration_of(0xFFFFFFFF, 1), "4294967295.00 s\n");
    EXPECT_EQ(duration_of(0xFFFFFFFF, 0xFFFFFFFF), "1.00 s\n");
    EXPECT_EQ(duration_of(0xFFFFFFFE, 0xFFFFFFFF), "1.00 s\n");  // 200 x rest needs more than 32 bits
    EXPECT_EQ(duration_of(1000, 0), "none");
}

TEST(AttachedSound, NotRiffWave) {
    Bytes rifx = make_wave_file(WaveSpec{});
    rifx[3] = 'X';
    Bytes aiff = make_riff({}, std::nullopt, "AIFF");
    for (const Bytes &bytes : {Bytes{}, Bytes(aiff.begin(), aiff.begin() + 11), rifx, aiff}) {
        EXPECT_EQ(describe(bytes), "Sound: no valid RIFF/WAVE data\n");
    }
}

TEST(AttachedSound, LenientChunkWalk) {
    const std::string zeros = "Sound channels: 0\nSound sample rate: 0 Hz\nSound bits per sample: 0\n";
    // No "fmt " chunk: fields stay 0 and there is no duration.
    EXPECT_EQ(describe(make_riff({chunk("data", Bytes(4, 0))})),
              "Sound format: PCM RIFF/WAVE, 24 bytes\n" + zeros + "Sound data: 4 bytes\n");
    // A "fmt " chunk of 14 bytes is ignored.
    Bytes shortFmt = make_fmt_data(1, 8000, 8);
    shortFmt.resize(14);
    EXPECT_EQ(describe(make_riff({chunk("fmt ", shortFmt), chunk("data", Bytes(10, 0))})),
              "Sound format: PCM RIFF/WAVE, 52 bytes\n" + zeros + "Sound data: 10 bytes\n");
    // Later chunks replace earlier values; the format tag is not examined.
    std::string text = describe(make_riff({chunk("fmt ", make_fmt_data(1, 8000, 8)), chunk("data", Bytes(2, 0)),
                                           chunk("fmt ", make_fmt_data(3, 100, 24, 0xFFFE, 9u, 300u)), chunk("data", Bytes(150, 0))}));
    EXPECT_EQ(text.substr(text.find('\n') + 1), "Sound channels: 3\n"
                                                "Sound sample rate: 100 Hz\n"
                                                "Sound bits per sample: 24\n"
                                                "Sound data: 150 bytes\n"
                                                "Sound duration: 0.50 s\n");
    // A data chunk running past the end still sets the data size, and ends the walk.
    text = describe(make_riff({chunk("fmt ", make_fmt_data(1, 8000, 8)), data_header(4000),
                               chunk("fmt ", make_fmt_data(2, 1, 8))}));
    EXPECT_NE(text.find("Sound channels: 1\n"), std::string::npos);
    EXPECT_NE(text.find("Sound data: 4000 bytes\nSound duration: 0.50 s\n"), std::string::npos);
    // A complete "fmt " chunk header whose 16 bytes are cut off is not used.
    Bytes cut = make_riff({chunk("fmt ", make_fmt_data(1, 8000, 8))});
    cut.resize(cut.size() - 1);
    EXPECT_EQ(describe(cut), "Sound format: PCM RIFF/WAVE, 35 bytes\n" + zeros + "Sound data: 0 bytes\n");
}

}  // namespace
