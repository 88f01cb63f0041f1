// Scanline filtering: every row of an RGB picture is passed through the five
// PNG filters (None, Sub, Up, Average, Paeth; byte distance 3) and the one
// with the smallest sum of absolute signed bytes is kept (the lowest type on
// equal sums), prefixed with its type byte.
//
// png_filter_rows: width and height at least 1, rgb holds width x height x 3
// bytes, rows top to bottom. On success returns 0 and hands over a block of
// height x (1 + 3 x width) bytes in *filtered. Returns IFSDECODE_ERR_MEMORY
// when a block cannot be allocated (or the size is not representable), and
// then *filtered is empty.
#ifndef IFSDECODE_PNG_FILTER_H
#define IFSDECODE_PNG_FILTER_H

#include <cstdint>

#include "cpu/cpu_features.h"
#include "heap.h"

int png_filter_rows(int32_t width, int32_t height, const uint8_t *rgb, HeapArray<uint8_t> *filtered,
                    uint64_t *filteredLength);

// The same on the given vector path (one that is not available runs the
// portable one); every path gives the same bytes.
int png_filter_rows_path(int32_t width, int32_t height, const uint8_t *rgb, HeapArray<uint8_t> *filtered,
                         uint64_t *filteredLength, CpuPath path);

#endif
