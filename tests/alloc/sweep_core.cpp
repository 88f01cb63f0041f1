/*
 * Checks that conversion, the file loader and the growable buffer fail in an orderly way when
 * memory runs out. The first two tests pass inputs that end in an error code to sweep_allocations,
 * which reruns the conversion with one allocation failing each time. The others arm the counter
 * around a few calls: 1 fails the first allocation, while 0 fails none and only counts. That state
 * is shared by the whole program, so every arming is paired with a disarm.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "alloc/alloc_sweep.h"
#include "grow_buffer.h"
#include "ifsdecode.h"
#include "load.h"
#include "support/test_files.h"

namespace {

// The total includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two calls means anything; -1 means the folder could not be opened.
int open_descriptors() {
    int count = 0;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    while (readdir(fds)) ++count;
    closedir(fds);
    return count;
}

}  // namespace

TEST(AllocationSweep, UnknownAndUnsupportedFilesInEveryModus) {
    TempDir dir;
    write_file(dir.file("unknown.fif"), std::string("not a fractal file"));
    write_file(dir.file("ftc.fif"), Bytes{'F', 'T', 'C', 0, 9, 1, 2, 1});
    for (uint32_t modus = 1; modus <= 3; ++modus) {
        std::string out = dir.file("out.png");
        // A result above 0 shows that the unfailed run allocated something, so the sweep had at
        // least one failure to try.
        EXPECT_GT(sweep_allocations(dir.file("unknown.fif"), out.c_str(), modus, -4), 0);
        EXPECT_GT(sweep_allocations(dir.file("ftc.fif"), out.c_str(), modus, -6), 0);
    }
}

TEST(AllocationSweep, VideoEmptyAndRefusedFiles) {
    TempDir dir;
    write_file(dir.file("poem.fif"), Bytes{'F', 'T', 'C', 0, 1, 1, 1, 2, 0, 0});
    write_file(dir.file("fjf.fif"), Bytes{'F', 'T', 'C', 0, 2, 2, 2, 2});
    write_file(dir.file("empty.fif"), std::string());
    write_file(dir.file("named.txt"), std::string("FTC"));
    const std::string out = dir.file("out.png");
    for (uint32_t modus = 1; modus <= 3; ++modus) {
        EXPECT_GT(sweep_allocations(dir.file("poem.fif"), out.c_str(), modus, -5), 0);
        EXPECT_GT(sweep_allocations(dir.file("fjf.fif"), out.c_str(), modus, -5), 0);
        EXPECT_GT(sweep_allocations(dir.file("empty.fif"), out.c_str(), modus, -4), 0);
    }
    EXPECT_GT(sweep_allocations(dir.file("named.txt"), nullptr, 3, -2), 0);
    EXPECT_GT(sweep_allocations(dir.file("missing.fif"), nullptr, 3, -3), 0);
    EXPECT_GT(sweep_allocations(dir.file("empty.fif"), "", 1, -1), 0);
}

TEST(AllocationSweep, LoaderClosesTheFileWhenTheBlockCannotBeAllocated) {
    TempDir dir;
    write_file(dir.file("a.fif"), std::string("some bytes"));
    // Taken after the input is written and before the load, so a descriptor the loader left open
    // would raise the second count by one.
    const int before = open_descriptors();
    LoadedFile file = {};
    alloc_failure_arm(1);
    int code = load_input_file(dir.file("a.fif").c_str(), &file);
    alloc_failure_disarm();
    EXPECT_EQ(code, -9);
    EXPECT_EQ(file.data, nullptr);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(AllocationSweep, OversizedFileIsRefusedWithoutAllocating) {
    TempDir dir;
    const std::string path = dir.file("big.fif");
    write_file(path, std::string());
    // Extends the file to 1 GiB plus one byte without writing that data.
    ASSERT_EQ(truncate(path.c_str(), 0x40000001), 0);
    LoadedFile file = {};
    alloc_failure_arm(0);
    EXPECT_EQ(load_input_file(path.c_str(), &file), -10);
    EXPECT_EQ(alloc_failure_disarm(), 0);
}

TEST(GrowBufferFailure, FlagIsStickyAndOldBlockStaysValid) {
    // First growth of an empty buffer fails: nothing stored, no block.
    GrowBuffer empty = {};
    alloc_failure_arm(1);
    buffer_append_char(&empty, 'a');
    alloc_failure_disarm();
    EXPECT_EQ(empty.failed, 1);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.length, 0u);
    // Arming with 0 lets allocations succeed, so a count of 0 proves the failed flag alone stops
    // the append.
    alloc_failure_arm(0);
    buffer_append_char(&empty, 'b');
    EXPECT_EQ(alloc_failure_disarm(), 0);
    EXPECT_EQ(empty.length, 0u);

    // A failed doubling keeps the old block; later appends that would fit into
    // it are ignored as well.
    GrowBuffer buffer = {};
    const std::string start(4000, 's');
    buffer_append_bytes(&buffer, start.data(), start.size());
    ASSERT_EQ(buffer.capacity, 4096u);
    // 4000 + 200 = 4200 bytes exceed the capacity of 4096, so this append must grow the block.
    const std::string more(200, 'm');
    alloc_failure_arm(1);
    buffer_append_bytes(&buffer, more.data(), more.size());
    alloc_failure_disarm();
    EXPECT_EQ(buffer.failed, 1);
    EXPECT_EQ(buffer.length, 4000u);
    EXPECT_EQ(buffer.capacity, 4096u);
    // One more byte would fit, as 4001 is below 4096, yet the flag blocks it; otherwise the text
    // would continue after a gap.
    buffer_append_char(&buffer, 'x');
    buffer_format(&buffer, "%d", 1);
    EXPECT_EQ(buffer.length, 4000u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data), 4000), start);
    buffer_release(&buffer);
}

TEST(GrowBufferFailure, FormattedLineIsCutWhereMemoryRanOut) {
    GrowBuffer buffer = {};
    // 4090 bytes plus the six of "abcdef" fill the 4096 exactly, so the growth that fails is the
    // one for the number.
    const std::string start(4090, 's');
    buffer_append_bytes(&buffer, start.data(), start.size());
    alloc_failure_arm(1);
    buffer_format(&buffer, "abcdef%dghij\n", 12345);
    alloc_failure_disarm();
    EXPECT_EQ(buffer.failed, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data), static_cast<size_t>(buffer.length)),
              start + "abcdef");
    buffer_release(&buffer);
}
