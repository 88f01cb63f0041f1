// On one thread a region file's records and plane are kept from one region to
// the next and grown for a larger one; on threads each region has blocks of
// its own. Regions of changing sizes (smaller after larger, then larger
// again) must give the same picture both ways, whole and damaged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ifsdecode.h"
#include "support/region_encoder.h"

namespace {

struct Png {
    int code = 0;
    Bytes bytes;
};

Png png_of(const Bytes &file, uint32_t threads) {
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.threads = threads;
    Png png;
    ifsdecode_result *result = ifsdecode_png_memory(file.data(), file.size(), &options);
    if (!result) {
        png.code = 1;
        return png;
    }
    png.code = result->code;
    if (result->code == 0) png.bytes.assign(result->data, result->data + result->size);
    free(result);
    return png;
}

TEST(RegionBlocks, RegionsOfChangingSizesDecodeAsOnThreads) {
    // 64 x 32, covered: the blocks kept from the second region on grow for
    // the third, are reused by the fourth, grow again for the fifth and are
    // reused by the last.
    const std::vector<RegionRectSpec> regions = {
        {0, 0, 16, 8}, {0, 8, 8, 8}, {16, 0, 16, 16}, {8, 8, 8, 8}, {32, 0, 32, 32}, {0, 16, 32, 16}};
    for (uint32_t colourCode : {0x0102u, 0x0101u}) {
        for (uint32_t profile : {1u, 2u}) {
            SCOPED_TRACE("colour " + std::to_string(colourCode) + ", profile " + std::to_string(profile));
            const RegionFileSpec fileSpec = region_file_spec(colourCode, profile, 2, 64, 32, regions);
            const Bytes file =
                encode_region_file(make_canvas_picture(chroma_mode_of(colourCode), 64, 32), fileSpec);
            const Png one = png_of(file, 1);
            ASSERT_EQ(one.code, 0);
            EXPECT_TRUE(one.bytes == png_of(file, 4).bytes);
            // Damage in the later regions' streams: a region that fails after
            // larger ones must fail as it does with blocks of its own.
            int failures = 0;
            for (size_t at = file.size() / 2; at < file.size(); at += 1 + file.size() / 40) {
                Bytes damaged = file;
                damaged[at] ^= 0xFF;
                const Png a = png_of(damaged, 1), b = png_of(damaged, 4);
                EXPECT_EQ(a.code, b.code) << "byte " << at;
                EXPECT_TRUE(a.bytes == b.bytes) << "byte " << at;
                if (a.code != 0) ++failures;
            }
            EXPECT_GT(failures, 0) << "the damage reaches the checks";
        }
    }
}

}  // namespace
