// Information report of a fixed-profile file: one line per header field,
// printed as stored (validity is judged by the decoder, not here), followed
// by the block and domain grids the header implies. Appends to the report
// buffer only; cannot fail (buffer failures are sticky in the buffer).
#include <cstdint>

#include "fields.h"
#include "fixed/fixed_fields.h"
#include "fixed/fixed_header.h"
#include "fixed/fixed_profile.h"

// The struct starts all zero, so a file shorter than the header comes back with only fileSize set
// and with complete and hasGrids false. Otherwise the stored fields are copied unchecked, and the
// expected size, quantizer step and grids are derived from them here, once for both renderings.
FixedHeaderFields read_fixed_header_fields(const uint8_t *data, uint64_t size) {
    FixedHeaderFields f = {};
    f.fileSize = size;
    f.complete = size >= kFixedHeaderLength;
    if (!f.complete) return f;
    FieldReader in = field_reader(data, size);  // the whole header is present, so every read fits
    f.outerMajor = in.u8(kFhOuterVersionMajor);
    f.outerMinor = in.u8(kFhOuterVersionMinor);
    f.generationMajor = in.u8(kFhGenerationMajor);
    f.generationMinor = in.u8(kFhGenerationMinor);
    f.width = in.u16(kFhWidth);
    f.height = in.u16(kFhHeight);
    f.outputDepth = in.u16(kFhOutputDepth);
    f.selector = in.u16(kFhSelector);
    f.headerLength = in.u32(kFhHeaderLength);
    f.payloadLength = in.u32(kFhPayloadLength);
    // The sum stays in 32 bits and wraps: a stored payload length of 0xFFFFFFFF gives 66.
    // fixed_check_header adds in 64 bits, so this value is for display and must not decide whether
    // a file's size fits.
    f.expectedFileSize = f.payloadLength + kFixedHeaderLength;
    f.auxiliaryLength = in.u32(kFhAuxLength);
    f.streamMajor = in.u8(kFhStreamVersionMajor);
    f.streamMinor = in.u8(kFhStreamVersionMinor);
    f.depthConstant = in.u16(kFhDepthConstant);
    f.originX = in.u16(kFhOriginX);
    f.originY = in.u16(kFhOriginY);
    f.canvasWidth = in.u16(kFhCanvasWidth);
    f.canvasHeight = in.u16(kFhCanvasHeight);
    f.extensionLength = in.u16(kFhExtensionLength);
    f.regionLength = in.u16(kFhRegionLength);
    f.rangeWidth = in.u16(kFhRangeWidth);
    f.rangeHeight = in.u16(kFhRangeHeight);
    f.domainStep = in.u16(kFhDomainStep);
    f.companionFlag = in.u8(kFhCompanionFlag);
    f.symmetryBits = in.u8(kFhSymmetryBits);
    f.quantizationBits = in.u8(kFhQuantBits);
    f.quantizerStepCode = in.u8(kFhQuantStepCode);
    // The code counts in units of 8, so the code 4 that the decoder requires gives a step of 32.
    f.quantizerStep = f.quantizerStepCode * 8;
    // Read as signed: stored bytes FF FF show as -1, not 65535.
    f.quantizerOrigin = in.i16(kFhQuantOrigin);
    f.definitions = in.u16(kFhDefinitions);
    f.definitionType = in.u16(kFhDefinitionType);
    f.precision = in.u16(kFhPrecision);
    // The domain step is a divisor in fixed_domain_grids and comes straight from the file, so a
    // zero must be caught before that call.
    f.hasGrids = f.width != 0 && f.height != 0 && f.domainStep != 0;
    if (f.hasGrids) {
        // The block size of 4 is fixed here, whatever rangeWidth and rangeHeight say. Uneven sizes
        // round down: a width of 10 gives 2 columns.
        f.lumaRangeColumns = f.width / 4;
        f.lumaRangeRows = f.height / 4;
        // U and V are each half as wide as the picture and lie side by side, so together they span
        // its full width but only half its height. A 640 x 480 picture has 160 x 60 chroma blocks
        // beside 160 x 120 luminance blocks.
        f.chromaRangeColumns = f.width / 4;
        f.chromaRangeRows = f.height / 8;
        // For 640 x 480 and step 8 this gives 80 columns, 60 luminance rows and 60 + 30 = 90
        // chroma rows.
        f.domain = fixed_domain_grids(f.width, f.height, f.domainStep);
    }
    return f;
}

void describe_fixed_profile(GrowBuffer *report, const uint8_t *data, uint64_t size) {
    buffer_format(report, "Format: %s\n", kFixedFormatText);
    const FixedHeaderFields f = read_fixed_header_fields(data, size);
    if (!f.complete) {
        // The cast loses nothing, since size is below 67 here.
        buffer_format(report, "Header: truncated (%lu of 67 bytes)\n", static_cast<uint32_t>(size));
        return;
    }
    // Constant text: the signature bytes are not compared here, and the doubled backslash makes
    // the zero byte show as a visible \0.
    buffer_format(report, "Signature: FTC\\0\n");
    buffer_format(report, "Outer version: %u.%u\n", f.outerMajor, f.outerMinor);
    buffer_format(report, "Profile generation: %u.%u\n", f.generationMajor, f.generationMinor);
    buffer_format(report, "Width: %u\n", f.width);
    buffer_format(report, "Height: %u\n", f.height);
    buffer_format(report, "Output depth: %u bits per pixel\n", f.outputDepth);
    buffer_format(report, "Color model: YUV 4:2:0 (Y full resolution, U and V half resolution)\n");
    buffer_format(report, "Image/profile selector: %u\n", f.selector);
    buffer_format(report, "Header length: %lu bytes\n", f.headerLength);
    buffer_format(report, "Payload length: %lu bytes\n", f.payloadLength);
    buffer_format(report, "Expected file size: %lu bytes\n", f.expectedFileSize);
    buffer_format(report, "Auxiliary section length: %lu bytes\n", f.auxiliaryLength);
    buffer_format(report, "Transform stream version: %u.%u\n", f.streamMajor, f.streamMinor);
    buffer_format(report, "Reconstruction depth constant: %u\n", f.depthConstant);
    buffer_format(report, "Canvas origin: %u,%u\n", f.originX, f.originY);
    buffer_format(report, "Transform canvas: %u x %u\n", f.canvasWidth, f.canvasHeight);
    buffer_format(report, "Variable extension length: %u bytes\n", f.extensionLength);
    buffer_format(report, "Region section length: %u bytes (0 = one implicit full-canvas region)\n", f.regionLength);
    buffer_format(report, "Range block size: %u x %u pixels\n", f.rangeWidth, f.rangeHeight);
    buffer_format(report, "Domain grid step: %u pixels\n", f.domainStep);
    buffer_format(report, "Domain step companion flag: %u\n", f.companionFlag);
    buffer_format(report, "Symmetry index bits: %u\n", f.symmetryBits);
    buffer_format(report, "Quantization index bits: %u\n", f.quantizationBits);
    buffer_format(report, "Quantizer step code: %u (internal step %u)\n", f.quantizerStepCode, f.quantizerStep);
    buffer_format(report, "Quantizer origin code: %d\n", f.quantizerOrigin);
    buffer_format(report, "Transform definitions: %u (type %u, component precision %u bits)\n", f.definitions,
                  f.definitionType, f.precision);
    // Also constant: 6 is the contrast, in eighths, that fixed_read_payload sets for selector 0.
    buffer_format(report, "Contrast factor: 6/8 = 0.750\n");

    // The grid fields are still zero in this case and would read as real sizes if printed.
    if (!f.hasGrids) return;
    buffer_format(report, "Luminance range block grid: %u x %u\n", f.lumaRangeColumns, f.lumaRangeRows);
    buffer_format(report, "Chroma range block grid: %u x %u (U and V side by side)\n", f.chromaRangeColumns,
                  f.chromaRangeRows);
    buffer_format(report, "Luminance domain grid: %u x %u\n", f.domain.columns, f.domain.lumaRows);
    buffer_format(report, "Chroma domain grid: %u x %u (luminance rows included)\n", f.domain.columns,
                  f.domain.chromaRows);
}
