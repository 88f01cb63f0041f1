// Information report of a fixed-profile file: one line per header field,
// printed as stored (validity is judged by the decoder, not here), followed
// by the block and domain grids the header implies. Appends to the report
// buffer only; cannot fail (buffer failures are sticky in the buffer).
#include <cstdint>

#include "fields.h"
#include "fixed/fixed_header.h"
#include "fixed/fixed_report.h"

void describe_fixed_profile(GrowBuffer *report, const uint8_t *data, uint64_t size) {
    buffer_format(report, "Format: FTC fixed still-image profile 1.1 (Part I)\n");
    if (size < kFixedHeaderLength) {
        buffer_format(report, "Header: truncated (%lu of 67 bytes)\n", static_cast<uint32_t>(size));
        return;
    }
    FieldReader in = field_reader(data, size);  // the whole header is present, so every read fits

    const uint32_t width = in.u16(kFhWidth);
    const uint32_t height = in.u16(kFhHeight);
    const uint32_t payloadLength = in.u32(kFhPayloadLength);
    const uint32_t step = in.u16(kFhDomainStep);
    const uint32_t stepCode = in.u8(kFhQuantStepCode);

    buffer_format(report, "Signature: FTC\\0\n");
    buffer_format(report, "Outer version: %u.%u\n", in.u8(kFhOuterVersionMajor), in.u8(kFhOuterVersionMinor));
    buffer_format(report, "Profile generation: %u.%u\n", in.u8(kFhGenerationMajor), in.u8(kFhGenerationMinor));
    buffer_format(report, "Width: %u\n", width);
    buffer_format(report, "Height: %u\n", height);
    buffer_format(report, "Output depth: %u bits per pixel\n", in.u16(kFhOutputDepth));
    buffer_format(report, "Color model: YUV 4:2:0 (Y full resolution, U and V half resolution)\n");
    buffer_format(report, "Image/profile selector: %u\n", in.u16(kFhSelector));
    buffer_format(report, "Header length: %lu bytes\n", in.u32(kFhHeaderLength));
    buffer_format(report, "Payload length: %lu bytes\n", payloadLength);
    buffer_format(report, "Expected file size: %lu bytes\n", payloadLength + kFixedHeaderLength);
    buffer_format(report, "Auxiliary section length: %lu bytes\n", in.u32(kFhAuxLength));
    buffer_format(report, "Transform stream version: %u.%u\n", in.u8(kFhStreamVersionMajor),
                  in.u8(kFhStreamVersionMinor));
    buffer_format(report, "Reconstruction depth constant: %u\n", in.u16(kFhDepthConstant));
    buffer_format(report, "Canvas origin: %u,%u\n", in.u16(kFhOriginX), in.u16(kFhOriginY));
    buffer_format(report, "Transform canvas: %u x %u\n", in.u16(kFhCanvasWidth), in.u16(kFhCanvasHeight));
    buffer_format(report, "Variable extension length: %u bytes\n", in.u16(kFhExtensionLength));
    buffer_format(report, "Region section length: %u bytes (0 = one implicit full-canvas region)\n",
                  in.u16(kFhRegionLength));
    buffer_format(report, "Range block size: %u x %u pixels\n", in.u16(kFhRangeWidth), in.u16(kFhRangeHeight));
    buffer_format(report, "Domain grid step: %u pixels\n", step);
    buffer_format(report, "Domain step companion flag: %u\n", in.u8(kFhCompanionFlag));
    buffer_format(report, "Symmetry index bits: %u\n", in.u8(kFhSymmetryBits));
    buffer_format(report, "Quantization index bits: %u\n", in.u8(kFhQuantBits));
    buffer_format(report, "Quantizer step code: %u (internal step %u)\n", stepCode, stepCode * 8);
    buffer_format(report, "Quantizer origin code: %d\n", in.i16(kFhQuantOrigin));
    buffer_format(report, "Transform definitions: %u (type %u, component precision %u bits)\n",
                  in.u16(kFhDefinitions), in.u16(kFhDefinitionType), in.u16(kFhPrecision));
    buffer_format(report, "Contrast factor: 6/8 = 0.750\n");

    if (width == 0 || height == 0 || step == 0) return;
    buffer_format(report, "Luminance range block grid: %u x %u\n", width / 4, height / 4);
    buffer_format(report, "Chroma range block grid: %u x %u (U and V side by side)\n", width / 4, height / 8);
    const FixedDomainGrids grids = fixed_domain_grids(width, height, step);
    buffer_format(report, "Luminance domain grid: %u x %u\n", grids.columns, grids.lumaRows);
    buffer_format(report, "Chroma domain grid: %u x %u (luminance rows included)\n", grids.columns,
                  grids.chromaRows);
}
