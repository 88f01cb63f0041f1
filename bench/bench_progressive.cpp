// Progressive decoding of an encoder-made 4096 x 4096 colour file: megapixels
// per second for each stage (transform decoding, reconstruction, colour
// conversion, PNG encoding, and the whole modus-2 call) and the peak heap
// memory of one decode in bytes per pixel.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "grow_buffer.h"
#include "ifsdecode.h"
#include "png/png_stream.h"
#include "progressive/progressive_pipeline.h"
#include "progressive/progressive_reconstruct.h"
#include "progressive/progressive_transforms.h"
#include "support/fif1_writer.h"
#include "support/test_files.h"

#include "heap_counter.h"

namespace {

// A multiple of the 256-sample tiles used below, so 4096 / 256 gives 16 whole tiles across and 16
// down. The helpers that decode and rebuild single components write 256 out again, so the side,
// the tile size in the options and those literals must change together.
constexpr int kSide = 4096;
constexpr double kMegapixels = double(kSide) * kSide / 1e6;

// Input and reference result shared by the benchmarks. `plane` is what the pipeline decodes from
// `file`: rows of kSide bytes, luma first, then kSide / 2 rows holding the two half-size chroma
// planes side by side. `path` names a copy of `file` inside `dir`.
struct Sample {
    Bytes file;
    Fif1Layout layout;
    std::string path;
    TempDir dir;
    ProgressiveParams params{};
    std::vector<uint8_t> plane;
};

// Built on the first call and kept until the process ends; later calls return the same object.
// Benchmarks call it ahead of their timed loop, so the costly encoding and reference decode stay
// out of the figures.
Sample &sample() {
    static Sample *s = [] {
        auto *out = new Sample;
        Fif1Picture picture;
        picture.canvasWidth = picture.canvasHeight = kSide;
        picture.colour = true;
        picture.y.resize(size_t(kSide) * kSide);
        picture.u.resize(size_t(kSide / 2) * (kSide / 2));
        picture.v.resize(picture.u.size());
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) {
                const double smooth = 120 + 70 * std::sin(i / 97.0) * std::cos(j / 131.0);
                // Adds detail to one in five of the 8 x 8 blocks along a diagonal. At i = 40, j =
                // 0 the block sum is 5, so the texture is 280 % 48 = 40; at i = 8 the sum is 1 and
                // the sample stays smooth.
                const int texture = ((i / 8 + j / 8) % 5 == 0) ? (i * 7 + j * 3) % 48 : 0;
                // The shading lies within 50 to 190 and the texture adds at most 47, so values
                // stay within 50 to 237.
                const long value = std::lround(smooth) + texture;
                picture.y[size_t(j) * kSide + i] = uint8_t(value > 255 ? 255 : value);
            }
        for (int j = 0; j < kSide / 2; ++j)
            for (int i = 0; i < kSide / 2; ++i) {
                picture.u[size_t(j) * (kSide / 2) + i] = uint8_t(128 + 40 * std::sin((i + j) / 211.0));
                picture.v[size_t(j) * (kSide / 2) + i] = uint8_t(128 + 40 * std::cos(i / 173.0));
            }
        Fif1Options options;
        options.tileWidth = options.tileHeight = 256;
        options.flatness = 10;
        options.searchLeaves = false;
        options.levels[0] = {{0x22, 3, 8, 0, 12, 0}};
        options.levels[1] = {{0x22, 3, 8, 0, 12, 0}, {0x21, 3, 8, 8, 4, 2}, {0x11, 3, 8, 0, 4, 2}};
        options.levels[2] = {{0x21, 3, 8, 0, 12, 0}, {0x11, 3, 4, 0, 4, 4}};
        options.levels[3] = {{0x22, 3, 8, 0, 12, 0}};
        // The layout filled in here tells directory_u32 and setup_readers where the tile directory
        // lies and how many tiles it covers.
        out->file = write_fif1(picture, options, &out->layout);
        out->path = out->dir.file("bench.fif");
        write_file(out->path, out->file);
        uint8_t *plane = nullptr;
        int32_t width = 0, height = 0;
        // Decodes the whole file once, both for the reference plane and for `params`, which the
        // single-stage benchmarks need to decode components themselves.
        if (decode_progressive_plane(out->file.data(), out->file.size(), &plane, &out->params, &width, &height) != 0)
            abort();
        out->plane.assign(plane, plane + size_t(kSide) * (kSide + kSide / 2));
        free(plane);
        return out;
    }();
    return *s;
}

// Reads a little-endian directory entry, counted from 3 bytes past the start of the directory
// chunk. Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not
// shift into a sign bit. The index is not checked against the directory's size.
uint32_t directory_u32(const Sample &s, size_t index) {
    const uint8_t *p = s.file.data() + s.layout.directoryChunk + 3 + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void setup_readers(const Sample &s, uint32_t tile, BitReader readers[kProgressiveLevels]) {
    for (int k = 0; k < kProgressiveLevels; ++k) {
        // Tile offsets follow five other entries and are grouped by level, then by tile: with 256
        // tiles, level 2 of tile 3 is entry 5 + 2 * 256 + 3 = 520.
        const uint64_t offset = directory_u32(s, 5 + size_t(k) * s.layout.tileCount + tile);
        // The reader's data runs to the end of the file, not to the end of this tile's stream.
        const uint64_t bytes = s.file.size() - offset;
        // The limit is in bits: the remaining bytes times 8, plus an allowance that grows with
        // aggregateLimit. It is computed in 64 bits so that the products cannot wrap at 32.
        const uint64_t limit = 8 * bytes + 128 * uint64_t(s.params.aggregateLimit) + 256;
        bit_reader_init(&readers[k], s.file.data() + offset, bytes, limit);
    }
}

// Copies the first `count` items, not the source's whole capacity. T must be trivially copyable
// because of the memcpy. A null allocation aborts even for a count of 0.
template <typename T>
HeapArray<T> copy_of(const HeapArray<T> &items, int32_t count) {
    HeapArray<T> copy = heap_array<T>(uint64_t(count));
    if (!copy) abort();
    if (count > 0) memcpy(copy.get(), items.get(), size_t(count) * sizeof(T));
    return copy;
}

// One tile component's transforms, kept so reconstruction can run alone.
TileTransforms stored_copy(const TileTransforms &t) {
    TileTransforms c{};
    c.transforms = copy_of(t.transforms, t.transformCount);
    // Capacity equals count: the copy has no spare room and is meant for reading, not for further
    // decoding into.
    c.transformCount = c.transformCapacity = t.transformCount;
    c.pixelValues = copy_of(t.pixelValues, t.pixelCount);
    c.pixelX = copy_of(t.pixelX, t.pixelCount);
    c.pixelY = copy_of(t.pixelY, t.pixelCount);
    c.pixelCount = c.pixelCapacity = t.pixelCount;
    return c;
}

// Decodes tile by tile, components 0, 1, 2 within each. `visit` is handed the same `tile` object
// every time, and the next component overwrites it, so a visitor that wants to keep the contents
// must copy them.
void for_each_component(const Sample &s, TileTransforms *tile,
                        const std::function<void(uint32_t, int, TileTransforms *)> &visit) {
    for (uint32_t t = 0; t < s.layout.tileCount; ++t) {
        BitReader readers[kProgressiveLevels];
        // Set up once per tile, outside the component loop: the three components share these
        // readers, so none can be skipped or reordered.
        setup_readers(s, t, readers);
        for (int c = 0; c < 3; ++c) {
            // Resets the counts but not the arrays or capacities, so storage can serve the next
            // component.
            tile->transformCount = tile->pixelCount = 0;
            uint32_t counter = 0;
            // The size passed is 256 x 256 for the chroma components as well, whereas
            // reconstruction takes 128 x 128 for them. A result of 1 means success here, unlike
            // the calls that return 0.
            if (decode_progressive_component(&s.params, readers, c, 256, 256, tile, &counter) != 1) abort();
            visit(t, c, tile);
        }
    }
}

void BM_TransformDecoding(benchmark::State &state) {
    Sample &s = sample();
    TileTransforms tile{};
    // The empty visitor leaves reader set-up and transform decoding as the timed work.
    for (auto _ : state) for_each_component(s, &tile, [](uint32_t, int, TileTransforms *) {});
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// Every stored component rebuilt into its place in `plane`: with a room kept
// by the caller on `path`, or without one (each call takes its own).
void reconstruct_stored(const std::vector<TileTransforms> &stored, std::vector<uint8_t> *plane, ReconstructRoom *room,
                        CpuPath path) {
    const int across = kSide / 256;
    for (size_t i = 0; i < stored.size(); ++i) {
        // Relies on the order in which for_each_component visits: i = 52 is tile 17, component 1,
        // so x0 = y0 = 256.
        const int t = int(i / 3), component = int(i % 3);
        const int x0 = (t % across) * 256, y0 = (t / across) * 256;
        uint8_t *destination = plane->data() + size_t(y0) * kSide + x0;
        // Chroma starts below the kSide luma rows and keeps the same stride. Tile 17 lands 128
        // rows down and 128 bytes in; component 2 goes a further 2048 bytes right.
        if (component > 0)
            destination = plane->data() + size_t(kSide) * kSide + size_t(y0 / 2) * kSide + x0 / 2 +
                          (component == 2 ? kSide / 2 : 0);
        const int size = component == 0 ? 256 : 128;
        // Without a room the shorter overload is called and `path` plays no part.
        const int status = room ? reconstruct_progressive_component(&stored[i], size, size, destination, kSide, room,
                                                                    path)
                                : reconstruct_progressive_component(&stored[i], size, size, destination, kSide);
        if (status != 1) abort();
    }
}

std::vector<TileTransforms> stored_components(const Sample &s) {
    std::vector<TileTransforms> stored;
    TileTransforms tile{};
    for_each_component(s, &tile, [&](uint32_t, int, TileTransforms *t) { stored.push_back(stored_copy(*t)); });
    return stored;
}

void BM_Reconstruction(benchmark::State &state) {
    Sample &s = sample();
    const std::vector<TileTransforms> stored = stored_components(s);
    std::vector<uint8_t> plane(size_t(kSide) * (kSide + kSide / 2));
    for (auto _ : state) reconstruct_stored(stored, &plane, nullptr, cpu_best_path());
    // Checked after timing, so the comparison costs nothing in the figures; it sees the output of
    // the last iteration.
    if (plane != s.plane) state.SkipWithError("reconstruction differs from the pipeline's plane");
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// The same with one working room for every component, as the pipeline keeps
// it, on the processor path given by the argument (0 portable, 1 SSE2, 2
// AVX2): the block kernels side by side.
void BM_ReconstructionPath(benchmark::State &state) {
    const CpuPath path = CpuPath(state.range(0));
    // Tested before sample(), so an unavailable path costs no set-up. SkipWithError does not leave
    // the function, hence the return.
    if (!cpu_path_available(path)) {
        state.SkipWithError("path not available");
        return;
    }
    Sample &s = sample();
    const std::vector<TileTransforms> stored = stored_components(s);
    std::vector<uint8_t> plane(size_t(kSide) * (kSide + kSide / 2));
    ReconstructRoom room{};
    for (auto _ : state) reconstruct_stored(stored, &plane, &room, path);
    if (plane != s.plane) state.SkipWithError("reconstruction differs from the pipeline's plane");
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ColourConversion(benchmark::State &state) {
    Sample &s = sample();
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    RgbImage image{kSide, kSide, rgb.data()};
    for (auto _ : state) {
        convert_yuv420_to_rgb(s.plane.data(), kSide, kSide, kColourEuv, &image);
        benchmark::DoNotOptimize(rgb.data());
    }
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PngEncoding(benchmark::State &state) {
    Sample &s = sample();
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    RgbImage image{kSide, kSide, rgb.data()};
    // Converted once before the loop, so that the encoder alone is timed.
    convert_yuv420_to_rgb(s.plane.data(), kSide, kSide, kColourEuv, &image);
    for (auto _ : state) {
        // A fresh buffer per iteration, so growing and releasing it counts as part of the encoding
        // time.
        GrowBuffer png{};
        if (png_encode_rgb(kSide, kSide, rgb.data(), &png) != 0) abort();
        buffer_release(&png);
    }
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// Starts from the path rather than from bytes in memory, so reading the file is timed too. The
// peak is overwritten in each iteration and the last one is reported.
void BM_WholeConversionModus2(benchmark::State &state) {
    Sample &s = sample();
    long long peak = 0;
    for (auto _ : state) {
        heap_counting_start();
        ifsdecode_result *record = ifsdecode_process(s.path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES);
        if (!record || record->code != 0) abort();
        free(record);
        peak = heap_counting_stop();
    }
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
    // The divisor is the pixel count, 16777216: a peak of 50331648 bytes would show as 3.
    state.counters["peak_bytes_per_pixel"] = double(peak) / (kMegapixels * 1e6);
}

// Decodes from memory to RGB, with no file reading or PNG writing; its peak set against the whole
// conversion's shows what those steps add.
void BM_DecodeOnly(benchmark::State &state) {
    Sample &s = sample();
    long long peak = 0;
    for (auto _ : state) {
        RgbImage image{};
        heap_counting_start();
        if (decode_progressive_file(s.file.data(), s.file.size(), &image) != 0) abort();
        free(image.pixels);
        peak = heap_counting_stop();
    }
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_bytes_per_pixel"] = double(peak) / (kMegapixels * 1e6);
    state.counters["file_bytes_per_pixel"] = double(s.file.size()) / (kMegapixels * 1e6);
}

}  // namespace

// None of these registrations asks for real time, so the MP/s rates are based on CPU time.
BENCHMARK(BM_TransformDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reconstruction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconstructionPath)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourConversion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeConversionModus2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
