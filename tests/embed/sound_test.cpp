// The attached sound: the RIFF/WAVE bytes exactly as the fixture writer
// stored them, whatever the picture's streams hold; "none" for every file
// without one; the layout check's verdict for region files it refuses.
#include <gtest/gtest.h>

#include <string>

#include "ifsdecode.h"
#include "support/embed_records.h"
#include "support/fixed_encoder.h"
#include "support/region_writer.h"
#include "support/video_writer.h"

namespace {

// The other fields keep their defaults, and the spec is returned by value, so a test can still
// change it before writing, as both tests here do with a palette or a colour code.
RegionFileSpec with_sound(uint32_t generation, const Bytes &sound) {
    RegionFileSpec fileSpec;
    fileSpec.generation = generation;
    fileSpec.secondary = SecondaryKind::sound;
    fileSpec.attachment.sound = sound;
    return fileSpec;
}

TEST(EmbedSound, StoredBytesComeBackExactlyFromMemoryAndFile) {
    const RiffChunk list{"LIST", Bytes(3, 'x'), {}, true};  // odd size: a pad byte follows
    const RiffChunk fmt{"fmt ", make_fmt_data(2, 22050, 16), {}, true};
    // 441 is odd as well, so this chunk needs a pad byte too, and here it falls at the very end of
    // the sound.
    const RiffChunk data{"data", Bytes(441, 7), {}, true};
    // The second sound puts LIST ahead of fmt, so the layout check has to accept a sound whose
    // format chunk does not come first.
    const Bytes sounds[] = {make_wave_file(WaveSpec{}), make_riff({list, fmt, data})};
    TempDir dir;
    for (uint32_t generation : {3u, 4u}) {
        for (const Bytes &sound : sounds) {
            SCOPED_TRACE(generation);
            RegionFileSpec fileSpec = with_sound(generation, sound);
            fileSpec.auxiliary = make_palette(3);
            const Bytes file = write_region_file(fileSpec);
            ResultPtr fromMemory(ifsdecode_sound_memory(file.data(), file.size(), nullptr));
            // A failed call returns null data, so the test must stop here before the lines below
            // read through the pointer.
            ASSERT_EQ(fromMemory->code, 0);
            EXPECT_EQ(Bytes(fromMemory->data, fromMemory->data + fromMemory->size), sound);
            // This reads one byte past the reported size on purpose: the buffer ends in a zero
            // byte that size does not count.
            EXPECT_EQ(fromMemory->data[fromMemory->size], 0);
            EXPECT_EQ(fromMemory->text, nullptr);
            EXPECT_EQ(fromMemory->modus, 0u);
            write_file(dir.file("with sound"), file);
            ResultPtr fromFile(ifsdecode_sound_file(dir.file("with sound").c_str(), nullptr));
            ASSERT_EQ(fromFile->code, 0);
            EXPECT_EQ(Bytes(fromFile->data, fromFile->data + fromFile->size), sound);
        }
    }
}

TEST(EmbedSound, CodesForFilesWithoutAValidSound) {
    RegionFileSpec stamp;
    stamp.secondary = SecondaryKind::stamp;
    RegionFileSpec silent;
    silent.generation = 3;
    Bytes badRiffSize = make_wave_file(WaveSpec{});
    // Byte 4 is the low byte of the little-endian RIFF size, so flipping its lowest bit moves the
    // size by exactly one and leaves the chunks intact.
    badRiffSize[4] ^= 1;
    // The sound itself is valid here, so the colour code alone causes the refusal.
    RegionFileSpec unsupported = with_sound(3, make_wave_file(WaveSpec{}));
    unsupported.colourCode = 0x0103;
    struct Case {
        const char *what;
        Bytes file;
        int32_t code;
    };
    // ABSENT means the format was recognised but carries no sound, while UNKNOWN means the leading
    // bytes match no format. A bare RIFF header falls in the second group, as does empty input,
    // whose data pointer may be null.
    const Case cases[] = {
        {"generation 2 with an encoder stamp", write_region_file(stamp), IFSDECODE_ERR_ABSENT},
        {"generation 3 without a secondary section", write_region_file(silent), IFSDECODE_ERR_ABSENT},
        {"RIFF size field off by one", write_region_file(with_sound(3, badRiffSize)), IFSDECODE_ERR_DAMAGED},
        {"unsupported colour code", write_region_file(unsupported), IFSDECODE_ERR_UNSUPPORTED},
        {"fixed profile", encode_fixed_file(make_test_picture(8, 8)), IFSDECODE_ERR_ABSENT},
        {"progressive", Bytes{'F', 'I', 'F', 1, 0, 0}, IFSDECODE_ERR_ABSENT},
        {"video", video_file(VideoHeaderFields{}, {}), IFSDECODE_ERR_ABSENT},
        {"unsupported FTC", Bytes{'F', 'T', 'C', 0, 9, 1, 2, 1}, IFSDECODE_ERR_UNSUPPORTED},
        {"unknown", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, IFSDECODE_ERR_UNKNOWN},
        {"empty", Bytes(), IFSDECODE_ERR_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResultPtr result(ifsdecode_sound_memory(c.file.data(), c.file.size(), nullptr));
        // Failures are reported inside a result object, so one must exist even for empty input.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->code, c.code);
        EXPECT_EQ(result->data, nullptr);
        EXPECT_EQ(result->size, 0u);
    }
}

}  // namespace
