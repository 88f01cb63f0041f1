#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "alloc/alloc_sweep.h"
#include "engine/reconstruct.h"
#include "engine/transform.h"
#include "support/stream_writer.h"

namespace {

// Runs `call` once unfailed, then once per allocation it made with that
// allocation failing; every failing run must return 0.
void sweep(const char *name, const std::function<int()> &call, const std::function<void()> &checkUntouched) {
    SCOPED_TRACE(name);
    alloc_failure_arm(0);
    int ok = call();
    long total = alloc_failure_disarm();
    ASSERT_EQ(ok, 1);
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total; ++n) {
        alloc_failure_arm(n);
        int result = call();
        alloc_failure_disarm();
        EXPECT_EQ(result, 0) << "allocation " << n << " of " << total;
        checkUntouched();
    }
}

// Runs `call` (a stage on several threads) once unfailed and then once per
// allocation it made with that allocation failing. A failed allocation may
// be one a thread start makes, which the stage outlives (fewer threads run):
// each call gives either the one-thread bytes or 0 with the plane untouched.
void sweep_on_threads(const char *name, const std::function<int(uint32_t)> &call, std::vector<uint8_t> &plane,
                      const std::vector<uint8_t> &start) {
    SCOPED_TRACE(name);
    plane = start;
    ASSERT_EQ(call(1), 1);
    const std::vector<uint8_t> expected = plane;
    alloc_failure_arm(0);
    plane = start;
    ASSERT_EQ(call(8), 1);
    const long total = alloc_failure_disarm();
    for (long n = 1; n <= total; ++n) {
        plane = start;
        alloc_failure_arm(n);
        const int result = call(8);
        alloc_failure_disarm();
        if (result == 1)
            EXPECT_EQ(plane, expected) << "allocation " << n;
        else
            EXPECT_EQ(plane, start) << "allocation " << n;
    }
}

}  // namespace

// A tall plane whose domains lie next to their blocks: the attractor's fixed
// point walks its components on the threads, and its sweeps and refinement's
// passes run as pipelines.
TEST(AllocationSweep, EngineStagesOnThreadsFailCleanly) {
    const int32_t W = 16, R = 400;
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)), TransformRecord{});
    for (size_t i = 0; i < records.size(); ++i) {
        const int32_t bc = int32_t(i % 4), br = int32_t(i / 4);
        records[i].domainX = bc < 2 ? 0 : 8;
        records[i].domainY = std::max(0, std::min(R - 8, br * 4 - 4 + int32_t(i % 3) * 2));
        records[i].offset = int16_t(2048 + 8 * int(i % 7));
        records[i].contrast = 7;
        records[i].symmetry = uint8_t(i % 8);
    }
    std::vector<uint8_t> start(size_t(W * R));
    for (size_t i = 0; i < start.size(); ++i) start[i] = uint8_t(i * 13);
    std::vector<uint8_t> plane = start;
    sweep_on_threads(
        "iterate_attractor",
        [&](uint32_t threads) {
            DecodeStats stats{};
            return iterate_attractor(records.data(), W, R, nullptr, plane.data(), &stats, threads);
        },
        plane, start);
    sweep_on_threads(
        "refine_full_resolution",
        [&](uint32_t threads) { return refine_full_resolution(records.data(), W, R, plane.data(), threads); }, plane,
        start);
}

TEST(AllocationSweep, EngineStagesFailCleanly) {
    const int32_t W = 16, R = 24;
    std::vector<TransformRecord> records(size_t((W / 4) * (R / 4)), TransformRecord{});
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].domainX = int32_t(i % 3) * 4;
        records[i].domainY = int32_t(i % 5) * 2;
        records[i].offset = int16_t(2048 + 8 * int(i));
        records[i].contrast = 6;
        records[i].symmetry = uint8_t(i % 8);
        records[i].classLabel = uint8_t(i % 3);
    }
    std::vector<uint8_t> start(size_t(W * R));
    for (size_t i = 0; i < start.size(); ++i) start[i] = uint8_t(i * 13);
    std::vector<uint8_t> plane = start;
    auto unchanged = [&] { EXPECT_EQ(plane, start); };
    auto restore = [&] { plane = start; };

    sweep("iterate_attractor", [&] { restore(); DecodeStats s{}; return iterate_attractor(records.data(), W, R, nullptr, plane.data(), &s); }, unchanged);
    // With threads, an allocation that fails may be one a thread start
    // makes, which the stage outlives (fewer threads run): each call gives
    // either the one-thread bytes or 0 with the plane untouched.
    {
        SCOPED_TRACE("iterate_attractor with 8 threads");
        restore();
        ASSERT_EQ(iterate_attractor(records.data(), W, R, nullptr, plane.data(), nullptr, 1), 1);
        const std::vector<uint8_t> expected = plane;
        alloc_failure_arm(0);
        restore();
        ASSERT_EQ(iterate_attractor(records.data(), W, R, nullptr, plane.data(), nullptr, 8), 1);
        const long total = alloc_failure_disarm();
        for (long n = 1; n <= total; ++n) {
            restore();
            alloc_failure_arm(n);
            const int result = iterate_attractor(records.data(), W, R, nullptr, plane.data(), nullptr, 8);
            alloc_failure_disarm();
            if (result == 1)
                EXPECT_EQ(plane, expected) << "allocation " << n;
            else
                EXPECT_EQ(plane, start) << "allocation " << n;
        }
    }
    sweep("refine_full_resolution", [&] { restore(); return refine_full_resolution(records.data(), W, R, plane.data()); }, unchanged);
    sweep("smooth_group_seams", [&] { restore(); return smooth_group_seams(records.data(), W, R, 4, 1, plane.data()); }, unchanged);

    // The reader: a variant I pass over 4 x 4 blocks.
    std::vector<int16_t> table(128, 2048);
    QuantParams quant{};
    quant.selectorMode = 1;
    quant.indexBits[0] = 7;
    quant.contrastBySelector[0] = 6;
    quant.tables[0] = quant.tables[1] = table.data();
    StreamGeometry geometry{4, 4, 0, 2, 2, 8};
    PassLayout layout = make_pass_layout(geometry, 0, 1, 0);
    layout.labels[0] = layout.labels[1] = layout.labels[4] = layout.labels[5] = 1;
    BitWriter out;
    write_transform_pass(out, quant, layout);
    std::vector<TransformRecord> read(16, TransformRecord{});
    auto empty = [&] {
        for (const TransformRecord &r : read) EXPECT_EQ(r.present, 0);
    };
    sweep("read_transform_stream",
          [&] {
              read.assign(16, TransformRecord{});
              BitReader reader;
              bit_reader_init(&reader, out.bytes.data(), out.bytes.size(), out.bytes.size() * 8);
              return read_transform_stream(&reader, &quant, &geometry, 0, 1, 0, read.data(), 8, 8, nullptr, 0);
          },
          empty);
}

// The reader tells a failed allocation apart from damage: the flag is set
// exactly when its work arrays could not be had.
TEST(AllocationSweep, TransformReaderFlagsOutOfMemory) {
    std::vector<int16_t> table(128, 2048);
    QuantParams quant{};
    quant.selectorMode = 1;
    quant.indexBits[0] = 7;
    quant.contrastBySelector[0] = 6;
    quant.tables[0] = quant.tables[1] = table.data();
    StreamGeometry geometry{4, 4, 0, 2, 2, 8};
    BitWriter out;
    write_transform_pass(out, quant, make_pass_layout(geometry, 0, 1, 0));
    auto read = [&](size_t bytes, long failAt, int *outOfMemory) {
        std::vector<TransformRecord> records(16, TransformRecord{});
        BitReader reader;
        bit_reader_init(&reader, out.bytes.data(), bytes, bytes * 8);
        alloc_failure_arm(failAt);
        const int ok = read_transform_stream(&reader, &quant, &geometry, 0, 1, 0, records.data(), 8, 8, nullptr, 0,
                                             outOfMemory);
        alloc_failure_disarm();
        return ok;
    };
    int outOfMemory = -1;
    EXPECT_EQ(read(out.bytes.size(), 0, &outOfMemory), 1);
    EXPECT_EQ(outOfMemory, 0);
    for (long n = 1; n <= 3; ++n) {
        outOfMemory = -1;
        EXPECT_EQ(read(out.bytes.size(), n, &outOfMemory), 0);
        EXPECT_EQ(outOfMemory, 1) << "allocation " << n;
    }
    outOfMemory = -1;
    EXPECT_EQ(read(out.bytes.size() - 1, 0, &outOfMemory), 0);  // cut short: damage
    EXPECT_EQ(outOfMemory, 0);
}
