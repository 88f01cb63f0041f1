// Heap blocks: sizes that do not fit are refused instead of wrapping, and a
// resize keeps the contents or, when refused, the block it had.
#include <gtest/gtest.h>

#include <cstdint>

#include "heap.h"

TEST(Heap, SizesThatDoNotFitAreRefused) {
    EXPECT_EQ(heap_bytes(0, 8), 8u);  // at least one element
    EXPECT_EQ(heap_bytes(SIZE_MAX / 8 + 1, 8), 0u);
    EXPECT_FALSE(heap_array<uint64_t>(UINT64_MAX / 4));
    EXPECT_FALSE(heap_array_zeroed<uint64_t>(UINT64_MAX / 4));
}

TEST(Heap, ResizeKeepsContentsOrTheOldBlock) {
    HeapArray<int32_t> array = heap_array<int32_t>(4);
    ASSERT_TRUE(array);
    for (int32_t i = 0; i < 4; ++i) array[i] = 10 * i;
    ASSERT_TRUE(heap_resize(array, 1024));
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(array[i], 10 * i);
    array[1023] = 7;

    const int32_t *before = array.get();
    EXPECT_FALSE(heap_resize(array, UINT64_MAX / 2));  // count * 4 wraps
    EXPECT_EQ(array.get(), before);
    EXPECT_EQ(array[3], 30);
    EXPECT_EQ(array[1023], 7);
}
