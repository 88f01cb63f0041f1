// Allocation failures during a conversion that writes a file: for every
// decodable variant, each allocation of one modus 1 call fails in turn while
// an older file sits at the target. Every such call must end with -9 (or
// with no record at all, when only the record itself could not be allocated
// after the file was committed), leave the older file exactly as it was and
// leave no temporary file behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "alloc/alloc_sweep.h"
#include "ifsdecode.h"
#include "support/fif1_fixtures.h"
#include "support/fixed_encoder.h"
#include "support/region_encoder.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

const Bytes kOld = {'o', 'l', 'd'};

std::set<std::string> entries(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void sweep_conversion_over_existing_target(const std::string &name, const Bytes &file) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string fif = dir.file(name + ".fif"), png = dir.file(name + ".png");
    write_file(fif, file);
    write_file(png, kOld);
    const std::set<std::string> listing = entries(dir.path);

    alloc_failure_arm(0);
    ifsdecode_result *r = ifsdecode_process(fif.c_str(), png.c_str(), IFSDECODE_MODUS_WRITE_PNG);
    const long total = alloc_failure_disarm();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->code, 0);
    free(r);
    const Bytes converted = read_file(png);
    ASSERT_NE(converted, kOld);

    for (long n = 1; n <= total; ++n) {
        write_file(png, kOld);
        alloc_failure_arm(n);
        r = ifsdecode_process(fif.c_str(), png.c_str(), IFSDECODE_MODUS_WRITE_PNG);
        alloc_failure_disarm();
        const Bytes after = read_file(png);
        if (r) {
            EXPECT_EQ(r->code, -9) << "allocation " << n << " of " << total;
            EXPECT_EQ(after, kOld) << "allocation " << n << " of " << total;
            free(r);
        } else {
            EXPECT_EQ(after, converted) << "allocation " << n << " of " << total;
        }
        EXPECT_EQ(entries(dir.path), listing) << "allocation " << n << " of " << total;
    }
}

TEST(AllocationSweep, ConversionOverAnExistingTargetEveryVariant) {
    sweep_conversion_over_existing_target("fixed", encode_fixed_file(make_test_picture(16, 8)));
    RegionFileSpec region;
    region.entropyProfile = 2;
    region.width = 16;
    region.height = 8;
    region.regions = {RegionRectSpec{0, 0, 8, 8}, RegionRectSpec{8, 0, 8, 8}};
    sweep_conversion_over_existing_target("region", encode_region_file(make_canvas_picture(1, 16, 8), region));
    Fif1Picture progressive = make_flat_picture(32, 32);
    for (size_t i = 0; i < 32 * 16; ++i) progressive.y[i] = uint8_t(40 + i % 32 + i / 32);
    Fif1Options options;
    options.flatness = 12;
    sweep_conversion_over_existing_target("progressive", write_fif1(progressive, options));
}

}  // namespace
