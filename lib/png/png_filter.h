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
#include "engine/yuv_plane.h"
#include "heap.h"
#include "parallel/unit_pool.h"

int png_filter_rows(int32_t width, int32_t height, const uint8_t *rgb, HeapArray<uint8_t> *filtered,
                    uint64_t *filteredLength);

// The same on the given vector path (one that is not available runs the
// portable one); every path gives the same bytes.
int png_filter_rows_path(int32_t width, int32_t height, const uint8_t *rgb, HeapArray<uint8_t> *filtered,
                         uint64_t *filteredLength, CpuPath path);

// The same block filtered on up to `threads` threads (0 and 1: one), in bands
// of rows: a row's filter depends only on it and the row above. Same bytes.
int png_filter_rows_threads(int32_t width, int32_t height, const uint8_t *rgb, HeapArray<uint8_t> *filtered,
                            uint64_t *filteredLength, CpuPath path, uint32_t threads);

// The same block for the RGB form of a plane's picture, each band of rows
// converted on the thread that filters it. The plane is only read.
int png_filter_plane_threads(const PlanePicture *picture, HeapArray<uint8_t> *filtered, uint64_t *filteredLength,
                             CpuPath path, uint32_t threads);

// Row by row, for a caller that passes each filtered row on at once:
// png_row_filter_begin prepares the candidate rows for pictures `width`
// pixels wide (0, or IFSDECODE_ERR_MEMORY); png_filter_row filters the row
// `raw` below the row `up` (nullptr for the first row), stores the chosen
// type in *type and returns the chosen row's 3 x width bytes, valid until
// the next call (the row `raw` itself for type None).
struct PngRowFilter {
    HeapArray<uint8_t> scratch;
    uint64_t rowBytes;
    CpuPath path;
};

int png_row_filter_begin(PngRowFilter *filter, int32_t width, CpuPath path);
const uint8_t *png_filter_row(const PngRowFilter *filter, const uint8_t *raw, const uint8_t *up, uint8_t *type);

// Stretches of the filtered block made on request, on several threads at
// once (each worker with its own candidate and converted rows): the rows
// from an RGB picture, or from a plane's picture converted a few rows at a
// time on the worker. png_filtered_rows_begin sets up the source for rows
// of `width` pixels (0, or IFSDECODE_ERR_MEMORY for a size that cannot be
// held); png_filtered_bytes writes the block's bytes from .. to - 1 (to at
// most `length`) to target on worker `worker`, 0 or IFSDECODE_ERR_MEMORY.
// A stretch may start and end anywhere inside a row; the rows it cuts are
// filtered whole and their bytes in it copied. The picture is only read.
struct PngFilteredRows {
    const uint8_t *rgb;
    const PlanePicture *picture;
    int32_t width;
    int32_t height;
    uint64_t rowBytes;
    uint64_t length;  // of the whole block
    CpuPath path;
    PngRowFilter filters[kMaxDecodeThreads];
    HeapArray<uint8_t> converted[kMaxDecodeThreads];
};

int png_filtered_rows_begin(PngFilteredRows *rows, int32_t width, int32_t height, const uint8_t *rgb,
                            const PlanePicture *picture, CpuPath path);
int png_filtered_bytes(void *context, uint32_t worker, uint64_t from, uint64_t to, uint8_t *target);

#endif
