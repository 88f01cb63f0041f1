// Working plane layout and colour conversion.
//
// A YuvPlane is one byte array with stride W: L luminance rows, then L/2
// chroma rows holding U in columns 0..W/2-1 and V in columns W/2..W-1.
#ifndef IFSDECODE_YUV_PLANE_H
#define IFSDECODE_YUV_PLANE_H

#include <cstdint>

#include "cpu/cpu_features.h"
#include "heap.h"

struct YuvPlane {
    uint8_t *data;
    int32_t width;     // stride W (even)
    int32_t lumaRows;  // L
};

// The decoded picture of a pipeline. A pipeline sets it to empty (width and
// height 0, no pixels) when it starts and fills it only on success, handing
// the pixels to the caller; on failure nothing is left to release.
struct RgbImage {
    int32_t width;
    int32_t height;
    uint8_t *pixels;  // width * height * 3 bytes, rows top to bottom, R G B
};

// A decoded picture before colour conversion: the plane a pipeline ended
// with (stride W, L luminance rows, as YuvPlane) and the colour mode that
// turns its top-left width x height part into RGB. The record owns the plane.
struct PlanePicture {
    HeapArray<uint8_t> plane;
    int32_t stride;
    int32_t lumaRows;
    int32_t colourMode;
    int32_t width;
    int32_t height;
};

// External grey template picture; rows are width bytes apart.
struct TemplateImage {
    const uint8_t *pixels;
    int32_t width;
    int32_t height;
};

enum ColourMode { kColourGray = 0, kColourYuv = 1, kColourEuv = 2 };

// Fills image->pixels (image->width x image->height) from the top-left part of
// the plane. colourMode: 0 grayscale, 1 YUV 4:2:0, any other value EUV 4:2:0.
// With threads above 1, bands of rows are converted on up to that many
// threads (at most 64), with the same bytes.
void convert_yuv420_to_rgb(const uint8_t *plane, int32_t stride, int32_t lumaRows, int32_t colourMode, RgbImage *image,
                           uint32_t threads = 1);
// The same on the given processor path (the portable one when the path is
// not available); every path gives the same bytes.
void convert_yuv420_to_rgb_path(const uint8_t *plane, int32_t stride, int32_t lumaRows, int32_t colourMode,
                                RgbImage *image, CpuPath path, uint32_t threads = 1);

// Rows firstRow .. endRow - 1 of the picture's RGB form, the same bytes as
// the rows of convert_yuv420_to_rgb, into out (3 x width bytes a row, one row
// after the other), on the given processor path.
void convert_yuv420_rows(const PlanePicture *picture, int32_t firstRow, int32_t endRow, uint8_t *out, CpuPath path);

// The picture's RGB form: 0 with image filled (the caller frees
// image->pixels), or IFSDECODE_ERR_MEMORY with image empty. The plane is
// released either way and *picture left empty. threads as above.
int plane_picture_to_rgb(PlanePicture *picture, RgbImage *image, uint32_t threads = 1);

#endif
