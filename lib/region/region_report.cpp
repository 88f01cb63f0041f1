// Region profile information report.
//
// describe_region_profile(report, data, length) appends the description of a
// kind 2 file, field by field in stored order: outer header, directory with
// rectangles and template references, transform header and quantizers,
// external transform block, tail, palette, region streams and the secondary
// section. Values are printed as stored, valid or not; the verdict belongs to
// the layout check. It never fails: every structure is read only when it lies
// wholly inside the file, and the report simply ends at the first structure
// that is cut off. Offsets are 64-bit, so stored sizes cannot wrap them.
#include "fields.h"
#include "region/region_header.h"
#include "region/region_layout.h"
#include "region/region_report.h"
#include "region/sound_report.h"

namespace {

const char *colour_name(uint32_t code) {
    switch (code) {
    case kRegionColourGray: return "grayscale";
    case kRegionColourYuv: return "YUV 4:2:0";
    case kRegionColourEuv: return "EUV 4:2:0";
    default: return "unknown";
    }
}

const char *entropy_name(uint32_t profile) {
    if (profile == 1) return "bit/RLE masks";
    if (profile == 2) return "arithmetic range coder";
    return "unknown";
}

void describe_outer_header(GrowBuffer *report, FieldReader *in) {
    const uint32_t generation = in->u8(kRhGeneration), secondarySize = in->u32(kRhSecondarySize);
    buffer_format(report, "Signature: FTC\\0\n");
    buffer_format(report, "Outer encoder generation: %u\n", generation);
    buffer_format(report, "Outer family: %u\n", in->u8(kRhFamily));
    buffer_format(report, "Color code: 0x%04X (%s)\n", in->u16(kRhColourCode), colour_name(in->u16(kRhColourCode)));
    buffer_format(report, "Output depth: %u bits per pixel\n", in->u16(kRhOutputDepth));
    buffer_format(report, "Entropy profile: %u (%s)\n", in->u16(kRhEntropyProfile),
                  entropy_name(in->u16(kRhEntropyProfile)));
    buffer_format(report, "Encoder information bytes: ");
    buffer_append_hex_bytes(report, in->bytes(kRhEncoderInfo, 4), 4);
    buffer_format(report, "\n");
    buffer_format(report, "Main header size: %u bytes\n", in->u16(kRhMainSize));
    buffer_format(report, "Auxiliary (palette) size: %u bytes\n", in->u16(kRhAuxiliarySize));
    buffer_format(report, "Payload size: %lu bytes\n", in->u32(kRhPayloadSize));
    buffer_format(report, "Secondary size: %lu bytes (%s)\n", secondarySize,
                  secondarySize == 0 ? "none" : generation < 3 ? "encoder stamp" : "associated sound");
    buffer_format(report, "Transform version: %u.%u\n", in->u8(kRhTransformMajor), in->u8(kRhTransformMinor));
    buffer_format(report, "Transform header length: %u bytes\n", in->u16(kRhTransformHeaderLength));
    buffer_format(report, "Output origin: %u,%u\n", in->u16(kRhOriginX), in->u16(kRhOriginY));
    buffer_format(report, "Width: %u\n", in->u16(kRhWidth));
    buffer_format(report, "Height: %u\n", in->u16(kRhHeight));
    buffer_format(report, "Stored size: %u x %u\n", in->u16(kRhStoredWidth), in->u16(kRhStoredHeight));
    buffer_format(report, "Header extension bytes: %u\n", in->u16(kRhExtensionLength));
}

// Rectangles that lie inside the file, then the canvas they span.
void describe_rectangles(GrowBuffer *report, FieldReader *in, uint64_t first, uint32_t listed) {
    uint64_t canvasWidth = 0, canvasHeight = 0;
    for (uint32_t i = 0; i < listed && in->has(first + kRectangleSize * uint64_t(i), kRectangleSize); ++i) {
        const uint64_t at = first + kRectangleSize * uint64_t(i);
        const uint32_t x = in->u16(at + kRectX), y = in->u16(at + kRectY), width = in->u16(at + kRectWidth),
                       height = in->u16(at + kRectHeight);
        buffer_format(report, "Region %u rectangle: x=%u y=%u width=%u height=%u\n", i + 1, x, y, width, height);
        if (x + width > canvasWidth) canvasWidth = x + width;
        if (y + height > canvasHeight) canvasHeight = y + height;
    }
    buffer_format(report, "Coded canvas: %lu x %lu\n", canvasWidth, canvasHeight);
}

void describe_references(GrowBuffer *report, FieldReader *in, uint64_t countAt) {
    if (!in->has(countAt, 1)) return;
    const uint32_t count = in->u8(countAt);
    buffer_format(report, "External FTT references: %u\n", count);
    uint64_t at = countAt + 1;
    for (uint32_t printed = 0; printed < count && in->has(at, kTrName); ++printed) {
        const uint32_t nameLength = in->u8(at + kTrNameLength);
        buffer_format(report, "FTT reference %u: size %u x %u, identity 0x%08lX, file \"", printed + 1,
                      in->u16(at + kTrWidth), in->u16(at + kTrHeight), in->u32(at + kTrIdentity));
        if (in->has(at + kTrName, nameLength)) buffer_append_field_text(report, in->bytes(at + kTrName, nameLength), nameLength);
        buffer_format(report, "\"\n");
        at += kTrName + uint64_t(nameLength);
    }
}

void describe_quantizer(GrowBuffer *report, uint32_t number, uint32_t kind, uint32_t bits, uint32_t step,
                        int32_t base) {
    buffer_format(report, "Quantizer %u: kind %u (contrast %u/8), bits %u, step %u, base %d\n", number, kind, kind,
                  bits, step, base);
}

// The quantizer section at t + 7. Returns false when it is cut off before
// its count; otherwise sets *sectionEnd (U) from the stored count.
bool describe_quantizers(GrowBuffer *report, FieldReader *in, uint64_t t, uint64_t *sectionEnd) {
    if (in->u8(kRhTransformMinor) == 1) {
        if (!in->has(0, t + kQ1Kinds)) return false;
        const uint32_t count = in->u16(t + kQ1Count);
        buffer_format(report, "Quantizer count: %u\n", count);
        for (uint32_t j = 0; j < count && j < 2 && in->has(t + kQ1Kinds + 2 * j, 2); ++j)
            describe_quantizer(report, j + 1, in->u16(t + kQ1Kinds + 2 * j), in->u8(t + kQ1Bits), in->u8(t + kQ1Step),
                               in->i16(t + kQ1Base));
        *sectionEnd = t + kQ1Kinds + 2 * uint64_t(count);
        return true;
    }
    if (!in->has(0, t + kQ2Entries)) return false;
    const uint32_t count = in->u16(t + kQ2Count);
    buffer_format(report, "Quantizer count: %u\n", count);
    for (uint32_t j = 0; j < count && j < 2 && in->has(t + kQ2Entries + kQ2EntrySize * j, kQ2EntrySize); ++j) {
        const uint64_t entry = t + kQ2Entries + kQ2EntrySize * j;
        describe_quantizer(report, j + 1, in->u16(entry + kQeKind), in->u8(entry + kQeBits), in->u8(entry + kQeStep),
                           in->i16(entry + kQeBase));
    }
    *sectionEnd = t + kQ2Entries + kQ2EntrySize * uint64_t(count);
    return true;
}

void describe_external_block(GrowBuffer *report, FieldReader *in, uint64_t u) {
    buffer_format(report, "External transform kind: %u\n", in->u16(u + kExKind));
    buffer_format(report, "External transform tuning value: %u\n", in->u16(u + kExTuning));
    buffer_format(report, "FTT domain step: %u\n", in->u16(u + kExDomainStep));
    buffer_format(report, "FTT symmetry bits: %u\n", in->u8(u + kExSymmetryBits));
    buffer_format(report, "FTT offset bits: %u, step %u, base %d\n", in->u8(u + kExOffsetBits),
                  in->u8(u + kExOffsetStep), in->i16(u + kExOffsetBase));
}

void describe_tail(GrowBuffer *report, FieldReader *in, uint64_t u, uint32_t quantizerCount) {
    const uint64_t tail = u + kExTail;
    if (in->u8(kRhTransformMinor) == 3 && in->has(tail, 1)) {
        const uint32_t count = in->u8(tail);
        buffer_format(report, "Quantizer side deltas: %u (", count);
        for (uint32_t i = 0; i < count && in->has(tail + 1 + i, 1); ++i)
            buffer_format(report, i == 0 ? "%d" : ", %d", in->i8(tail + 1 + i));
        buffer_format(report, ")\n");
        if (in->has(tail + 1 + count, kTailStatisticBytes)) {
            buffer_format(report, "Encoder statistic bytes: ");
            buffer_append_hex_bytes(report, in->bytes(tail + 1 + count, kTailStatisticBytes), kTailStatisticBytes);
            buffer_format(report, "\n");
        }
    } else if (quantizerCount == 2 && in->has(0, tail + kTailTwoQuantizerBytes)) {
        buffer_format(report, "Encoder statistic bytes: ");
        buffer_append_hex_bytes(report, in->bytes(tail, kTailTwoQuantizerBytes), kTailTwoQuantizerBytes);
        buffer_format(report, "\n");
    }
}

void describe_streams(GrowBuffer *report, FieldReader *in, uint64_t payload, uint64_t payloadEnd, uint32_t listed) {
    uint64_t at = payload;
    for (uint32_t j = 0; j < listed && in->has(at, 4) && at + 4 <= payloadEnd; ++j) {
        const uint32_t size = in->u32(at);
        buffer_format(report, "Region %u stream: %lu bytes at offset %lu\n", j + 1, size, at + 4);
        if (size > in->size - (at + 4)) break;
        at += 4 + uint64_t(size);
    }
}

void describe_secondary(GrowBuffer *report, FieldReader *in, uint64_t start) {
    const uint32_t generation = in->u8(kRhGeneration);
    const uint64_t secondarySize = in->u32(kRhSecondarySize);
    if (secondarySize == 0 || start > in->size) return;
    const uint64_t remaining = in->size - start;
    if (generation == 1 || generation == 2) {
        const uint64_t shown = secondarySize < remaining ? secondarySize : remaining;
        buffer_format(report, "Encoder stamp: \"");
        buffer_append_field_text(report, in->bytes(start, shown), shown);
        buffer_format(report, "\"\n");
    } else if ((generation == 3 || generation == 4) && remaining >= kAtSound) {
        buffer_format(report, "Attachment descriptor: \"");
        buffer_append_field_text(report, in->bytes(start + kAtDescriptor, kAtDescriptorLength), kAtDescriptorLength);
        buffer_format(report, "\"\n");
        const uint64_t soundBytes = remaining - kAtSound;
        const uint64_t shown = secondarySize < soundBytes ? secondarySize : soundBytes;
        describe_attached_sound(report, in->bytes(start + kAtSound, shown), shown);
    }
}

}  // namespace

void describe_region_profile(GrowBuffer *report, const uint8_t *data, uint64_t length) {
    buffer_format(report, "Format: FTC region profile (Part II)\n");
    if (length < kRegionHeaderLength) {
        buffer_format(report, "Header: truncated (%lu of 48 bytes)\n", length);
        return;
    }
    FieldReader in = field_reader(data, length);
    describe_outer_header(report, &in);

    const uint64_t extension = in.u16(kRhExtensionLength), r = kRegionHeaderLength + extension;
    if (length < r) return;
    const uint64_t directorySize = in.u16(kRhExtension + extension), t = r + directorySize;
    buffer_format(report, "Region directory size: %u bytes\n", directorySize);

    if (length < r + kRdRectangles) return;
    buffer_format(report, "Encoder target/budget: %lu\n", in.u32(r + kRdTarget));
    buffer_format(report, "Encoder plane/layout code: %lu\n", in.u32(r + kRdLayoutCode));
    uint32_t count = in.u8(r + kRdCountByte);
    if (count != 0) {
        buffer_format(report, "Encoder workspace limit: %lu\n", in.u32(r + kRdCountWord));
    } else {
        buffer_format(report, "Region count escape: 32-bit count used\n");
        count = in.u32(r + kRdCountWord);
    }
    buffer_format(report, "Region count: %u\n", count);
    const uint32_t listed = count < kMaxRegions ? count : kMaxRegions;
    describe_rectangles(report, &in, r + kRdRectangles, listed);
    describe_references(report, &in, r + kRdRectangles + kRectangleSize * uint64_t(listed));

    if (!in.has(0, t + kThQuantizers)) return;
    buffer_format(report, "Range block size: %u pixels\n", in.u16(t + kThRangeSize));
    buffer_format(report, "Domain sample size: %u\n", in.u16(t + kThDomainSample));
    buffer_format(report, "Domain grid step: %u pixels\n", in.u16(t + kThDomainStep));
    buffer_format(report, "Symmetry bits: %u\n", in.u8(t + kThSymmetryBits));

    uint64_t u = 0;
    if (!describe_quantizers(report, &in, t, &u)) return;
    if (!in.has(0, u + kExSize)) return;
    describe_external_block(report, &in, u);
    describe_tail(report, &in, u, in.u16(in.u8(kRhTransformMinor) == 1 ? t + kQ1Count : t + kQ2Count));

    const uint64_t mainSize = in.u16(kRhMainSize), auxiliarySize = in.u16(kRhAuxiliarySize);
    if (auxiliarySize < 2 || !in.has(mainSize, 2)) {
        buffer_format(report, "Palette: none\n");
    } else {
        buffer_format(report, "Palette: %u RGB entries (output colormap, not applied to truecolor output)\n",
                      in.u16(mainSize));
    }

    const uint64_t payload = mainSize + auxiliarySize, payloadEnd = payload + in.u32(kRhPayloadSize);
    describe_streams(report, &in, payload, payloadEnd, listed);
    describe_secondary(report, &in, payloadEnd);
}
