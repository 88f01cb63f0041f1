// Timing of the reconstruction engine on a 2048 x 2048 picture (plane of
// 2048 x 3072 rows): transform stream reading, attractor iteration,
// refinement, seam smoothing and deblocking. Records come from the test-side
// stream writer with a mix of single blocks, 2 x 2 and 4 x 4 groups, random
// domains on a step-8 grid, random symmetries and quantizer indices around
// the table's centre; then colour conversion of the deblocked plane (YUV).
// The stages with vector paths run on the widest path the processor has and
// again on the portable path, side by side. Prints nanoseconds per plane pixel (best of several
// runs; the machine may be shared, so the best run is the figure to compare)
// and the peak heap memory each stage allocates, in bytes per pixel.
//
//   bench_engine --read DIR   instead times the stages of the fixed-profile
//                             files that bench_convert --write left in DIR,
//                             on their own records (one thread, the widest
//                             path), with a checksum of each stage's plane,
//                             so that two builds can be compared on them
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/reconstruct.h"
#include "engine/transform.h"
#include "fixed/fixed_decode.h"
#include "support/stream_writer.h"
#include "support/test_files.h"

#include "heap_counter.h"

namespace {

// Both modes push one plane buffer through the engine stages in decoding order, driven by one
// array of transform records. By default, random records are written to a bit stream and read
// back; with --read, time_fixed_file takes them from real files. Refinement, seam smoothing and
// deblocking change the plane in place, so measure restores it from a snapshot before each run of
// a timed one, outside the measured span. Stages that report success feed a shared failed flag,
// which is tested once after the last stage, before results are printed.
constexpr int32_t kWidth = 2048;
constexpr int32_t kHeight = 2048;
// The luma rows are followed by half as many chroma rows: 2048 + 1024 = 3072.
constexpr int32_t kPlaneRows = kHeight * 3 / 2;
constexpr int32_t kStep = 8;

// Builds 128 rising entries centred on 2048 at k = 64. The lower clamp flattens the start: up to k
// = 16 the entry is 0, and k = 127 gives 4736, so the values fit int16_t.
std::vector<int16_t> quantizer_table() {
    std::vector<int16_t> table(128);
    for (int k = 0; k < 128; ++k) {
        int x = std::max(512 * k - 32768, -24576);
        // Divides by 12 to the nearest integer, halves away from zero. Integer division truncates
        // towards zero, so the negative branch rounds the magnitude and negates it. For k = 44, x
        // is -10240, 10246 / 12 is 853 and the entry is 2048 - 853 = 1195.
        int rounded = x >= 0 ? (x + 6) / 12 : -((-x + 6) / 12);
        table[size_t(k)] = int16_t(2048 + rounded);
    }
    return table;
}

// Fills a pass in two steps, first the group labels and then one transform per group. The draws
// come from the caller's generator in a fixed order, so adding or moving one changes the records
// that follow and the printed checksums.
PassLayout random_pass(const StreamGeometry &g, int32_t planeRows, std::mt19937 &rng) {
    PassLayout layout = make_pass_layout(g, 0, 1, 0);
    // Labels by tile: a quarter of the tiles one 4 x 4 group, the others split
    // into quads that are 2 x 2 groups or single blocks.
    for (int32_t r = 0; r < g.blockRows; r += 4) {
        for (int32_t c = 0; c < g.blockColumns; c += 4) {
            bool tile = rng() % 4 == 0;
            for (int32_t qr = 0; qr < 4; qr += 2) {
                for (int32_t qc = 0; qc < 4; qc += 2) {
                    // The label is the base-2 logarithm of the group side in blocks: 2 for 4 x 4,
                    // 1 for 2 x 2, 0 for single blocks. The second draw happens only when the tile
                    // is split.
                    uint8_t label = tile ? 2 : (rng() % 2 ? 1 : 0);
                    for (int32_t y = 0; y < 2; ++y)
                        for (int32_t x = 0; x < 2; ++x) {
                            int32_t row = r + qr + y, column = c + qc + x;
                            // Tiles at the right and bottom edges are cut off when the block
                            // counts are not multiples of 4.
                            if (row < g.blockRows && column < g.blockColumns)
                                layout.labels[size_t(row * g.blockColumns + column)] = label;
                        }
                }
            }
        }
    }
    // The groups are derived from the labels, so this has to follow the labelling loop.
    for (const CodedGroup &group : coded_groups(layout)) {
        BlockTransform t;
        int32_t span = 8 * group.side;  // domain width in pixels
        // Limits the domain's start so that it ends inside the plane. A side of 4 spans 32 pixels,
        // giving (2048 - 32) / 8 = 252 columns; the last one starts at 251 * 8 = 2008 and ends at
        // 2040. The lower bound of 1 keeps the modulus below from being zero.
        int32_t columns = std::max(1, (kWidth - span) / kStep);
        int32_t rows = std::max(1, (planeRows - span) / kStep);
        // The position is a single row-major index into the domain grid, grid row times
        // gridColumns plus grid column.
        t.position = uint32_t(int32_t(rng() % uint32_t(rows)) * g.gridColumns + int32_t(rng() % uint32_t(columns)));
        t.symmetry = rng() % 8;
        // Gives indices 44 to 83, well inside the 128 table entries.
        t.quantIndex = 44 + rng() % 40;
        // A group is coded as one transform, so each member block gets the same copy.
        for (int32_t member : group.members) layout.transforms[size_t(member)] = t;
    }
    return layout;
}

struct Stage {
    const char *name;
    double bestNs;
    size_t peakBytes;
};

// Keeps the shortest time and the largest heap peak over the runs. The work of prepare falls
// outside both the clock and the heap count, so restoring a plane there costs the stage nothing.
Stage measure(const char *name, int runs, const std::function<void()> &prepare, const std::function<void()> &run) {
    Stage stage{name, 1e30, 0};
    for (int i = 0; i < runs; ++i) {
        prepare();
        heap_counting_start();
        auto start = std::chrono::steady_clock::now();
        run();
        auto end = std::chrono::steady_clock::now();
        stage.peakBytes = std::max(stage.peakBytes, size_t(heap_counting_stop()));
        stage.bestNs = std::min(stage.bestNs, double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
    }
    return stage;
}

// The multiplier makes the sum depend on the order of the bytes as well as their values; it wraps
// modulo 2^64.
uint64_t plane_checksum(const std::vector<uint8_t> &plane) {
    uint64_t checksum = 0;
    for (uint8_t v : plane) checksum = checksum * 31 + v;
    return checksum;
}

// The engine stages of one fixed-profile file, each from the plane the stage
// before left; returns false when the file cannot be read or a stage fails.
bool time_fixed_file(const std::string &path, int runs) {
    const Bytes file = read_file(path);
    FixedGeometry g;
    // The header check fills g, from which every buffer size below is computed, so it must succeed
    // first.
    if (file.empty() || fixed_check_header(file.data(), file.size(), &g) != 0) return false;
    const int32_t W = int32_t(g.width), H = int32_t(g.height), planeRows = 3 * H / 2;
    int16_t table[128];
    fixed_quantizer_table(table);
    // One record per 4 x 4 block of the whole plane. A 1024 x 768 picture has 1152 plane rows,
    // hence 256 * 288 = 73728 records.
    std::vector<TransformRecord> records(size_t(W / 4) * size_t(planeRows / 4));
    if (fixed_read_payload(file.data(), g, table, records.data(), nullptr) != 0) return false;
    const size_t pixels = size_t(W) * size_t(planeRows);
    std::vector<uint8_t> plane(pixels), before(pixels);
    bool failed = false;
    DecodeStats stats{};
    const Stage attractor = measure(
        "attractor", runs, [&] { std::fill(plane.begin(), plane.end(), 0); },
        [&] { failed |= !iterate_attractor(records.data(), W, planeRows, nullptr, plane.data(), &stats); });
    const uint64_t attractorSum = plane_checksum(plane);
    before = plane;
    const Stage refine = measure(
        "refine", runs, [&] { plane = before; },
        [&] { failed |= !refine_full_resolution(records.data(), W, planeRows, plane.data()); });
    const uint64_t refineSum = plane_checksum(plane);
    // Smoothing is applied once and untimed, because deblocking must start from the smoothed
    // plane. The refinement checksum is taken before it.
    if (!smooth_group_seams(records.data(), W, planeRows, H / 4, 1, plane.data())) return false;
    before = plane;
    const Stage deblock = measure(
        "deblock", runs, [&] { plane = before; }, [&] { deblock_plane(W, H, 1, 1, plane.data()); });
    std::vector<uint8_t> rgb(size_t(W) * size_t(H) * 3);
    RgbImage image{W, H, rgb.data()};
    const Stage colour = measure(
        "colour", runs, [] {}, [&] { convert_yuv420_to_rgb(plane.data(), W, H, kColourYuv, &image); });
    if (failed) return false;
    const char *name = std::strrchr(path.c_str(), '/');
    // The last sum covers the RGB pixels, so it also reflects the deblocked plane they were
    // converted from.
    std::printf("%-28s %10.3f %10.3f %10.3f %10.3f   %4d  %016llx %016llx %016llx\n", name ? name + 1 : path.c_str(),
                attractor.bestNs / 1e6, refine.bestNs / 1e6, deblock.bestNs / 1e6, colour.bestNs / 1e6,
                stats.largestSweeps, static_cast<unsigned long long>(attractorSum),
                static_cast<unsigned long long>(refineSum), static_cast<unsigned long long>(plane_checksum(rgb)));
    return true;
}

int time_fixed_files(const char *dir) {
    std::printf("%-28s %10s %10s %10s %10s  %5s  %-16s %-16s %-16s\n", "file (ms, best run)", "attractor", "refine",
                "deblock", "colour", "sweeps", "attractor sum", "refine sum", "colour sum");
    // These must equal the names bench_convert builds, where the space in "fixed-step2 1024x768"
    // becomes a hyphen and ".fif" is added.
    const char *names[] = {"fixed-step2-1024x768.fif", "fixed-step8-1024x768.fif", "fixed-step2-4096x4096.fif",
                           "fixed-step8-4096x4096.fif"};
    int found = 0;
    for (const char *name : names) {
        const std::string path = std::string(dir) + "/" + name;
        const bool small = std::strstr(name, "1024") != nullptr;
        // The probe separates a file that is absent, which is skipped, from one that is present
        // but fails to decode, which ends the program with code 1.
        std::FILE *probe = std::fopen(path.c_str(), "rb");
        if (!probe) continue;
        std::fclose(probe);
        ++found;
        if (!time_fixed_file(path, small ? 15 : 3)) {
            std::fprintf(stderr, "%s: cannot be decoded\n", path.c_str());
            return 1;
        }
    }
    if (found == 0) std::fprintf(stderr, "no fixed-profile files in %s\n", dir);
    // Used as the exit code: 1 when no file was found, otherwise 0.
    return found == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "--read") == 0) return time_fixed_files(argv[2]);
    // The fixed seed and the plain modulus draws give the same records on every run, which keeps
    // timings and checksums comparable between builds.
    std::mt19937 rng(2024);
    std::vector<int16_t> table = quantizer_table();
    QuantParams quant{};
    quant.indexMode = 0;
    quant.selectorMode = 1;
    quant.indexBits[0] = 7;
    quant.contrastBySelector[0] = 6;
    // Both entries point into the local vector, which must stay alive and unresized while quant is
    // in use.
    quant.tables[0] = quant.tables[1] = table.data();

    const int32_t gridColumns = (kWidth + kStep - 1) / kStep;
    StreamGeometry luma{kWidth / 4, kHeight / 4, 0, gridColumns, (kHeight + kStep - 1) / kStep, kStep};
    // The chroma blocks start at block row 512, right after the luma blocks, and their grid covers
    // the whole plane: 256 + 128 = 384 rows of step 8.
    StreamGeometry chroma{kWidth / 4, kHeight / 8, kHeight / 4, gridColumns,
                          (kHeight + kStep - 1) / kStep + (kHeight / 2 + kStep - 1) / kStep, kStep};
    BitWriter out;
    write_transform_pass(out, quant, random_pass(luma, kHeight, rng));
    align_to_byte(out);
    // Taken after the alignment, so it is the exact bit at which the second pass begins; the
    // reading stage jumps there.
    uint64_t chromaStart = out.bitCount;
    // Passing kPlaneRows lets chroma domains lie anywhere in the plane, while the luma pass above
    // is confined to the luma rows.
    write_transform_pass(out, quant, random_pass(chroma, kPlaneRows, rng));

    const size_t blockCount = size_t(kWidth / 4) * size_t(kPlaneRows / 4);
    const size_t pixels = size_t(kWidth) * size_t(kPlaneRows);
    std::vector<TransformRecord> records(blockCount);
    std::vector<uint8_t> plane(pixels), rendered(pixels), refined(pixels), smoothed(pixels);
    bool failed = false;

    std::vector<Stage> stages;
    stages.push_back(measure("read_transform_stream", 5, [&] { std::fill(records.begin(), records.end(), TransformRecord{}); },
                             [&] {
                                 BitReader reader;
                                 bit_reader_init(&reader, out.bytes.data(), out.bytes.size(), out.bytes.size() * 8);
                                 failed |= !read_transform_stream(&reader, &quant, &luma, 0, 1, 0, records.data(),
                                                                  kWidth / 2, kPlaneRows / 2, nullptr, 0);
                                 reader.bitPos = chromaStart;
                                 failed |= !read_transform_stream(&reader, &quant, &chroma, 0, 1, 0, records.data(),
                                                                  kWidth / 2, kPlaneRows / 2, nullptr, 1);
                             }));
    DecodeStats stats{};
    stages.push_back(measure("attractor (portable)", 5, [] {}, [&] {
        failed |= !iterate_attractor_path(records.data(), kWidth, kPlaneRows, nullptr, plane.data(), &stats,
                                          CpuPath::portable);
    }));
    stages.push_back(measure("iterate_attractor", 5, [] {}, [&] {
        failed |= !iterate_attractor(records.data(), kWidth, kPlaneRows, nullptr, plane.data(), &stats);
    }));
    stages.push_back(measure("attractor (8 threads)", 5, [] {}, [&] {
        failed |= !iterate_attractor(records.data(), kWidth, kPlaneRows, nullptr, plane.data(), &stats, 8);
    }));
    // Both refinement variants start from this plane, the one left by the last 8-thread run.
    rendered = plane;
    stages.push_back(measure("refine (portable)", 5, [&] { plane = rendered; }, [&] {
        failed |= !refine_full_resolution_path(records.data(), kWidth, kPlaneRows, plane.data(), CpuPath::portable);
    }));
    stages.push_back(measure("refine_full_resolution", 5, [&] { plane = rendered; }, [&] {
        failed |= !refine_full_resolution(records.data(), kWidth, kPlaneRows, plane.data());
    }));
    refined = plane;
    stages.push_back(measure("smooth_group_seams", 5, [&] { plane = refined; }, [&] {
        failed |= !smooth_group_seams(records.data(), kWidth, kPlaneRows, kHeight / 4, 1, plane.data());
    }));
    smoothed = plane;
    stages.push_back(measure("deblock (portable)", 5, [&] { plane = smoothed; },
                             [&] { deblock_plane_path(kWidth, kHeight, 1, 1, plane.data(), CpuPath::portable); }));
    stages.push_back(measure("deblock_plane", 5, [&] { plane = smoothed; },
                             [&] { deblock_plane(kWidth, kHeight, 1, 1, plane.data()); }));
    std::vector<uint8_t> rgb(size_t(kWidth) * size_t(kHeight) * 3);
    RgbImage image{kWidth, kHeight, rgb.data()};
    // Both variants convert the plane left by the last deblock_plane run and write to rgb, so
    // there is nothing to restore.
    stages.push_back(measure("colour (portable)", 5, [] {}, [&] {
        convert_yuv420_to_rgb_path(plane.data(), kWidth, kHeight, kColourYuv, &image, CpuPath::portable);
    }));
    stages.push_back(measure("convert_yuv420_to_rgb", 5, [] {},
                             [&] { convert_yuv420_to_rgb(plane.data(), kWidth, kHeight, kColourYuv, &image); }));
    if (failed) {
        std::fprintf(stderr, "a stage failed\n");
        return 1;
    }

    std::printf("plane %d x %d (%zu pixels), payload %zu bytes, sweeps %d\n", kWidth, kPlaneRows, pixels,
                out.bytes.size(), stats.largestSweeps);
    std::printf("%-24s %12s %14s %12s\n", "stage", "ms", "ns/pixel", "bytes/pixel");
    // Each time is divided by the 6291456 plane pixels, colour conversion included, although its
    // picture has only 4194304.
    for (const Stage &s : stages)
        std::printf("%-24s %12.2f %14.3f %12.3f\n", s.name, s.bestNs / 1e6, s.bestNs / double(pixels),
                    double(s.peakBytes) / double(pixels));
    uint64_t checksum = 0;
    for (uint8_t v : plane) checksum = checksum * 31 + v;
    std::printf("output checksum %016llx\n", static_cast<unsigned long long>(checksum));
    uint64_t colourChecksum = 0;
    for (uint8_t v : rgb) colourChecksum = colourChecksum * 31 + v;
    std::printf("colour checksum %016llx\n", static_cast<unsigned long long>(colourChecksum));
    return 0;
}
