// Writes the bundled sample files: one small file of every variant the tool
// handles, each made from the photo-like test picture by the fixture
// encoders (the videos, which are only described, from the video writer),
// plus the template picture one of them needs next to it.
//
//   make_samples <directory>           write every sample into the directory
//   make_samples --check <directory>   compare the directory with what would
//                                      be written: every sample byte for byte,
//                                      and no other .fif or .ftt file
//   make_samples --list                print name, size and what each shows
//
// The output depends on nothing but this program, so the committed samples
// can always be made again exactly.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/photo_picture.h"
#include "support/region_encoder.h"
#include "support/region_writer.h"
#include "support/test_files.h"
#include "support/video_writer.h"

namespace {

struct SampleFile {
    std::string name;
    std::string shows;
    Bytes bytes;
};

Bytes fixed_sample(int32_t width, int32_t height, int domainStep) {
    FixedEncoderOptions options;
    options.domainStep = domainStep;
    options.searchRadius = domainStep == 8 ? 6 : 12;
    options.groupTolerance = 6.0;
    return encode_fixed_file(make_photo_picture(width, height), options);
}

// A wider domain search and a tighter group tolerance than the test default.
RegionEncoderOptions region_options() {
    RegionEncoderOptions options;
    options.searchSpan = 4;
    options.groupTolerance = 12.0;
    return options;
}

Bytes region_sample(const RgbPicture &picture, const RegionFileSpec &fileSpec,
                    const RegionEncoderOptions &options = region_options()) {
    const CanvasPicture canvas =
        photo_canvas_picture(picture, chroma_mode_of(fileSpec.colourCode), int32_t(canvas_extent(fileSpec.regions, true)),
                             int32_t(canvas_extent(fileSpec.regions, false)));
    return encode_region_file(canvas, fileSpec, options);
}

// A short chime: two decaying partials, 8-bit mono PCM at 8000 Hz. The
// waveform is a parabolic approximation of a sine, so the bytes need no
// floating point.
Bytes chime_wave(uint32_t sampleCount) {
    auto sine = [](uint32_t phase) {  // phase in 1/65536 turns; result -32768 .. 32768
        const int64_t p = int64_t(phase & 0xFFFF);
        const int64_t half = p < 32768 ? p : p - 32768;  // 0 .. 32767 within the half turn
        const int64_t value = 4 * half * (32768 - half) / 32768;
        return p < 32768 ? value : -value;
    };
    Bytes samples(sampleCount);
    for (uint32_t i = 0; i < sampleCount; ++i) {
        const int64_t envelope = int64_t(sampleCount - i) * 256 / sampleCount;  // 256 .. 1
        const int64_t a = sine(uint32_t(uint64_t(i) * 660 * 65536 / 8000));
        const int64_t b = sine(uint32_t(uint64_t(i) * 990 * 65536 / 8000));
        const int64_t value = (a * 3 + b) * envelope / 4 / 256 * 100 / 32768;  // -100 .. 100
        samples[i] = uint8_t(128 + value);
    }
    return make_riff({RiffChunk{"fmt ", make_fmt_data(1, 8000, 8), {}, true}, RiffChunk{"data", samples, {}, true}});
}

std::vector<SampleFile> make_sample_files() {
    std::vector<SampleFile> files;
    files.push_back({"fixed_coarse.fif", "fixed profile, domain grid step 8, 320 x 240",
                     fixed_sample(320, 240, 8)});
    files.push_back({"fixed_fine.fif", "fixed profile, domain grid step 2, 192 x 144",
                     fixed_sample(192, 144, 2)});

    {
        // Four regions of uneven sizes; the generation 1 encoder stamp.
        const RgbPicture picture = make_photo_picture(256, 192);
        RegionFileSpec fileSpec = region_file_spec(0x0102, 1, 2, 256, 192,
                                                   {{0, 0, 160, 112}, {160, 0, 96, 112}, {0, 112, 96, 80}, {96, 112, 160, 80}});
        fileSpec.secondary = SecondaryKind::stamp;
        files.push_back({"region_masks.fif",
                         "region profile, bit/RLE masks, YUV 4:2:0, four regions, encoder stamp, 256 x 192",
                         region_sample(picture, fileSpec)});
    }
    {
        // Two quantizers of different contrast; regions reaching past the picture.
        const RgbPicture picture = make_photo_picture(240, 176);
        RegionFileSpec fileSpec = region_file_spec(0x0104, 2, 2, 240, 176, {{0, 0, 128, 176}, {128, 0, 128, 176}});
        fileSpec.quantizers = {QuantizerEntrySpec{6, 9, 4, 1024}, QuantizerEntrySpec{8, 9, 4, 1024}};
        RegionEncoderOptions options = region_options();
        options.perPositionClassBits = true;
        files.push_back({"region_range.fif",
                         "region profile, range coder, EUV 4:2:0, two quantizers, coded canvas 256 x 176, 240 x 176",
                         region_sample(picture, fileSpec, options)});
    }
    {
        // The template: a grey patch of cloudy sky from a larger view of the
        // same scene with other clouds, 64 x 48 pixels. The file names it with
        // a directory and in mixed case; the file next to the sample is found
        // under its lower-case spelling.
        const RgbPicture large = make_photo_picture(640, 480, 2);
        TemplatePicture templatePicture;
        templatePicture.width = 64;
        templatePicture.height = 48;
        templatePicture.identity = 0x20F1A7E5;
        templatePicture.pixels.resize(64 * 48);
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                templatePicture.pixels[y * 64 + x] = photo_grey(&large.pixels[((size_t(y) + 16) * 640 + x + 24) * 3]);
        const RgbPicture picture = make_photo_picture(192, 144);
        RegionFileSpec fileSpec = region_file_spec(0x0102, 1, 2, 192, 144, {{0, 0, 96, 144}, {96, 0, 96, 144}});
        TemplateRefSpec reference;
        reference.width = templatePicture.width;
        reference.height = templatePicture.height;
        reference.identity = templatePicture.identity;
        reference.name = text_bytes("Textures\\Clouds.FTT");
        fileSpec.references = {reference};
        fileSpec.fttOffsetBits = 6;
        fileSpec.fttOffsetStep = 8;
        RegionEncoderOptions options = region_options();
        options.templateRegions = {0};
        options.templatePicture = templatePicture;
        files.push_back({"region_template.fif",
                         "region profile whose first blocks copy patches of the template clouds.ftt, YUV 4:2:0, 192 x 144",
                         region_sample(picture, fileSpec, options)});
        files.push_back({"clouds.ftt", "the template picture of region_template.fif, 64 x 48 grey",
                         make_ftt_file(templatePicture)});
    }
    {
        // Generation 3 with an attached sound, grayscale, transform version 3.3.
        const RgbPicture picture = make_photo_picture(192, 144);
        RegionFileSpec fileSpec = region_file_spec(0x0101, 1, 3, 192, 144, {{0, 0, 192, 144}});
        fileSpec.generation = 3;
        fileSpec.sideDeltas = {1, -1};
        fileSpec.secondary = SecondaryKind::sound;
        fileSpec.attachment.sound = chime_wave(4000);
        files.push_back({"region_sound.fif",
                         "region profile, grayscale, with an attached half-second RIFF/WAVE chime, 192 x 144",
                         region_sample(picture, fileSpec)});
    }
    {
        // Colour: four tiles, two coding entries on the finer levels; the
        // picture is cropped from a 256 x 192 canvas.
        const RgbPicture picture = make_photo_picture(248, 184);
        Fif1Options options;
        options.width = 248;
        options.height = 184;
        options.tileWidth = 128;
        options.tileHeight = 96;
        options.flatness = 10;
        options.levels[0] = {{0x22, 3, 8, 0, 4, 2}};
        options.levels[1] = {{0x21, 3, 8, 0, 4, 2}, {0x11, 1, 2, 0, 2, 4}};
        options.levels[2] = {{0x21, 3, 8, 0, 4, 2}, {0x11, 1, 2, 0, 2, 4}};
        options.quality = 75;
        files.push_back({"progressive_colour.fif",
                         "progressive, EUV colour, four tiles, 248 x 184 from a 256 x 192 canvas",
                         write_fif1(photo_fif1_picture(picture, true, 256, 192), options)});
    }
    {
        const RgbPicture picture = make_photo_picture(192, 144);
        Fif1Options options;
        options.flatness = 9;
        options.quality = 80;
        files.push_back({"progressive_grey.fif", "progressive, grayscale, one tile, 192 x 144",
                         write_fif1(photo_fif1_picture(picture, false, 192, 144), options)});
    }
    {
        // Ten seconds at 5 frames per second: a key frame every tenth frame,
        // two palette updates.
        VideoHeaderFields fields;
        fields.version = {1, 1, 2, 2};
        fields.width = 160;
        fields.height = 120;
        fields.title = "Garden, planar colour";
        fields.fps = 5;
        fields.encoderField = 0x41;
        for (size_t i = 0; i < fields.workspace.size(); ++i) fields.workspace[i] = uint8_t(0x10 + i);
        std::vector<VideoRecord> records;
        for (uint32_t f = 0; f < 50; ++f)
            records.push_back({f % 10 == 0 ? 300u : 90u + (f * 37) % 60 * 2, (f % 10 == 0 ? 1u : 0u) | (f % 25 == 0 ? 2u : 0u)});
        files.push_back({"video_poem.fif", "P.OEM video (described only), planar colour, 50 frames at 5 per second",
                         video_file(fields, records)});
    }
    {
        VideoHeaderFields fields;
        fields.compactAffine = true;
        fields.version = {2, 2, 2, 2};
        fields.width = 160;
        fields.height = 120;
        fields.title = "Garden, compact affine";
        fields.terminalFrame = 41;
        fields.fps = 8;
        std::vector<VideoRecord> records;
        for (uint32_t f = 0; f < 40; ++f)
            records.push_back({f % 8 == 0 ? 260u : 60u + (f * 29) % 40 * 2, f % 8 == 0 ? 1u : 4u});
        files.push_back({"video_fjf.fif", "FJF video (described only), 40 frames at 8 per second with delta frames",
                         video_file(fields, records)});
    }
    return files;
}

bool is_sample_name(const std::string &name) {
    auto ends = [&](const char *suffix) {
        const size_t n = strlen(suffix);
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return ends(".fif") || ends(".ftt");
}

int check(const std::string &directory, const std::vector<SampleFile> &files) {
    int differences = 0;
    std::set<std::string> names;
    for (const SampleFile &file : files) {
        names.insert(file.name);
        const std::string path = directory + "/" + file.name;
        if (!file_exists(path)) {
            fprintf(stderr, "missing: %s\n", path.c_str());
            ++differences;
        } else if (read_file(path) != file.bytes) {
            fprintf(stderr, "differs: %s (%zu bytes made, %zu bytes there)\n", path.c_str(), file.bytes.size(),
                    read_file(path).size());
            ++differences;
        }
    }
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (is_sample_name(name) && !names.count(name)) {
            fprintf(stderr, "not made by make_samples: %s/%s\n", directory.c_str(), name.c_str());
            ++differences;
        }
    }
    if (differences == 0) printf("%zu samples in %s are exactly as made\n", files.size(), directory.c_str());
    return differences == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const bool checking = argc == 3 && strcmp(argv[1], "--check") == 0;
    const bool listing = argc == 2 && strcmp(argv[1], "--list") == 0;
    if (!checking && !listing && (argc != 2 || argv[1][0] == '-')) {
        fprintf(stderr, "usage: make_samples <directory> | --check <directory> | --list\n");
        return 64;
    }
    try {
        const std::vector<SampleFile> files = make_sample_files();
        if (checking) return check(argv[2], files);
        size_t total = 0;
        for (const SampleFile &file : files) {
            if (!listing) write_file(std::string(argv[1]) + "/" + file.name, file.bytes);
            printf("%-24s %7zu bytes  %s\n", file.name.c_str(), file.bytes.size(), file.shows.c_str());
            total += file.bytes.size();
        }
        printf("%-24s %7zu bytes\n", "total", total);
    } catch (const std::exception &e) {
        fprintf(stderr, "make_samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
