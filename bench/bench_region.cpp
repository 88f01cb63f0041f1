// Region profile decoding speed and memory.
//
// A 4096 x 4096 YUV file of 16 regions (4 x 4 regions of 1024 x 1024) is
// made by the fixture encoder for each entropy profile (generated here, never
// stored) and decoded through ifsdecode_process in modus 2. Counters: Mpx is
// megapixels of the picture per second; peak_B_per_px is the largest amount
// of heap memory the library held during one modus 2 call, in bytes per
// picture pixel (the input file and the PNG stream included).
// BM_RegionStreams times the entropy stage alone: decode_region_stream over
// all 16 regions into their record arrays.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <algorithm>

#include "ifsdecode.h"
#include "region/quant_tables.h"
#include "region/region_layout.h"
#include "region/region_stream.h"
#include "support/region_encoder.h"
#include "support/test_files.h"

#include "heap_counter.h"

namespace {

constexpr int32_t kSide = 4096;
constexpr int32_t kRegionSide = 1024;

TempDir &bench_dir() {
    static TempDir dir;
    return dir;
}

struct Prepared {
    std::string path;
    Bytes file;
};

const Prepared &prepared(uint32_t profile) {
    static std::map<uint32_t, Prepared> cache;
    auto it = cache.find(profile);
    if (it != cache.end()) return it->second;
    RegionFileSpec fileSpec;
    fileSpec.colourCode = 0x0102;
    fileSpec.entropyProfile = profile;
    fileSpec.width = fileSpec.height = kSide;
    fileSpec.regions.clear();
    for (int32_t y = 0; y < kSide; y += kRegionSide)
        for (int32_t x = 0; x < kSide; x += kRegionSide)
            fileSpec.regions.push_back(RegionRectSpec{uint32_t(x), uint32_t(y), uint32_t(kRegionSide), uint32_t(kRegionSide)});
    fileSpec.quantizers = {QuantizerEntrySpec{6, 9, 4, 1024}};
    RegionEncoderOptions options;
    options.searchSpan = 0;  // one domain candidate per group keeps the set-up short
    Bytes file = encode_region_file(make_canvas_picture(1, kSide, kSide), fileSpec, options);
    Prepared p;
    p.path = bench_dir().file("region" + std::to_string(profile) + ".fif");
    p.file = file;
    write_file(p.path, file);
    return cache.emplace(profile, p).first->second;
}

void BM_RegionProcess(benchmark::State &state) {
    const uint32_t profile = uint32_t(state.range(0));
    const Prepared &p = prepared(profile);
    for (auto _ : state) {
        ifsdecode_result *r = ifsdecode_process(p.path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES);
        if (!r || r->code != 0) state.SkipWithError("decode failed");
        free(r);
    }
    state.counters["Mpx"] =
        benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    heap_counting_start();
    free(ifsdecode_process(p.path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES));
    const long long peak = heap_counting_stop();
    state.counters["peak_B_per_px"] = double(peak) / (double(kSide) * kSide);
    state.counters["file_KB"] = double(p.file.size()) / 1024.0;
}

void BM_RegionStreams(benchmark::State &state) {
    const uint32_t profile = uint32_t(state.range(0));
    const Prepared &p = prepared(profile);
    static RegionLayout layout;
    static int16_t tables[2][kMaxQuantizerEntries];
    QuantParams quant{};
    if (check_region_layout(p.file.data(), p.file.size(), &layout) != 0 ||
        !build_region_quant_params(&layout, tables, &quant)) {
        state.SkipWithError("layout");
        return;
    }
    std::vector<TransformRecord> records(size_t(kRegionSide / 4) * (kRegionSide * 3 / 2 / 4));
    for (auto _ : state) {
        uint64_t cursor = layout.payloadOffset;
        for (uint32_t i = 0; i < layout.regionCount; ++i) {
            const uint32_t bytes = uint32_t(p.file[cursor]) | uint32_t(p.file[cursor + 1]) << 8 |
                                   uint32_t(p.file[cursor + 2]) << 16 | uint32_t(p.file[cursor + 3]) << 24;
            std::fill(records.begin(), records.end(), TransformRecord{});
            if (decode_region_stream(&layout, &quant, i, p.file.data() + cursor + 4, bytes, records.data(), nullptr) !=
                0)
                state.SkipWithError("stream");
            cursor += 4 + bytes;
        }
    }
    state.counters["Mpx"] =
        benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_RegionProcess)->Arg(1)->Arg(2)->ArgName("profile")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RegionStreams)->Arg(1)->Arg(2)->ArgName("profile")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
