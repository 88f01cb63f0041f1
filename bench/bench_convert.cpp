// Whole conversions of photo-like pictures: ifsdecode_process in modus 2
// (load, decode, PNG bytes in memory) for every decoded variant (fixed
// profile at domain step 8, the region profile with each entropy profile,
// progressive colour) at 1024 x 768 and 4096 x 4096. The files are encoded
// here with the fixture encoders and never stored.
//
// Prints, per file, the best time of several calls (the machine may be
// shared, so the best run is the figure to compare), megapixels of the
// picture per second, and the largest amount of heap memory the library held
// during one call, in bytes per picture pixel (the file read by the call
// included).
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

std::vector<Picture> make_pictures(bool small) {
    std::vector<Size> sizes = {{1024, 768, 9}};
    if (!small) sizes.push_back({4096, 4096, 3});
    std::vector<Picture> out;
    for (const Size &size : sizes) {
        const RgbPicture photo = make_photo_picture(size.width, size.height);
        FixedEncoderOptions fixed;
        fixed.domainStep = 8;
        fixed.searchRadius = 1;
        const std::string suffix = " " + std::to_string(size.width) + "x" + std::to_string(size.height);
        out.push_back({"fixed" + suffix, size.width, size.height, size.runs, encode_fixed_file(photo, fixed)});
        out.push_back({"region-masks" + suffix, size.width, size.height, size.runs, region_file(photo, 1)});
        out.push_back({"region-range" + suffix, size.width, size.height, size.runs, region_file(photo, 2)});
        out.push_back({"progressive" + suffix, size.width, size.height, size.runs, progressive_file(photo)});
    }
    return out;
}

std::string file_name(const std::string &pictureName) {
    std::string name = pictureName;
    std::replace(name.begin(), name.end(), ' ', '-');
    return name + ".fif";
}

// The files that --write left in dir, in the same order.
std::vector<Picture> read_pictures(const std::string &dir) {
    std::vector<Picture> out;
    for (const Size &size : {Size{1024, 768, 9}, Size{4096, 4096, 3}}) {
        const std::string suffix = " " + std::to_string(size.width) + "x" + std::to_string(size.height);
        for (const char *variant : {"fixed", "region-masks", "region-range", "progressive"}) {
            const std::string name = variant + suffix;
            out.push_back({name, size.width, size.height, size.runs, read_file(dir + "/" + file_name(name))});
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const char *writeDir = argc > 2 && std::strcmp(argv[1], "--write") == 0 ? argv[2] : nullptr;
    const char *readDir = argc > 2 && std::strcmp(argv[1], "--read") == 0 ? argv[2] : nullptr;
    const std::vector<Picture> pictures = readDir ? read_pictures(readDir) : make_pictures(small);
    if (writeDir) {
        for (const Picture &p : pictures) write_file(std::string(writeDir) + "/" + file_name(p.name), p.file);
        return 0;
    }
    TempDir dir;
    std::printf("%-24s %10s %10s %12s\n", "file", "ms", "Mpx/s", "bytes/pixel");
    for (const Picture &p : pictures) {
        const std::string path = dir.file(file_name(p.name));
        write_file(path, p.file);
        double bestNs = 1e30;
        long long peak = 0;
        for (int run = 0; run < p.runs; ++run) {
            heap_counting_start();
            const auto start = std::chrono::steady_clock::now();
            ifsdecode_result *result = ifsdecode_process(path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES);
            const auto end = std::chrono::steady_clock::now();
            peak = std::max(peak, heap_counting_stop());
            const int32_t code = result ? result->code : IFSDECODE_ERR_MEMORY;
            std::free(result);
            if (code != 0) {
                std::fprintf(stderr, "%s: code %d\n", p.name.c_str(), code);
                return 1;
            }
            bestNs = std::min(bestNs, double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
        }
        const double pixels = double(p.width) * double(p.height);
        std::string label = p.name;
        std::replace(label.begin(), label.end(), ' ', '_');
        std::printf("%-24s %10.2f %10.2f %12.2f\n", label.c_str(), bestNs / 1e6, pixels / (bestNs / 1e3),
                    double(peak) / pixels);
    }
    return 0;
}
