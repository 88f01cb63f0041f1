// Whole conversions of photo-like pictures for every decoded still variant
// (fixed profile at domain step 8 and 2, the region profile with each entropy
// profile, progressive colour) at 1024 x 768 and 4096 x 4096. The files are
// encoded here with the fixture encoders and never stored.
//
// Each file is converted three ways: ifsdecode_process in modus 2 (file read,
// decode, PNG bytes in memory), ifsdecode_png_memory (the same from bytes in
// memory) and ifsdecode_decode_memory (to pixels, no PNG). The last gives the
// decoder's own share of a conversion; the rest of the in-memory time is PNG
// writing. Printed per file: the best time of several calls of each (the
// machine may be shared, so the best run is the figure to compare),
// megapixels of the picture per second for modus 2 and for the in-memory
// PNG, the decoder's share of the in-memory PNG time, and the largest amount
// of heap memory the library held during one modus 2 call, in bytes per
// picture pixel (the file read by the call included).
//
//   bench_convert              all files
//   bench_convert --small      the 1024 x 768 files only
//   bench_convert --write DIR  writes the files to DIR and exits (for
//                              profiling the tool on them)
//   bench_convert --read DIR   times the files written to DIR before, so
//                              two builds can be compared on the same files
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ifsdecode.h"
#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/photo_picture.h"
#include "support/region_encoder.h"
#include "support/test_files.h"

#include "heap_counter.h"

namespace {

struct Size {
    int32_t width;
    int32_t height;
    int runs;
};

struct Picture {
    std::string name;
    int32_t width;
    int32_t height;
    int runs;
    Bytes file;
};

Bytes region_file(const RgbPicture &photo, uint32_t profile) {
    const uint32_t w = uint32_t(photo.width), h = uint32_t(photo.height);
    RegionFileSpec fileSpec = region_file_spec(0x0102, profile, 2, w, h,
                                               {{0, 0, w / 2, h / 2}, {w / 2, 0, w / 2, h / 2},
                                                {0, h / 2, w / 2, h / 2}, {w / 2, h / 2, w / 2, h / 2}});
    fileSpec.quantizers = {QuantizerEntrySpec{6, 9, 4, 1024}};
    RegionEncoderOptions options;
    options.searchSpan = 1;
    return encode_region_file(photo_canvas_picture(photo, 1, photo.width, photo.height), fileSpec, options);
}

Bytes progressive_file(const RgbPicture &photo) {
    Fif1Options options;
    options.tileWidth = options.tileHeight = 256;
    options.flatness = 10;
    options.searchLeaves = false;
    return write_fif1(photo_fif1_picture(photo, true, photo.width, photo.height), options);
}

constexpr Size kSizes[] = {{1024, 768, 9}, {4096, 4096, 3}};
constexpr const char *kVariants[] = {"fixed-step8", "fixed-step2", "region-masks", "region-range", "progressive"};

Bytes fixed_file(const RgbPicture &photo, int domainStep) {
    FixedEncoderOptions options;
    options.domainStep = domainStep;
    options.searchRadius = 1;
    return encode_fixed_file(photo, options);
}

Bytes variant_file(const RgbPicture &photo, int variant) {
    switch (variant) {
    case 0: return fixed_file(photo, 8);
    case 1: return fixed_file(photo, 2);
    case 2: return region_file(photo, 1);
    case 3: return region_file(photo, 2);
    default: return progressive_file(photo);
    }
}

std::string picture_name(const Size &size, int variant) {
    return std::string(kVariants[variant]) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string file_name(const std::string &pictureName) {
    std::string name = pictureName;
    std::replace(name.begin(), name.end(), ' ', '-');
    return name + ".fif";
}

// The files of every variant at both sizes (the small size only when asked),
// encoded here or read from the files that --write left in dir.
std::vector<Picture> make_pictures(bool small, const char *dir) {
    std::vector<Picture> out;
    for (const Size &size : kSizes) {
        if (small && size.width > 1024) continue;
        const RgbPicture photo = dir ? RgbPicture() : make_photo_picture(size.width, size.height);
        for (int variant = 0; variant < int(std::size(kVariants)); ++variant) {
            const std::string name = picture_name(size, variant);
            out.push_back({name, size.width, size.height, size.runs,
                           dir ? read_file(std::string(dir) + "/" + file_name(name)) : variant_file(photo, variant)});
        }
    }
    return out;
}

struct Timing {
    double bestNs = 1e30;
    long long peakBytes = 0;
};

// Calls convert `runs` times (it returns the call's code) and keeps the best
// time and the largest heap peak; false when a call fails.
template <typename Convert>
bool measure(const Picture &p, const char *how, Timing *timing, Convert convert) {
    for (int run = 0; run < p.runs; ++run) {
        heap_counting_start();
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = convert();
        const auto end = std::chrono::steady_clock::now();
        timing->peakBytes = std::max(timing->peakBytes, heap_counting_stop());
        if (code != 0) {
            std::fprintf(stderr, "%s, %s: code %d\n", p.name.c_str(), how, code);
            return false;
        }
        timing->bestNs =
            std::min(timing->bestNs, double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
    }
    return true;
}

template <typename Record>
int32_t code_of(Record *record) {
    const int32_t code = record ? record->code : IFSDECODE_ERR_MEMORY;
    std::free(record);
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const char *writeDir = argc > 2 && std::strcmp(argv[1], "--write") == 0 ? argv[2] : nullptr;
    const char *readDir = argc > 2 && std::strcmp(argv[1], "--read") == 0 ? argv[2] : nullptr;
    const std::vector<Picture> pictures = make_pictures(small, readDir);
    if (writeDir) {
        for (const Picture &p : pictures) write_file(std::string(writeDir) + "/" + file_name(p.name), p.file);
        return 0;
    }
    TempDir dir;
    std::printf("%-24s %9s %9s %9s %9s %9s %8s %11s\n", "file", "modus2 ms", "Mpx/s", "memory ms", "Mpx/s",
                "pixels ms", "decoder", "bytes/pixel");
    for (const Picture &p : pictures) {
        const std::string path = dir.file(file_name(p.name));
        write_file(path, p.file);
        Timing process, png, pixels;
        const bool ok =
            measure(p, "modus 2", &process,
                    [&] { return code_of(ifsdecode_process(path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES)); }) &&
            measure(p, "PNG from memory", &png,
                    [&] { return code_of(ifsdecode_png_memory(p.file.data(), p.file.size(), nullptr)); }) &&
            measure(p, "pixels from memory", &pixels,
                    [&] { return code_of(ifsdecode_decode_memory(p.file.data(), p.file.size(), nullptr)); });
        if (!ok) return 1;
        const double megapixels = double(p.width) * double(p.height) / 1e6;
        std::string label = p.name;
        std::replace(label.begin(), label.end(), ' ', '_');
        std::printf("%-24s %9.2f %9.2f %9.2f %9.2f %9.2f %7.0f%% %11.2f\n", label.c_str(), process.bestNs / 1e6,
                    megapixels / (process.bestNs / 1e9), png.bestNs / 1e6, megapixels / (png.bestNs / 1e9),
                    pixels.bestNs / 1e6, 100.0 * pixels.bestNs / png.bestNs,
                    double(process.peakBytes) / (megapixels * 1e6));
    }
    return 0;
}
