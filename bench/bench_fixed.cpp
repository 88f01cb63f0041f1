// Fixed-profile decoding speed and memory.
//
// Encoder-made files of 1024 x 768 and 4096 x 4096 pixels (generated here,
// never stored) are decoded through ifsdecode_process in modus 2, and every
// stage is timed on its own: stream (both passes), attractor, refinement
// (full-resolution passes and seam smoothing), deblocking, colour, PNG.
// Counters: Mpx is megapixels of the picture per second; peak_B_per_px is
// the largest amount of heap memory the library held during one modus 2
// call, in bytes per picture pixel (the input file included).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "engine/reconstruct.h"
#include "engine/yuv_plane.h"
#include "fixed/fixed_decode.h"
#include "grow_buffer.h"
#include "ifsdecode.h"
#include "png/png_stream.h"
#include "support/fixed_encoder.h"
#include "support/test_files.h"

#include "heap_counter.h"

namespace {

// Times whole conversions and single pipeline stages on the same encoded files, which prepared
// builds once per size and shares between the benchmarks. BM_FixedProcess goes through the library
// call with a path, while BM_FixedStage works on the bytes in memory. For a single stage,
// run_stage first executes the earlier stages untimed to build its input, then the stage itself is
// repeated on a working copy.
struct Prepared {
    std::string path;
    Bytes file;
};

// Created on first use and kept until the program ends, so the paths stored by prepared stay
// usable for later benchmarks.
TempDir &bench_dir() {
    static TempDir dir;
    return dir;
}

// Encodes on the first request for a size and returns the cached entry afterwards. Map nodes do
// not move, so a returned reference stays valid when another size is added.
const Prepared &prepared(int32_t width, int32_t height) {
    static std::map<std::pair<int32_t, int32_t>, Prepared> cache;
    auto key = std::make_pair(width, height);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    FixedEncoderOptions options;
    options.domainStep = 8;
    // The large picture is encoded with radius 0: 4096 * 4096 = 16777216 exceeds the limit, while
    // 1024 * 768 = 786432 does not.
    options.searchRadius = width * height > 4000000 ? 0 : 1;
    Prepared p;
    p.file = encode_fixed_file(make_test_picture(width, height), options);
    p.path = bench_dir().file(std::to_string(width) + "x" + std::to_string(height) + ".fif");
    write_file(p.path, p.file);
    return cache.emplace(key, std::move(p)).first->second;
}

void set_rate(benchmark::State &state, int32_t width, int32_t height) {
    // The library multiplies this value by the iterations and divides by the time: 0.786
    // megapixels run 10 times in 0.5 s gives about 15.7.
    state.counters["Mpx"] = benchmark::Counter(double(width) * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FixedProcess(benchmark::State &state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const Prepared &p = prepared(width, height);
    for (auto _ : state) {
        ifsdecode_result *r = ifsdecode_process(p.path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES);
        if (!r || r->code != 0) state.SkipWithError("decode failed");
        free(r);
    }
    set_rate(state, width, height);
    // The heap peak comes from one extra call after the loop, so counting never overlaps the timed
    // iterations.
    heap_counting_start();
    free(ifsdecode_process(p.path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES));
    const long long peak = heap_counting_stop();
    state.counters["peak_B_per_px"] = double(peak) / (double(width) * height);
    state.counters["file_KB"] = double(p.file.size()) / 1024.0;
}

// The order is the pipeline order. BM_FixedStage runs all lower values first, and kStageNames is
// indexed by these values, so the two lists must change together.
enum Stage { kStream, kAttractor, kRefinement, kDeblocking, kColour, kPng };

// The pipeline state just before `stage`, rebuilt by the stages themselves.
struct PipelineState {
    FixedGeometry g = {};
    int16_t table[128] = {};
    std::vector<TransformRecord> records;
    Bytes plane;
    Bytes rgb;
};

// Turns the stages' different success codes into one bool: the payload reader and the PNG writer
// report 0, the engine functions 1.
bool run_stage(Stage stage, const Bytes &file, PipelineState &s) {
    const int32_t W = int32_t(s.g.width), H = int32_t(s.g.height), R = 3 * H / 2;
    switch (stage) {
    case kStream:
        // Clears the records so that repeated reads start from the same state.
        memset(s.records.data(), 0, s.records.size() * sizeof(TransformRecord));
        return fixed_read_payload(file.data(), s.g, s.table, s.records.data(), nullptr) == 0;
    case kAttractor:
        return iterate_attractor(s.records.data(), W, R, nullptr, s.plane.data(), nullptr) == 1;
    case kRefinement:
        return refine_full_resolution(s.records.data(), W, R, s.plane.data()) == 1 &&
               smooth_group_seams(s.records.data(), W, R, H / 4, 1, s.plane.data()) == 1;
    case kDeblocking:
        deblock_plane(W, H, 1, 1, s.plane.data());
        return true;
    case kColour: {
        RgbImage image = {W, H, s.rgb.data()};
        convert_yuv420_to_rgb(s.plane.data(), W, H, kColourYuv, &image);
        return true;
    }
    case kPng: {
        GrowBuffer png = {};
        int code = png_encode_rgb(W, H, s.rgb.data(), &png);
        // The result is taken before the buffer is released, and the release happens on success
        // and failure alike.
        bool ok = code == 0 && !png.failed;
        buffer_release(&png);
        return ok;
    }
    }
    return false;
}

void BM_FixedStage(benchmark::State &state) {
    const Stage stage = Stage(state.range(0));
    const Prepared &p = prepared(int32_t(state.range(1)), int32_t(state.range(2)));
    PipelineState before;
    if (fixed_check_header(p.file.data(), p.file.size(), &before.g) != 0) {
        state.SkipWithError("header check failed");
        return;
    }
    fixed_quantizer_table(before.table);
    const int32_t W = int32_t(before.g.width), H = int32_t(before.g.height);
    // One record per 4 x 4 block of a plane with 3 * H / 2 rows: 256 * 288 for a 1024 x 768
    // picture.
    before.records.resize(size_t(W / 4) * size_t(3 * H / 8));
    before.plane.assign(size_t(W) * size_t(3 * H / 2), 0);
    before.rgb.assign(size_t(W) * size_t(H) * 3, 0);
    // Deblocking, for example, is preceded by stream, attractor and refinement, once each; for the
    // stream stage the loop does nothing.
    for (int s = kStream; s < stage; ++s) run_stage(Stage(s), p.file, before);
    PipelineState work = before;
    for (auto _ : state) {
        state.PauseTiming();
        // Refinement and deblocking overwrite the plane, so each iteration gets the original back
        // while the clock is paused.
        work.plane = before.plane;
        state.ResumeTiming();
        if (!run_stage(stage, p.file, work)) state.SkipWithError("stage failed");
    }
    set_rate(state, W, H);
}

const char *const kStageNames[] = {"stream", "attractor", "refinement", "deblocking", "colour", "png"};

void register_benchmarks() {
    const std::pair<int, int> sizes[] = {{1024, 768}, {4096, 4096}};
    for (auto [w, h] : sizes) {
        // Zero leaves the iteration count to the library; the large size is fixed at 2.
        int iterations = w * h > 4000000 ? 2 : 0;
        auto *b = benchmark::RegisterBenchmark("FixedProcess", BM_FixedProcess)->Args({w, h})->Unit(benchmark::kMillisecond);
        if (iterations) b->Iterations(iterations);
        for (int s = kStream; s <= kPng; ++s) {
            auto *st = benchmark::RegisterBenchmark((std::string("FixedStage/") + kStageNames[s]).c_str(), BM_FixedStage)
                           ->Args({s, w, h})
                           ->Unit(benchmark::kMillisecond);
            if (iterations) st->Iterations(iterations);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Registration has to come before the run call, which executes only what is registered by
    // then.
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
