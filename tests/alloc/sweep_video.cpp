/*
 * Writes two small video files with different header fields and sweeps allocation failures over
 * both in modus 1 to 3, passing -5 as the code for video. Once all sweeps are done, no output file
 * may exist.
 */
#include <gtest/gtest.h>

#include "alloc/alloc_sweep.h"
#include "support/test_files.h"
#include "support/video_writer.h"

TEST(AllocationSweep, VideoFilesInEveryModus) {
    TempDir dir;
    VideoHeaderFields poem;
    poem.title = "poem";
    VideoHeaderFields fjf;
    fjf.compactAffine = true;
    fjf.version = {2, 2, 2, 2};
    fjf.terminalFrame = 3;
    write_file(dir.file("poem.fif"), video_file(poem, {{12, 1}, {10, 2}}));
    write_file(dir.file("fjf.fif"), video_file(fjf, {{12, 5}, {10, 4}}));
    std::string out = dir.file("out.png");
    for (uint32_t modus = 1; modus <= 3; ++modus) {
        EXPECT_GT(sweep_allocations(dir.file("poem.fif"), out.c_str(), modus, -5), 0);
        EXPECT_GT(sweep_allocations(dir.file("fjf.fif"), out.c_str(), modus, -5), 0);
    }
    EXPECT_FALSE(file_exists(out));
}
