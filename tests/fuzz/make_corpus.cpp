// Writes the fuzzing seed corpus into the folder named on the command line:
// small valid files of every variant in its main configurations, built with
// the test fixture writers, and copies damaged so that one check each refuses
// them (every check of the fixed profile and the video scan, the main checks
// of the region layout and the progressive header, and a few damaged coded
// streams). The region seed with template classes expects the fuzz target's
// template file next to it. Usage: make_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/fif1_fixtures.h"
#include "support/fixed_encoder.h"
#include "support/region_encoder.h"
#include "support/test_files.h"
#include "support/video_writer.h"

namespace {

using Seeds = std::vector<std::pair<std::string, Bytes>>;

// The file comes in by value, so the edit lands on a copy and one intact file can be the base of
// many damaged seeds. at() throws for an offset past the end, so a wrong offset stops the run
// instead of writing outside the buffer.
Bytes with_byte(Bytes file, size_t offset, uint8_t value) {
    file.at(offset) = value;
    return file;
}

// Works on a copy in the same way. No other field is brought into line, so a seed that needs two
// fields to change together nests one call inside another.
Bytes with_u16(Bytes file, size_t offset, uint32_t value) {
    set_u16le(file, offset, value);
    return file;
}

Bytes with_u32(Bytes file, size_t offset, uint32_t value) {
    set_u32le(file, offset, value);
    return file;
}

// A length above the current size would pad the file with zero bytes instead of cutting it, so
// callers pass one below the size.
Bytes truncated(Bytes file, size_t length) {
    file.resize(length);
    return file;
}

// Leaves any stored length as it was; a caller that wants the longer file to look consistent
// patches that field itself.
Bytes appended(Bytes file, const Bytes &tail) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// One record list goes under three headers: a plain one, a copy that differs only in its version
// fields, and a compact one whose terminal frame, 4, equals the second number of the last record.
// The damaged seeds all start from the plain file, so each departs from an intact one in a single
// place.
void add_video_seeds(Seeds &seeds) {
    VideoHeaderFields poem;
    poem.title = "seed";
    VideoHeaderFields gray = poem;
    gray.version = {1, 1, 1, 2};
    VideoHeaderFields fjf;
    fjf.compactAffine = true;
    fjf.version = {2, 2, 2, 2};
    fjf.terminalFrame = 4;
    const std::vector<VideoRecord> records = {{12, 1}, {10, 2}, {14, 4}};
    seeds.push_back({"video_poem.fif", video_file(poem, records)});
    seeds.push_back({"video_gray.fif", video_file(gray, records)});
    seeds.push_back({"video_fjf.fif", video_file(fjf, records)});
    const Bytes file = video_file(poem, records);
    // 65 bytes stop one short of offset 66, where the next two seeds overwrite a 16-bit value.
    seeds.push_back({"video_short_header.fif", truncated(file, 65)});
    seeds.push_back({"video_short_record.fif", with_u16(file, 66, 8)});
    seeds.push_back({"video_odd_record.fif", with_u16(file, 66, 11)});
    // Cuts three bytes off the end and changes nothing before them, so the file runs out while its
    // last record is still being read.
    seeds.push_back({"video_cut_record.fif", truncated(file, file.size() - 3)});
}

// Offsets of the fixed-profile header that the decoder checks.
constexpr size_t kWidth = 8, kHeight = 10, kPayloadLength = 20, kStep = 48, kCompanion = 61, kReserved = 62;

// Writes three intact files, then the damaged ones. Apart from the two size-limit seeds, each
// damaged file is the 24 x 16 one with a single edit, or with an edit and a payload length that
// matches it.
void add_fixed_seeds(Seeds &seeds) {
    const Bytes coarse = encode_fixed_file(make_test_picture(24, 16));
    FixedEncoderOptions fine;
    fine.domainStep = 2;
    seeds.push_back({"fixed_24x16.fif", coarse});
    seeds.push_back({"fixed_8x8_step2.fif", encode_fixed_file(make_test_picture(8, 8), fine)});
    FixedEncoderOptions singles;
    singles.allowGroups = false;
    seeds.push_back({"fixed_16x16_singles.fif", encode_fixed_file(make_test_picture(16, 16), singles)});

    // The header takes 67 bytes and the payload is the rest. Seeds that change the file's length
    // store a value worked out from this one, so that the length check passes and a later check
    // has to refuse them. The cut to 66 bytes below leaves the header one byte short.
    const uint32_t payload = uint32_t(coarse.size() - 67);
    seeds.push_back({"fixed_short_header.fif", truncated(coarse, 66)});
    // 20 is 2 x 8 + 4, so the width is no longer a multiple of 8.
    seeds.push_back({"fixed_width_not_8.fif", with_u16(coarse, kWidth, 20)});
    seeds.push_back({"fixed_height_zero.fif", with_u16(coarse, kHeight, 0)});
    seeds.push_back({"fixed_step_4.fif", with_u16(coarse, kStep, 4)});
    // Claims one byte more than follows the header, while the file itself keeps its length.
    seeds.push_back({"fixed_payload_length.fif", with_u32(coarse, kPayloadLength, payload + 1)});
    // This seed and the next sit on either side of the size limit: 16384 x 8192 is 134217728
    // pixels, and 8200 is the next height that is still a multiple of 8. Both carry only four
    // payload bytes, so the seeds stay tiny whatever size they declare.
    seeds.push_back({"fixed_too_large.fif", fixed_file(16384, 8200, 8, Bytes(4, 0))});
    seeds.push_back({"fixed_largest.fif", fixed_file(16384, 8192, 8, Bytes(4, 0))});
    seeds.push_back({"fixed_reserved.fif", with_byte(coarse, kReserved, 1)});
    seeds.push_back({"fixed_companion.fif", with_byte(coarse, kCompanion, 0)});
    // Adds a real byte and raises the stored length by one to cover it, so the length agrees with
    // the file and the surplus byte itself is what is left to refuse.
    seeds.push_back({"fixed_spare_byte.fif", with_u32(appended(coarse, {0}), kPayloadLength, payload + 1)});
    seeds.push_back({"fixed_padding_bit.fif", with_byte(coarse, coarse.size() - 1, 0x80)});
    // The reverse case: four bytes are gone and the stored length says so, which leaves the coded
    // data ending too early as the only damage.
    seeds.push_back({"fixed_cut_payload.fif",
                     with_u32(truncated(coarse, coarse.size() - 4), kPayloadLength, payload - 4)});
}


// The source picture gets both its dimensions from the region rectangles, not from the width and
// height fields of the file, so the rectangles must be set in the spec before this is called.
Bytes encode_region(const RegionFileSpec &fileSpec, const RegionEncoderOptions &options = RegionEncoderOptions()) {
    const CanvasPicture source =
        make_canvas_picture(chroma_mode_of(fileSpec.colourCode), int32_t(canvas_extent(fileSpec.regions, true)),
                            int32_t(canvas_extent(fileSpec.regions, false)));
    return encode_region_file(source, fileSpec, options);
}

// Builds intact files with the encoder, then header damage through write_region_file, then damage
// inside coded data. The first two seeds pushed must stay one of each entropy profile, because the
// last loop finds them again by position.
void add_region_seeds(Seeds &seeds) {
    // Kept as an index because seeds from the other functions may already be in the list, and
    // because later push_back calls can move the elements.
    const size_t firstRegion = seeds.size();
    const RegionFileSpec masks = region_file_spec(0x0102, 1, 2, 16, 16, {{0, 0, 16, 16}});
    seeds.push_back({"region_yuv_masks.fif", encode_region(masks)});
    seeds.push_back({"region_gray_range.fif", encode_region(region_file_spec(0x0101, 2, 2, 16, 16, {{0, 0, 16, 16}}))});
    seeds.push_back({"region_euv_range_two.fif",
                     encode_region(region_file_spec(0x0104, 2, 2, 24, 8, {{0, 0, 16, 8}, {16, 0, 8, 8}}))});
    seeds.push_back({"region_masks_minor1.fif", encode_region(region_file_spec(0x0102, 1, 1, 16, 16, {{0, 0, 16, 16}}))});
    {
        // Two rectangles stacked without a gap: the first covers rows 0 to 15, the second rows 16
        // to 23, which together fill the 16 x 24 picture.
        RegionFileSpec fileSpec = region_file_spec(0x0102, 1, 3, 16, 24, {{0, 0, 16, 16}, {0, 16, 16, 8}});
        fileSpec.countEscape = true;
        seeds.push_back({"region_masks_minor3_stacked.fif", encode_region(fileSpec)});
    }
    {
        RegionFileSpec fileSpec = region_file_spec(0x0104, 2, 1, 16, 16, {{0, 0, 16, 16}});
        fileSpec.quantizers = {QuantizerEntrySpec{6, 8, 1, 128}, QuantizerEntrySpec{8, 0, 0, 0}};
        RegionEncoderOptions options;
        options.perPositionClassBits = true;
        options.predictDomains = false;
        seeds.push_back({"region_range_two_quantizers.fif", encode_region(fileSpec, options)});
    }
    {
        RegionFileSpec fileSpec = region_file_spec(0x0102, 2, 2, 32, 16, {{0, 0, 32, 16}});
        RegionEncoderOptions options;
        options.groupTolerance = 120.0;
        options.perPositionClassBits = true;
        seeds.push_back({"region_range_groups.fif", encode_region(fileSpec, options)});
    }
    {
        // Template classes; the fuzz target keeps the default template next to its input.
        RegionFileSpec fileSpec = region_file_spec(0x0102, 1, 2, 24, 8, {{0, 0, 16, 8}, {16, 0, 8, 8}});
        // The reference keeps its default values, because the fuzz targets supply a template file
        // made to match them. Another name or identity here would need the same change in the
        // template they serve.
        fileSpec.references = {TemplateRefSpec{}};
        fileSpec.fttOffsetBits = 5;
        fileSpec.fttOffsetStep = 16;
        RegionEncoderOptions options;
        options.templateRegions = {1};
        seeds.push_back({"region_template.fif", encode_region(fileSpec, options)});
    }
    {
        // One copy of the masks spec is changed step by step for two seeds. The second replaces
        // the generation and the secondary kind only, so the palette and the sound set for the
        // first are still in the spec when the stamp file is encoded.
        RegionFileSpec fileSpec = masks;
        fileSpec.generation = 3;
        fileSpec.secondary = SecondaryKind::sound;
        fileSpec.attachment.sound = make_wave_file(WaveSpec{1, 8000, 8, 64});
        fileSpec.auxiliary = make_palette(4);
        seeds.push_back({"region_sound_palette.fif", encode_region(fileSpec)});
        fileSpec.generation = 2;
        fileSpec.secondary = SecondaryKind::stamp;
        seeds.push_back({"region_stamp.fif", encode_region(fileSpec)});
    }

    RegionFileOffsets at;
    // The default spec, written without encoding a picture, is the base for the byte edits here.
    const Bytes good = write_region_file(RegionFileSpec{}, &at);
    seeds.push_back({"region_short_header.fif", truncated(good, 47)});
    seeds.push_back({"region_generation_0.fif", with_byte(good, 4, 0)});
    // Lambdas that capture nothing convert to plain function pointers, so each entry is a file
    // name and the one change that spoils a default spec. A new entry must not capture, or it will
    // no longer convert.
    const std::vector<std::pair<std::string, void (*)(RegionFileSpec &)>> edits = {
        {"region_colour_code.fif", [](RegionFileSpec &s) { s.colourCode = 0x0103; }},
        {"region_profile_3.fif", [](RegionFileSpec &s) { s.entropyProfile = 3; }},
        {"region_payload_size.fif", [](RegionFileSpec &s) { s.payloadSize = 5; }},
        {"region_main_header_size.fif", [](RegionFileSpec &s) { s.mainHeaderSize = 20; }},
        {"region_minor_version.fif", [](RegionFileSpec &s) { s.minorVersion = 4; }},
        {"region_rectangle_outside.fif", [](RegionFileSpec &s) { s.regions = {{8, 0, 8, 8}}; }},
        {"region_rectangle_empty.fif", [](RegionFileSpec &s) { s.regions = {{0, 0, 0, 8}}; }},
        {"region_count_zero.fif", [](RegionFileSpec &s) { s.regionCount = 0; }},
        {"region_directory_size.fif", [](RegionFileSpec &s) { s.directorySize = 3; }},
        {"region_quantizer_count.fif", [](RegionFileSpec &s) { s.quantizerCount = 3; }},
        {"region_quantizer_bits.fif", [](RegionFileSpec &s) { s.quantizers = {QuantizerEntrySpec{8, 0, 16, 2048}}; }},
        {"region_domain_step.fif", [](RegionFileSpec &s) { s.domainGridStep = 3; }},
        {"region_block_size.fif", [](RegionFileSpec &s) { s.rangeBlockSize = 8; }},
        {"region_template_name_empty.fif",
         [](RegionFileSpec &s) {
             // The list needs an element before its name can be set through index 0.
             s.references = {TemplateRefSpec{}};
             // The stored name is not empty; what is empty is the part after its last slash.
             s.references[0].name = text_bytes("dir/");
         }},
        {"region_stream_short.fif", [](RegionFileSpec &s) { s.streams = {Bytes(2, 0)}; }},
        {"region_streams_missing.fif", [](RegionFileSpec &s) { s.rawPayload = Bytes(3, 0); }},
        {"region_sound_size.fif",
         [](RegionFileSpec &s) {
             // The sound has to be present before its size can be wrong, so the generation and the
             // secondary kind are set as in the intact sound seed.
             s.generation = 3;
             s.secondary = SecondaryKind::sound;
             s.attachment.soundSize = 9;
         }},
    };
    for (const auto &edit : edits) {
        // A new default spec for each entry keeps the edits from adding up, so every file shows
        // only its own fault.
        RegionFileSpec fileSpec;
        edit.second(fileSpec);
        seeds.push_back({edit.first, write_region_file(fileSpec)});
    }
    // Damage inside a coded stream: one flipped byte near the end of each profile's payload.
    for (size_t i = 0; i < 2; ++i) {
        // Works on a copy, so the intact seed stays in the list. The XOR value is not zero, so the
        // byte is sure to change, and the file keeps its length and header.
        Bytes damaged = seeds[firstRegion + i].second;
        damaged[damaged.size() - 6] ^= 0x5A;
        seeds.push_back({"damaged_" + seeds[firstRegion + i].first, damaged});
    }
}

// The damaged files all come from the tiled 64 x 32 file. The writer reports in the layout where
// it placed chunks and levels, so the edits that use it follow the file if the options change,
// while header edits use fixed offsets.
void add_progressive_seeds(Seeds &seeds) {
    seeds.push_back({"fif1_gray_lossless.fif", write_fif1(make_exact_picture(32, 32, false), Fif1Options())});
    const Fif1Options tiled = tiled_options();
    Fif1Layout layout;
    const Bytes good = write_fif1(make_picture(64, 32, true), tiled, &layout);
    seeds.push_back({"fif1_colour_tiled.fif", good});
    {
        Fif1Options options;
        options.levels[0] = {{kModeCentred, 3, 8, 8, 1, 4}};
        // Repeats the entry of level 0, and level 2 repeats two entries of this one, so that
        // sharing descriptors has equal ones to work on.
        options.levels[1] = {{kModeCentred, 3, 8, 8, 1, 4}, {kModeGrid, 1, 1, 8, 13, 0}, {kModeCentred, 2, 1, 0, 1, 9}};
        options.levels[2] = {{kModeGrid, 1, 1, 8, 13, 0}, {kModeCentred, 3, 8, 8, 1, 4}};
        options.levels[3] = {{kModeGrid, 3, 8, 0, 12, 0}};
        options.flatness = 20;
        options.shareDescriptors = true;
        seeds.push_back({"fif1_same_size.fif", write_fif1(make_picture(32, 32, true), options)});
    }
    {
        Fif1Options options = tiled;
        options.palette = true;
        // The picture stays 64 x 32 while the options say 60 x 30, a difference of 4 columns and 2
        // rows.
        options.width = 60;
        options.height = 30;
        options.searchLeaves = false;
        seeds.push_back({"fif1_palette_cropped.fif", write_fif1(make_picture(64, 32, true), options)});
    }

    // Needed for the stored file size, made one too large below, and for reaching a byte near the
    // end.
    const uint32_t size = uint32_t(good.size());
    const uint32_t l1 = layout.levelStart[1];
    seeds.push_back({"fif1_six_bytes.fif", truncated(good, 6)});
    seeds.push_back({"fif1_short_header.fif", truncated(good, 50)});
    seeds.push_back({"fif1_container_marker.fif", with_byte(good, 4, 0x76)});
    seeds.push_back({"fif1_file_size.fif", with_u32(good, 16, size + 1)});
    seeds.push_back({"fif1_header_size.fif", with_u16(good, 14, 55)});
    seeds.push_back({"fif1_scale.fif", with_u16(good, 28, 2)});
    seeds.push_back({"fif1_domain_step.fif", with_byte(good, 34, 3)});
    seeds.push_back({"fif1_levels.fif", with_byte(good, 37, 4)});
    seeds.push_back({"fif1_codec.fif", with_byte(good, 50, 0x11)});
    seeds.push_back({"fif1_reserved.fif", with_byte(good, 53, 1)});
    seeds.push_back({"fif1_tile_height_0.fif", with_u16(good, 40, 0)});
    seeds.push_back({"fif1_primary_limit_0.fif", with_u32(good, 42, 0)});
    seeds.push_back({"fif1_width_0.fif", with_u32(good, 6, 0)});
    // The inner call sets one side and the outer call the other. 16384 x 8193 is one row above the
    // 16384 x 8192 canvas of the next seed, so the pair brackets the limit.
    seeds.push_back({"fif1_canvas_too_large.fif", with_u16(with_u16(good, 30, 16384), 32, 8193)});
    seeds.push_back({"fif1_canvas_largest.fif", with_u16(with_u16(good, 30, 16384), 32, 8192)});
    seeds.push_back({"fif1_chunk_count.fif", with_byte(good, 51, 4)});
    seeds.push_back({"fif1_vendor_chunk_id.fif", with_byte(good, layout.vendorChunk, 0x42)});
    seeds.push_back({"fif1_output_size_width.fif", with_u32(good, layout.outputSizeChunk + 11, 48)});
    // Stores a position one byte before the place where the writer really put level 1.
    seeds.push_back({"fif1_level_start.fif", with_u32(good, layout.directoryChunk + 3 + 8, l1 - 1)});
    seeds.push_back({"fif1_entry_count_0.fif", with_byte(good, l1, 0)});
    // The mask 0x3F clears the top two bits and keeps the lower six, so 0xC3 would become 0x03 and
    // the rest of the byte still reads as before.
    seeds.push_back({"fif1_component_mask_0.fif", with_byte(good, l1 + 1, good[l1 + 1] & 0x3F)});
    // One below the largest count the writer reported, so the limit is plausible in itself and
    // fails only against the level data.
    seeds.push_back({"fif1_primary_limit_low.fif", with_u32(good, 42, layout.largestLumaTransforms - 1)});
    seeds.push_back({"fif1_level_stream_damage.fif", with_byte(good, size - 5, good[size - 5] ^ 0x5A)});
}

}  // namespace

// Collects every seed in memory before writing the first file. Names must be unique across the
// four functions: two equal ones would share a path, yet both would be counted in the final
// message.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus <folder>\n");
        // 64 is the conventional exit status for a usage error.
        return 64;
    }
    const std::filesystem::path folder = argv[1];
    // An existing folder is not an error here; a folder that cannot be made throws and ends the
    // run.
    std::filesystem::create_directories(folder);
    Seeds seeds;
    add_video_seeds(seeds);
    add_fixed_seeds(seeds);
    add_region_seeds(seeds);
    add_progressive_seeds(seeds);
    for (const auto &seed : seeds) write_file((folder / seed.first).string(), seed.second);
    printf("%zu seed files written to %s\n", seeds.size(), folder.string().c_str());
    return 0;
}
