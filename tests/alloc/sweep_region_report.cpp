#include <gtest/gtest.h>

#include "alloc/alloc_sweep.h"
#include "support/region_writer.h"
#include "support/test_files.h"

// Information mode on a valid region file whose report grows the text buffer
// several times (many regions, a template reference, a sound). Until the
// regions are decoded the file ends with -6 after its report.
TEST(AllocationSweep, RegionProfileReport) {
    RegionFileSpec fileSpec;
    fileSpec.generation = 3;
    fileSpec.secondary = SecondaryKind::sound;
    fileSpec.width = 160;
    fileSpec.height = 80;
    fileSpec.regions.clear();
    for (uint32_t y = 0; y < 80; y += 8)
        for (uint32_t x = 0; x < 160; x += 8) fileSpec.regions.push_back(RegionRectSpec{x, y, 8, 8});
    fileSpec.references = {TemplateRefSpec{}};
    TempDir dir;
    write_file(dir.file("region.fif"), write_region_file(fileSpec));
    EXPECT_GT(sweep_allocations(dir.file("region.fif"), nullptr, 3, -7), 2);  // its streams are placeholders
}
