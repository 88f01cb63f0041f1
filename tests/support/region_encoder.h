// Fixture encoder for region profile files with real region streams.
//
// encode_region_file takes a source picture laid out as the decoder's canvas
// (a YuvPlane of the coded canvas size, chroma halves as the file's colour
// code asks) and a RegionFileSpec describing everything but the streams. It
// cuts each region out of the canvas, searches a transform for every range
// block (domain position on the grid of step 2, symmetry, quantizer selector
// and index with the least squared error under the decoder's transfer
// function), groups 2 x 2 and 4 x 4 blocks into classes 1 and 2 where one
// transform serves them within the tolerance, and writes each region stream
// with the file's entropy profile: the five-pass bit-coded form through the
// engine's stream writer (profile 1) or the range coder (profile 2). The
// result is a whole file from write_region_file.
//
// Template classes (profile 1 only): in every region listed in
// templateRegions, the luminance blocks of the first tile are coded as
// single template blocks (class 4) copying the best patch of the template
// picture. make_ftt_file writes the matching template file.
//
// The lower-level range pass writer (RangePassPlan, write_range_pass) lets
// tests build exact or deliberately broken range-coded streams by hand.
#ifndef IFSDECODE_TEST_REGION_ENCODER_H
#define IFSDECODE_TEST_REGION_ENCODER_H

#include <cstdint>
#include <vector>

#include "engine/transform.h"
#include "support/range_encoder.h"
#include "support/region_writer.h"
#include "support/test_files.h"

// A picture on the coded canvas: luminance rows, then (unless gray) half as
// many chroma rows with U left and V right, canvasWidth bytes per row.
struct CanvasPicture {
    uint32_t chromaMode = 1;  // 0 gray, 1 YUV, 2 EUV
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
    Bytes plane;
};

// Smooth gradients, a hard edge and some texture on every plane.
CanvasPicture make_canvas_picture(uint32_t chromaMode, int32_t canvasWidth, int32_t canvasHeight);

// The coded canvas of a set of regions: largest x + width, or y + height.
uint32_t canvas_extent(const std::vector<RegionRectSpec> &regions, bool horizontal);

// Chroma mode of a colour code (0x0101, 0x0102, 0x0104).
uint32_t chroma_mode_of(uint32_t colourCode);

struct TemplatePicture {
    uint32_t width = 64;
    uint32_t height = 32;
    uint32_t identity = 0x12345678;
    Bytes pixels;  // width x height grey bytes; empty means a generated gradient
};

// The 26-byte header and the pixels of a template file.
Bytes make_ftt_file(const TemplatePicture &picture);
// The pixels of a template picture (generated when picture.pixels is empty).
Bytes template_pixels(const TemplatePicture &picture);

struct RegionEncoderOptions {
    double groupTolerance = 24.0;  // largest mean squared error per pixel for a group
    bool allowGroups = true;
    int searchSpan = 2;  // domain candidates: block position - span L .. + span L / 2 in 4-pixel steps (L: group side in pixels)
    bool perPositionClassBits = false;  // range coder: pass flag bit 1
    bool predictDomains = true;         // range coder: prediction flag of the column and row lists
    int onlySelector = -1;              // with two quantizers: search only this one (-1: both)
    std::vector<uint32_t> templateRegions;  // profile 1: regions whose first luminance tile uses the template
    TemplatePicture templatePicture;
};

// A file description with the given header fields and rectangles and one
// quantizer usual for the minor version (minor version 1 stores step and base
// in units eight times coarser).
RegionFileSpec region_file_spec(uint32_t colourCode, uint32_t profile, uint32_t minor, uint32_t width,
                                uint32_t height, std::vector<RegionRectSpec> regions);

// Replaces fileSpec.streams with encoded region streams and returns the file.
Bytes encode_region_file(const CanvasPicture &source, RegionFileSpec fileSpec,
                         const RegionEncoderOptions &options = RegionEncoderOptions());
// The region streams alone (without their length fields), in directory order.
std::vector<Bytes> encode_region_streams(const CanvasPicture &source, const RegionFileSpec &fileSpec,
                                         const RegionEncoderOptions &options = RegionEncoderOptions());

// A bit-coded (profile 1) file of fileSpec, two 16 x 16 regions on a 32 x 16
// canvas, whose second region uses a 16 x 16 template stored as "Stone.Ftt"
// (no other spelling), and that template file.
struct TemplatedRegionFile {
    Bytes file;
    Bytes ftt;
};
TemplatedRegionFile encode_templated_region_file(RegionFileSpec fileSpec);

// The QuantParams and tables the decoder builds for this fileSpec.
struct SpecQuantizers {
    std::vector<int16_t> tables[2];
    QuantParams quant{};
};
SpecQuantizers spec_quantizers(const RegionFileSpec &fileSpec);

// One range-coded group: class 0, 1 or 2 and its coded values (column and
// row are grid values v before prediction; the base is 2v).
struct RangeGroup {
    uint8_t classLabel = 0;
    uint32_t selector = 0;
    uint32_t index = 0;
    uint32_t symmetry = 0;
    uint32_t column = 0;
    uint32_t row = 0;
};

struct RangePassPlan {
    StreamGeometry geometry{};
    uint32_t flags = 0;           // pass flags symbol 0..3
    std::vector<uint8_t> labels;  // per scan position: 0, 1 or 2 (outside positions too)
    // In the decoder's group order (range_group_starts); one entry per group.
    std::vector<RangeGroup> groups;
    bool predictColumns = false;
    bool predictRows = false;
};

// The decoder's group order: first scan position of each group (tiles with
// an inside label 2, quads with an inside label 1, inside singles).
std::vector<uint32_t> range_group_starts(const RangePassPlan &plan);
uint32_t range_scan_positions(const StreamGeometry &geometry);

// Appends one pass; selectorMode and indexBits as in the QuantParams.
void write_range_pass(RangeEncoder &encoder, const RangePassPlan &plan, uint32_t selectorMode, int indexBits);

#endif
