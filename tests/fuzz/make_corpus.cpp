// Writes the fuzzing seed corpus into the folder named on the command line:
// small valid files of every variant, built with the test fixture writers,
// and for each decoder check one copy damaged so that exactly that check
// refuses it. Usage: make_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/fixed_encoder.h"
#include "support/test_files.h"
#include "support/video_writer.h"

namespace {

using Seeds = std::vector<std::pair<std::string, Bytes>>;

Bytes with_byte(Bytes file, size_t offset, uint8_t value) {
    file.at(offset) = value;
    return file;
}

Bytes with_u16(Bytes file, size_t offset, uint32_t value) {
    set_u16le(file, offset, value);
    return file;
}

Bytes with_u32(Bytes file, size_t offset, uint32_t value) {
    set_u32le(file, offset, value);
    return file;
}

Bytes truncated(Bytes file, size_t length) {
    file.resize(length);
    return file;
}

Bytes appended(Bytes file, const Bytes &tail) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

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
    seeds.push_back({"video_short_header.fif", truncated(file, 65)});
    seeds.push_back({"video_short_record.fif", with_u16(file, 66, 8)});
    seeds.push_back({"video_odd_record.fif", with_u16(file, 66, 11)});
    seeds.push_back({"video_cut_record.fif", truncated(file, file.size() - 3)});
}

// Offsets of the fixed-profile header that the decoder checks.
constexpr size_t kWidth = 8, kHeight = 10, kPayloadLength = 20, kStep = 48, kCompanion = 61, kReserved = 62;

void add_fixed_seeds(Seeds &seeds) {
    const Bytes coarse = encode_fixed_file(make_test_picture(24, 16));
    FixedEncoderOptions fine;
    fine.domainStep = 2;
    seeds.push_back({"fixed_24x16.fif", coarse});
    seeds.push_back({"fixed_8x8_step2.fif", encode_fixed_file(make_test_picture(8, 8), fine)});
    FixedEncoderOptions singles;
    singles.allowGroups = false;
    seeds.push_back({"fixed_16x16_singles.fif", encode_fixed_file(make_test_picture(16, 16), singles)});

    const uint32_t payload = uint32_t(coarse.size() - 67);
    seeds.push_back({"fixed_short_header.fif", truncated(coarse, 66)});
    seeds.push_back({"fixed_width_not_8.fif", with_u16(coarse, kWidth, 20)});
    seeds.push_back({"fixed_height_zero.fif", with_u16(coarse, kHeight, 0)});
    seeds.push_back({"fixed_step_4.fif", with_u16(coarse, kStep, 4)});
    seeds.push_back({"fixed_payload_length.fif", with_u32(coarse, kPayloadLength, payload + 1)});
    seeds.push_back({"fixed_too_large.fif", fixed_file(16384, 8200, 8, Bytes(4, 0))});
    seeds.push_back({"fixed_largest.fif", fixed_file(16384, 8192, 8, Bytes(4, 0))});
    seeds.push_back({"fixed_reserved.fif", with_byte(coarse, kReserved, 1)});
    seeds.push_back({"fixed_companion.fif", with_byte(coarse, kCompanion, 0)});
    seeds.push_back({"fixed_spare_byte.fif", with_u32(appended(coarse, {0}), kPayloadLength, payload + 1)});
    seeds.push_back({"fixed_padding_bit.fif", with_byte(coarse, coarse.size() - 1, 0x80)});
    seeds.push_back({"fixed_cut_payload.fif",
                     with_u32(truncated(coarse, coarse.size() - 4), kPayloadLength, payload - 4)});
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus <folder>\n");
        return 64;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    Seeds seeds;
    add_video_seeds(seeds);
    add_fixed_seeds(seeds);
    for (const auto &seed : seeds) write_file((folder / seed.first).string(), seed.second);
    printf("%zu seed files written to %s\n", seeds.size(), folder.string().c_str());
    return 0;
}
