// Whole decodes of 4096 x 4096 photo-like pictures on 1, 2, 4 and 8 threads
// (the options' thread count), for every still variant: region profile files
// of 16 regions of 1024 x 1024 (both entropy profiles), a progressive file
// of 64 tiles of 512 x 512, and fixed-profile files of domain steps 8 and 2
// (domains searched next to each block). BM_Pixels times
// ifsdecode_decode_memory, BM_Png ifsdecode_png_memory (the PNG filtered and
// compressed on the same threads), BM_PngEncode the PNG writing of the photo
// alone. Before timing, each file's pixels and PNG bytes on every thread
// count are checked against one thread's. Counter Mpx: megapixels of the
// picture per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ifsdecode.h"
#include "png/png_stream.h"
#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/photo_picture.h"
#include "support/region_encoder.h"

namespace {

constexpr int32_t kSide = 4096;

struct Picture {
    const char *name;
    Bytes file;
};

Bytes region_file(const RgbPicture &photo, uint32_t profile) {
    std::vector<RegionRectSpec> regions;
    for (uint32_t y = 0; y < uint32_t(kSide); y += 1024)
        for (uint32_t x = 0; x < uint32_t(kSide); x += 1024) regions.push_back(RegionRectSpec{x, y, 1024, 1024});
    RegionFileSpec fileSpec = region_file_spec(0x0102, profile, 2, kSide, kSide, regions);
    fileSpec.quantizers = {QuantizerEntrySpec{6, 9, 4, 1024}};
    RegionEncoderOptions options;
    options.searchSpan = 0;  // one domain candidate per group keeps the set-up short
    return encode_region_file(photo_canvas_picture(photo, 1, kSide, kSide), fileSpec, options);
}

Bytes fixed_file(const RgbPicture &photo, int domainStep) {
    FixedEncoderOptions options;
    options.domainStep = domainStep;
    options.searchRadius = 1;
    return encode_fixed_file(photo, options);
}

Bytes progressive_file(const RgbPicture &photo) {
    Fif1Options options;
    options.tileWidth = options.tileHeight = 512;
    options.flatness = 10;
    options.searchLeaves = false;
    return write_fif1(photo_fif1_picture(photo, true, kSide, kSide), options);
}

ifsdecode_options with_threads(uint32_t threads) {
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.threads = threads;
    return options;
}

// The pixels, or the PNG bytes, of a file decoded on `threads` threads.
Bytes decoded_bytes(const Picture &p, uint32_t threads, bool png) {
    const ifsdecode_options options = with_threads(threads);
    Bytes out;
    if (png) {
        ifsdecode_result *record = ifsdecode_png_memory(p.file.data(), p.file.size(), &options);
        if (!record || record->code != 0) abort();
        out.assign(record->data, record->data + record->size);
        free(record);
    } else {
        ifsdecode_image *image = ifsdecode_decode_memory(p.file.data(), p.file.size(), &options);
        if (!image || image->code != 0) abort();
        out.assign(image->pixels, image->pixels + image->size);
        free(image);
    }
    return out;
}

void check_same_bytes(const Picture &p) {
    for (bool png : {false, true}) {
        const Bytes one = decoded_bytes(p, 1, png);
        for (uint32_t threads : {2u, 4u, 8u}) {
            if (decoded_bytes(p, threads, png) != one) {
                fprintf(stderr, "%s: %s on %u threads differ from one thread's\n", p.name, png ? "PNG bytes" : "pixels",
                        threads);
                abort();
            }
        }
    }
}

const RgbPicture &photo_pixels() {
    static const RgbPicture picture = make_photo_picture(kSide, kSide);
    return picture;
}

const std::vector<Picture> &pictures() {
    static const std::vector<Picture> all = [] {
        const RgbPicture &photo = photo_pixels();
        std::vector<Picture> out = {{"region masks", region_file(photo, 1)},
                                    {"region range", region_file(photo, 2)},
                                    {"progressive", progressive_file(photo)},
                                    {"fixed step 8", fixed_file(photo, 8)},
                                    {"fixed step 2", fixed_file(photo, 2)}};
        for (const Picture &p : out) check_same_bytes(p);
        return out;
    }();
    return all;
}

template <typename Call>
void run(benchmark::State &state, Call call) {
    const Picture &p = pictures()[size_t(state.range(0))];
    const ifsdecode_options options = with_threads(uint32_t(state.range(1)));
    state.SetLabel(p.name);
    for (auto _ : state) {
        auto *record = call(p, &options);
        if (!record || record->code != 0) state.SkipWithError("decode failed");
        free(record);
    }
    state.counters["Mpx"] =
        benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Pixels(benchmark::State &state) {
    run(state, [](const Picture &p, const ifsdecode_options *options) {
        return ifsdecode_decode_memory(p.file.data(), p.file.size(), options);
    });
}

void BM_Png(benchmark::State &state) {
    run(state, [](const Picture &p, const ifsdecode_options *options) {
        return ifsdecode_png_memory(p.file.data(), p.file.size(), options);
    });
}

void BM_PngEncode(benchmark::State &state) {
    const RgbPicture &p = photo_pixels();
    const uint32_t threads = uint32_t(state.range(0));
    for (auto _ : state) {
        GrowBuffer png = {};
        if (png_encode_rgb_threads(p.width, p.height, p.pixels.data(), &png, threads) != 0) {
            state.SkipWithError("encode failed");
        }
        buffer_release(&png);
    }
    state.counters["Mpx"] =
        benchmark::Counter(double(kSide) * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void thread_counts(benchmark::internal::Benchmark *b) {
    for (int picture = 0; picture < 5; ++picture)
        for (int threads : {1, 2, 4, 8}) b->Args({picture, threads});
}

BENCHMARK(BM_Pixels)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Png)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PngEncode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
