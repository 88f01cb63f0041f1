#include <gtest/gtest.h>

#include "alloc/alloc_sweep.h"
#include "support/test_files.h"

TEST(AllocationSweep, UnknownAndUnsupportedFilesInEveryModus) {
    TempDir dir;
    write_file(dir.file("unknown.fif"), std::string("not a fractal file"));
    write_file(dir.file("ftc.fif"), Bytes{'F', 'T', 'C', 0, 9, 1, 2, 1});
    for (uint32_t modus = 1; modus <= 3; ++modus) {
        std::string out = dir.file("out.png");
        EXPECT_GT(sweep_allocations(dir.file("unknown.fif"), out.c_str(), modus, -4), 0);
        EXPECT_GT(sweep_allocations(dir.file("ftc.fif"), out.c_str(), modus, -6), 0);
    }
}
