// The embedder functions against ifsdecode_process, side by side in one
// run, on photo-like pictures of every decoded variant (fixed profile, the
// region profile with each entropy profile, progressive colour; 1024 x 768,
// generated here, never stored):
//
//   Modus2File    ifsdecode_process, modus 2: load, decode, encode the PNG
//   PngMemory     ifsdecode_png_memory: the same PNG bytes from memory
//   PixelsFile    ifsdecode_decode_file: load and decode to pixels
//   PixelsMemory  ifsdecode_decode_memory: decode to pixels from memory
//
// Counters: Mpx is megapixels of the picture per second; peak_B_per_px is the
// largest amount of heap memory the library held during one call, in bytes
// per picture pixel (a file read by the call included, memory input not).
#include <benchmark/benchmark.h>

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

constexpr int32_t kWidth = 1024;
constexpr int32_t kHeight = 768;

struct Picture {
    const char *name;
    Bytes file;
    std::string path;
};

TempDir &bench_dir() {
    static TempDir dir;
    return dir;
}

Bytes region_file(const RgbPicture &photo, uint32_t profile) {
    RegionFileSpec fileSpec = region_file_spec(0x0102, profile, 2, kWidth, kHeight,
                                               {{0, 0, 512, 384}, {512, 0, 512, 384}, {0, 384, 512, 384},
                                                {512, 384, 512, 384}});
    fileSpec.quantizers = {QuantizerEntrySpec{6, 9, 4, 1024}};
    RegionEncoderOptions options;
    options.searchSpan = 1;
    return encode_region_file(photo_canvas_picture(photo, 1, kWidth, kHeight), fileSpec, options);
}

Bytes progressive_file(const RgbPicture &photo) {
    Fif1Options options;
    options.tileWidth = options.tileHeight = 256;
    options.flatness = 10;
    options.searchLeaves = false;
    return write_fif1(photo_fif1_picture(photo, true, kWidth, kHeight), options);
}

const std::vector<Picture> &pictures() {
    static const std::vector<Picture> all = [] {
        const RgbPicture photo = make_photo_picture(kWidth, kHeight);
        FixedEncoderOptions fixed;
        fixed.domainStep = 8;
        fixed.searchRadius = 1;
        std::vector<Picture> out = {{"fixed", encode_fixed_file(photo, fixed), ""},
                                    {"region masks", region_file(photo, 1), ""},
                                    {"region range", region_file(photo, 2), ""},
                                    {"progressive", progressive_file(photo), ""}};
        for (Picture &p : out) {
            p.path = bench_dir().file(std::string(p.name) + ".fif");
            write_file(p.path, p.file);
        }
        return out;
    }();
    return all;
}

// Runs one call per iteration; the call returns the code it got and releases
// its record.
template <typename Call>
void run(benchmark::State &state, Call call) {
    const Picture &p = pictures()[size_t(state.range(0))];
    state.SetLabel(p.name);
    for (auto _ : state)
        if (call(p) != 0) state.SkipWithError("decode failed");
    state.counters["Mpx"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    heap_counting_start();
    call(p);
    state.counters["peak_B_per_px"] = double(heap_counting_stop()) / (double(kWidth) * kHeight);
}

template <typename Record>
int32_t released(Record *record) {
    const int32_t code = record ? record->code : -9;
    free(record);
    return code;
}

void BM_Modus2File(benchmark::State &state) {
    run(state, [](const Picture &p) {
        return released(ifsdecode_process(p.path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES));
    });
}

void BM_PngMemory(benchmark::State &state) {
    run(state, [](const Picture &p) { return released(ifsdecode_png_memory(p.file.data(), p.file.size(), nullptr)); });
}

void BM_PixelsFile(benchmark::State &state) {
    run(state, [](const Picture &p) { return released(ifsdecode_decode_file(p.path.c_str(), nullptr)); });
}

void BM_PixelsMemory(benchmark::State &state) {
    run(state, [](const Picture &p) { return released(ifsdecode_decode_memory(p.file.data(), p.file.size(), nullptr)); });
}

// Each picture through all four calls before the next picture.
void register_side_by_side() {
    for (int picture = 0; picture < 4; ++picture) {
        for (auto entry : {std::make_pair("BM_Modus2File", &BM_Modus2File), std::make_pair("BM_PngMemory", &BM_PngMemory),
                           std::make_pair("BM_PixelsFile", &BM_PixelsFile),
                           std::make_pair("BM_PixelsMemory", &BM_PixelsMemory)})
            benchmark::RegisterBenchmark(entry.first, entry.second)
                ->Arg(picture)
                ->ArgName("picture")
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
    }
}

}  // namespace

int main(int argc, char **argv) {
    register_side_by_side();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
