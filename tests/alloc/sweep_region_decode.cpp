// Allocation failures while decoding region profile files of both entropy
// profiles, in every modus: every failure gives -9 and leaks nothing, except
// the template's read buffer, which by design counts as "template cannot be
// read" (-8).
#include <gtest/gtest.h>

#include <cstdlib>

#include "alloc/alloc_sweep.h"
#include "ifsdecode.h"
#include "support/region_encoder.h"

namespace {

RegionFileSpec small_spec(uint32_t profile) {
    RegionFileSpec fileSpec;
    fileSpec.entropyProfile = profile;
    fileSpec.width = 32;
    fileSpec.height = 16;
    fileSpec.regions = {RegionRectSpec{0, 0, 16, 16}, RegionRectSpec{16, 0, 16, 16}};
    fileSpec.quantizers = {QuantizerEntrySpec{6, 9, 4, 1024}};
    return fileSpec;
}

// Sweeps one file; returns how many failing runs ended in -8.
int sweep_file(const std::string &fifPath, const std::string &pngPath, uint32_t modus) {
    alloc_failure_arm(0);
    ifsdecode_result *result = ifsdecode_process(fifPath.c_str(), pngPath.c_str(), modus);
    const long total = alloc_failure_disarm();
    EXPECT_NE(result, nullptr);
    if (result) {
        EXPECT_EQ(result->code, 0);
    }
    free(result);
    int templateMisses = 0;
    for (long n = 1; n <= total; ++n) {
        alloc_failure_arm(n);
        result = ifsdecode_process(fifPath.c_str(), pngPath.c_str(), modus);
        alloc_failure_disarm();
        if (!result) continue;  // the fixed record itself failed
        if (result->code == -8) {
            ++templateMisses;
        } else {
            EXPECT_EQ(result->code, -9) << fifPath << " modus " << modus << ": allocation " << n << " of " << total;
        }
        free(result);
    }
    return templateMisses;
}

TEST(AllocationSweep, RegionFilesOfBothProfiles) {
    TempDir dir;
    // Range coder, YUV, no template.
    RegionFileSpec rangeSpec = small_spec(2);
    write_file(dir.file("range.fif"),
               encode_region_file(make_canvas_picture(1, 32, 16), rangeSpec));
    // Bit/RLE masks, YUV, the second region using the template.
    const TemplatedRegionFile templated = encode_templated_region_file(small_spec(1));
    write_file(dir.file("bits.fif"), templated.file);
    write_file(dir.file("Stone.Ftt"), templated.ftt);

    for (uint32_t modus = 1; modus <= 3; ++modus) {
        SCOPED_TRACE(modus);
        const std::string png = dir.file("out.png");
        EXPECT_EQ(sweep_file(dir.file("range.fif"), png, modus), 0);
        // Only the template's read buffer may turn into -8, and it does once.
        EXPECT_EQ(sweep_file(dir.file("bits.fif"), png, modus), 1);
    }
}

}  // namespace
