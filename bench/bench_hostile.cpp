// Cost of hostile files: inputs built to make decoding as slow or as
// memory-hungry as possible for their size. Each case is written to a
// temporary .fif file and decoded by ifsdecode_process in modus 2 in a child
// process, so that the child's peak resident memory belongs to that case
// alone. Printed per case: input bytes, result code, seconds, microseconds per
// input byte, peak resident megabytes and resident bytes per input byte.
//
// Usage: bench_hostile [scale [filter]]   scale 1 (default) uses pictures of
// about 4 megapixels, scale 2 the largest pictures the decoders accept; with
// a filter only the cases whose name contains it run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ifsdecode.h"
#include "support/fif1_writer.h"
#include "support/fixed_encoder.h"
#include "support/range_encoder.h"
#include "support/region_encoder.h"
#include "support/region_writer.h"
#include "support/stream_writer.h"
#include "support/test_files.h"

namespace {

struct HostileCase {
    std::string name;
    std::function<Bytes()> build;
};

// A fixed-profile pass where every block has `label` and every coded group a
// random transform whose domain stays inside the half-resolution plane.
PassLayout random_pass(const StreamGeometry &geometry, uint8_t label, int32_t planeWidth, int32_t planeRows,
                       std::mt19937 &random) {
    PassLayout layout = make_pass_layout(geometry, 0, 1, label);
    const int32_t reach = label == 0 ? 8 : (label == 1 ? 16 : 32);
    const int32_t columns = (planeWidth - reach) / geometry.domainStep + 1;
    const int32_t rows = (planeRows - reach) / geometry.domainStep + 1;
    for (const CodedGroup &group : coded_groups(layout)) {
        BlockTransform t;
        t.quantIndex = random() % 128;
        t.symmetry = random() % 8;
        const uint32_t column = random() % uint32_t(std::min(columns, geometry.gridColumns));
        const uint32_t row = random() % uint32_t(std::min(rows, geometry.gridRows));
        t.position = row * uint32_t(geometry.gridColumns) + column;
        for (int32_t member : group.members) layout.transforms[size_t(member)] = t;
    }
    return layout;
}

Bytes random_fixed_file(uint32_t width, uint32_t height, uint32_t step, uint8_t label) {
    std::mt19937 random(width ^ (height << 8) ^ label);
    const int32_t rows = int32_t(3 * height / 2);
    return fixed_file(width, height, step,
                      fixed_payload(random_pass(fixed_luma_geometry(width, height, step), label, int32_t(width), rows,
                                                random),
                                    random_pass(fixed_chroma_geometry(width, height, step), label, int32_t(width),
                                                rows, random)));
}

// One YUV region of w x h, range-coded, every tile one class 2 group; with
// `varied` each group gets random values, otherwise all groups share one
// transform, which the transmitted models code in almost no bits at all.
Bytes range_coded_region_file(uint32_t w, uint32_t h, uint32_t kind, bool varied) {
    std::mt19937 random(w ^ h ^ kind);
    RegionFileSpec fileSpec;
    fileSpec.entropyProfile = 2;
    fileSpec.width = w;
    fileSpec.height = h;
    fileSpec.regions = {RegionRectSpec{0, 0, w, h}};
    fileSpec.quantizers = {QuantizerEntrySpec{kind, 4, 16, 1900}};
    const uint32_t hp = 3 * h / 2;
    RangeEncoder encoder;
    for (int pass = 0; pass < 2; ++pass) {
        RangePassPlan plan;
        StreamGeometry &g = plan.geometry;
        g.blockColumns = int32_t(w / 4);
        g.blockRows = int32_t(pass == 0 ? h / 4 : h / 8);
        g.rowOffset = pass == 0 ? 0 : int32_t(h / 4);
        g.gridColumns = int32_t((w + 1) / 2);
        g.gridRows = int32_t(pass == 0 ? (h + 1) / 2 : (h + 1) / 2 + (h / 2 + 1) / 2);
        g.domainStep = 2;
        plan.labels.assign(range_scan_positions(g), 2);
        const uint32_t groups = uint32_t(range_group_starts(plan).size());
        const uint32_t columns = (w - 32) / 2 + 1, rows = (hp - 32) / 2 + 1;
        for (uint32_t i = 0; i < groups; ++i) {
            RangeGroup group;
            group.classLabel = 2;
            if (varied) {
                group.index = random() % 16;
                group.symmetry = random() % 8;
                group.column = random() % columns;
                group.row = random() % std::min(rows, uint32_t(g.gridRows));
            } else {
                group.index = 9;
                group.column = 1;
                group.row = 1;
            }
            plan.groups.push_back(group);
        }
        write_range_pass(encoder, plan, 1, 4);
    }
    fileSpec.streams = {finish(encoder)};
    return write_region_file(fileSpec);
}

// The same picture (every group domain (2, 2), symmetry 0, index 9) with the
// cheapest models the format allows: each transmitted model gives all of its
// probability to one symbol, so no group costs a single bit, and the domain
// models of n >= 32 symbols spend about 0.1 bit per symbol.
Bytes cheapest_region_file(uint32_t w, uint32_t h) {
    RegionFileSpec fileSpec;
    fileSpec.entropyProfile = 2;
    fileSpec.width = w;
    fileSpec.height = h;
    fileSpec.regions = {RegionRectSpec{0, 0, w, h}};
    fileSpec.quantizers = {QuantizerEntrySpec{8, 4, 16, 1900}};
    auto only = [](uint32_t n, uint32_t symbol) {
        std::vector<uint32_t> values(n, 0);
        values[symbol] = 1;
        return values;
    };
    auto write_domain_axis = [](RangeEncoder &encoder, uint32_t n, uint32_t tiles) {
        encode_symbol(encoder, uniform_model(2), 0);  // no prediction
        const uint32_t counts[4] = {15, 1, 0, 0};
        std::vector<uint32_t> steps(n, 0);
        steps[1] = steps[2] = 1;  // frequencies 0, 1, 0, 0, ...: only value 1 occurs
        const CumulativeModel model = encode_delta_model(encoder, counts, steps);
        for (uint32_t t = 0; t < tiles; ++t) encode_symbol(encoder, model, 1);
    };
    RangeEncoder encoder;
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t blockRows = pass == 0 ? h / 4 : h / 8;
        const uint32_t tiles = ((w / 4 + 3) / 4) * ((blockRows + 3) / 4);
        encode_symbol(encoder, uniform_model(4), 0);
        const CumulativeModel quadrants = encode_small_model(encoder, only(16, 15));
        const CumulativeModel singles = encode_small_model(encoder, only(16, 0));
        for (uint32_t t = 0; t < tiles; ++t) {
            encode_symbol(encoder, quadrants, 15);
            for (int q = 0; q < 4; ++q) encode_symbol(encoder, singles, 0);
        }
        const CumulativeModel index = encode_small_model(encoder, only(16, 9));
        for (uint32_t t = 0; t < tiles; ++t) encode_symbol(encoder, index, 9);
        const CumulativeModel symmetry = encode_small_model(encoder, only(8, 0));
        for (uint32_t t = 0; t < tiles; ++t) encode_symbol(encoder, symmetry, 0);
        write_domain_axis(encoder, (w + 1) / 2, tiles);
        write_domain_axis(encoder, pass == 0 ? (h + 1) / 2 : (h + 1) / 2 + (h / 2 + 1) / 2, tiles);
    }
    fileSpec.streams = {finish(encoder)};
    return write_region_file(fileSpec);
}

// A flat colour picture: every level-0 block is one leaf.
Bytes flat_progressive_file(uint32_t w, uint32_t h, int tileSide) {
    Fif1Picture picture;
    picture.canvasWidth = int(w);
    picture.canvasHeight = int(h);
    picture.colour = true;
    picture.y.assign(size_t(w) * h, 128);
    picture.u.assign(size_t(w / 2) * (h / 2), 128);
    picture.v = picture.u;
    Fif1Options options;
    options.flatness = 255;
    options.searchLeaves = false;
    options.tileWidth = tileSide;
    options.tileHeight = tileSide;
    return write_fif1(picture, options);
}

std::vector<HostileCase> hostile_cases(int scale) {
    const uint32_t w = scale >= 2 ? 16384 : 2048, h = scale >= 2 ? 8192 : 2048;
    return {
        {"fixed: largest picture, 4-byte payload", [] { return fixed_file(16384, 8192, 8, Bytes(4, 0)); }},
        {"fixed: class 2 groups, random domains, step 8", [=] { return random_fixed_file(w, h, 8, 2); }},
        {"fixed: class 2 groups, random domains, step 2", [=] { return random_fixed_file(w, h, 2, 2); }},
        {"fixed: single blocks, random domains, step 2", [=] { return random_fixed_file(w / 2, h / 2, 2, 0); }},
        {"region: range coder, one transform for all groups", [=] { return range_coded_region_file(w, h, 8, false); }},
        {"region: same, cheapest models", [=] { return cheapest_region_file(w, h); }},
        {"region: range coder, random groups, contrast 8/8", [=] { return range_coded_region_file(w, h, 8, true); }},
        {"region: range coder, random groups, contrast 4/8", [=] { return range_coded_region_file(w, h, 4, true); }},
        {"progressive: flat picture, one tile", [=] { return flat_progressive_file(w, h, 0); }},
        // 3072 tiles: the u16 chunk length bounds the directory to 3275 tiles.
        {"progressive: flat picture, 32 x 32 tiles", [] { return flat_progressive_file(2048, 1536, 32); }},
    };
}

double seconds_now() {
    struct timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void run_case(const HostileCase &c, const TempDir &dir) {
    const Bytes file = c.build();
    const std::string path = dir.file("hostile.fif");
    write_file(path, file);
    if (const char *keep = getenv("HOSTILE_KEEP")) write_file(std::string(keep) + "/" + std::to_string(file.size()) + ".fif", file);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const double start = seconds_now();
        ifsdecode_result *r = ifsdecode_process(path.c_str(), nullptr, IFSDECODE_MODUS_PNG_BYTES);
        double report[2] = {seconds_now() - start, r ? double(r->code) : 1.0};
        free(r);
        ssize_t written = write(pipeEnds[1], report, sizeof report);
        _exit(written == sizeof report ? 0 : 1);
    }
    close(pipeEnds[1]);
    double report[2] = {0, 0};
    const bool got = read(pipeEnds[0], report, sizeof report) == sizeof report;
    close(pipeEnds[0]);
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    if (!got) {
        printf("%-50s %10zu bytes  child failed (status %d)\n", c.name.c_str(), file.size(), status);
        return;
    }
    const double rssBytes = double(usage.ru_maxrss) * 1024.0;
    printf("%-50s %10zu bytes  code %3d  %8.3f s  %10.3f us/byte  %8.1f MB  %10.1f B/byte\n", c.name.c_str(),
           file.size(), int(report[1]), report[0], report[0] * 1e6 / double(file.size()), rssBytes / 1048576.0,
           rssBytes / double(file.size()));
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    const int scale = argc > 1 ? atoi(argv[1]) : 1;
    const std::string filter = argc > 2 ? argv[2] : "";
    TempDir dir;
    for (const HostileCase &c : hostile_cases(scale))
        if (c.name.find(filter) != std::string::npos) run_case(c, dir);
    return 0;
}
