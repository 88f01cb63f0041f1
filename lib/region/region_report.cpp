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
#include "region/region_layout.h"
#include "region/region_profile.h"
#include "region/sound_report.h"

namespace {

struct ReportReader {
    const uint8_t *data;
    uint64_t length;
    int ok;
    bool has(uint64_t offset, uint64_t count) const { return fits(length, offset, count); }
    uint32_t u8(uint64_t offset) { return read_u8(data, length, offset, &ok); }
    uint32_t u16(uint64_t offset) { return read_u16le(data, length, offset, &ok); }
    uint32_t u32(uint64_t offset) { return read_u32le(data, length, offset, &ok); }
    int32_t i16(uint64_t offset) { return read_i16le(data, length, offset, &ok); }
    int32_t i8(uint64_t offset) { return int8_t(uint8_t(u8(offset))); }
};

const char *colour_name(uint32_t code) {
    switch (code) {
    case 0x0101: return "grayscale";
    case 0x0102: return "YUV 4:2:0";
    case 0x0104: return "EUV 4:2:0";
    default: return "unknown";
    }
}

const char *entropy_name(uint32_t profile) {
    if (profile == 1) return "bit/RLE masks";
    if (profile == 2) return "arithmetic range coder";
    return "unknown";
}

void describe_outer_header(GrowBuffer *report, ReportReader *in) {
    const uint32_t generation = in->u8(4), secondarySize = in->u32(24);
    buffer_format(report, "Signature: FTC\\0\n");
    buffer_format(report, "Outer encoder generation: %u\n", generation);
    buffer_format(report, "Outer family: %u\n", in->u8(5));
    buffer_format(report, "Color code: 0x%04X (%s)\n", in->u16(6), colour_name(in->u16(6)));
    buffer_format(report, "Output depth: %u bits per pixel\n", in->u16(12));
    buffer_format(report, "Entropy profile: %u (%s)\n", in->u16(14), entropy_name(in->u16(14)));
    buffer_format(report, "Encoder information bytes: ");
    buffer_append_hex_bytes(report, in->data + 8, 4);
    buffer_format(report, "\n");
    buffer_format(report, "Main header size: %u bytes\n", in->u16(16));
    buffer_format(report, "Auxiliary (palette) size: %u bytes\n", in->u16(18));
    buffer_format(report, "Payload size: %lu bytes\n", in->u32(20));
    buffer_format(report, "Secondary size: %lu bytes (%s)\n", secondarySize,
                  secondarySize == 0 ? "none" : generation < 3 ? "encoder stamp" : "associated sound");
    buffer_format(report, "Transform version: %u.%u\n", in->u8(28), in->u8(29));
    buffer_format(report, "Transform header length: %u bytes\n", in->u16(30));
    buffer_format(report, "Output origin: %u,%u\n", in->u16(32), in->u16(34));
    buffer_format(report, "Width: %u\n", in->u16(36));
    buffer_format(report, "Height: %u\n", in->u16(38));
    buffer_format(report, "Stored size: %u x %u\n", in->u16(40), in->u16(42));
    buffer_format(report, "Header extension bytes: %u\n", in->u16(44));
}

// Rectangles that lie inside the file, then the canvas they span.
void describe_rectangles(GrowBuffer *report, ReportReader *in, uint64_t first, uint32_t listed) {
    uint64_t canvasWidth = 0, canvasHeight = 0;
    for (uint32_t i = 0; i < listed && in->has(first + 8 * uint64_t(i), 8); ++i) {
        const uint64_t at = first + 8 * uint64_t(i);
        const uint32_t x = in->u16(at), y = in->u16(at + 2), width = in->u16(at + 4), height = in->u16(at + 6);
        buffer_format(report, "Region %u rectangle: x=%u y=%u width=%u height=%u\n", i + 1, x, y, width, height);
        if (x + width > canvasWidth) canvasWidth = x + width;
        if (y + height > canvasHeight) canvasHeight = y + height;
    }
    buffer_format(report, "Coded canvas: %lu x %lu\n", canvasWidth, canvasHeight);
}

void describe_references(GrowBuffer *report, ReportReader *in, uint64_t countAt) {
    if (!in->has(countAt, 1)) return;
    const uint32_t count = in->u8(countAt);
    buffer_format(report, "External FTT references: %u\n", count);
    uint64_t at = countAt + 1;
    for (uint32_t printed = 0; printed < count && in->has(at, 9); ++printed) {
        const uint32_t nameLength = in->u8(at + 8);
        buffer_format(report, "FTT reference %u: size %u x %u, identity 0x%08lX, file \"", printed + 1, in->u16(at),
                      in->u16(at + 2), in->u32(at + 4));
        if (in->has(at + 9, nameLength)) buffer_append_field_text(report, in->data + at + 9, nameLength);
        buffer_format(report, "\"\n");
        at += 9 + uint64_t(nameLength);
    }
}

void describe_quantizer(GrowBuffer *report, uint32_t number, uint32_t kind, uint32_t bits, uint32_t step,
                        int32_t base) {
    buffer_format(report, "Quantizer %u: kind %u (contrast %u/8), bits %u, step %u, base %d\n", number, kind, kind,
                  bits, step, base);
}

// The quantizer section at t + 7. Returns false when it is cut off before
// its count; otherwise sets *sectionEnd (U) from the stored count.
bool describe_quantizers(GrowBuffer *report, ReportReader *in, uint64_t t, uint64_t *sectionEnd) {
    if (in->u8(29) == 1) {
        if (!in->has(0, t + 13)) return false;
        const uint32_t count = in->u16(t + 11);
        buffer_format(report, "Quantizer count: %u\n", count);
        for (uint32_t j = 0; j < count && j < 2 && in->has(t + 13 + 2 * j, 2); ++j)
            describe_quantizer(report, j + 1, in->u16(t + 13 + 2 * j), in->u8(t + 7), in->u8(t + 8), in->i16(t + 9));
        *sectionEnd = t + 7 + 2 * uint64_t(count) + 6;
        return true;
    }
    if (!in->has(0, t + 9)) return false;
    const uint32_t count = in->u16(t + 7);
    buffer_format(report, "Quantizer count: %u\n", count);
    for (uint32_t j = 0; j < count && j < 2 && in->has(t + 9 + 6 * j, 6); ++j) {
        const uint64_t entry = t + 9 + 6 * j;
        describe_quantizer(report, j + 1, in->u16(entry), in->u8(entry + 2), in->u8(entry + 3), in->i16(entry + 4));
    }
    *sectionEnd = t + 7 + 6 * uint64_t(count) + 2;
    return true;
}

void describe_external_block(GrowBuffer *report, ReportReader *in, uint64_t u) {
    buffer_format(report, "External transform kind: %u\n", in->u16(u));
    buffer_format(report, "External transform tuning value: %u\n", in->u16(u + 2));
    buffer_format(report, "FTT domain step: %u\n", in->u16(u + 6));
    buffer_format(report, "FTT symmetry bits: %u\n", in->u8(u + 8));
    buffer_format(report, "FTT offset bits: %u, step %u, base %d\n", in->u8(u + 9), in->u8(u + 10), in->i16(u + 11));
}

void describe_tail(GrowBuffer *report, ReportReader *in, uint64_t u, uint32_t quantizerCount) {
    if (in->u8(29) == 3 && in->has(u + 13, 1)) {
        const uint32_t count = in->u8(u + 13);
        buffer_format(report, "Quantizer side deltas: %u (", count);
        for (uint32_t i = 0; i < count && in->has(u + 14 + i, 1); ++i)
            buffer_format(report, i == 0 ? "%d" : ", %d", in->i8(u + 14 + i));
        buffer_format(report, ")\n");
        if (in->has(u + 14 + count, 4)) {
            buffer_format(report, "Encoder statistic bytes: ");
            buffer_append_hex_bytes(report, in->data + u + 14 + count, 4);
            buffer_format(report, "\n");
        }
    } else if (quantizerCount == 2 && in->has(0, u + 18)) {
        buffer_format(report, "Encoder statistic bytes: ");
        buffer_append_hex_bytes(report, in->data + u + 13, 5);
        buffer_format(report, "\n");
    }
}

void describe_streams(GrowBuffer *report, ReportReader *in, uint64_t payload, uint64_t payloadEnd, uint32_t listed) {
    uint64_t at = payload;
    for (uint32_t j = 0; j < listed && in->has(at, 4) && at + 4 <= payloadEnd; ++j) {
        const uint32_t size = in->u32(at);
        buffer_format(report, "Region %u stream: %lu bytes at offset %lu\n", j + 1, size, at + 4);
        if (size > in->length - (at + 4)) break;
        at += 4 + uint64_t(size);
    }
}

void describe_secondary(GrowBuffer *report, ReportReader *in, uint64_t start) {
    const uint32_t generation = in->u8(4);
    const uint64_t secondarySize = in->u32(24);
    if (secondarySize == 0 || start > in->length) return;
    const uint64_t remaining = in->length - start;
    if (generation == 1 || generation == 2) {
        buffer_format(report, "Encoder stamp: \"");
        buffer_append_field_text(report, in->data + start, secondarySize < remaining ? secondarySize : remaining);
        buffer_format(report, "\"\n");
    } else if ((generation == 3 || generation == 4) && remaining >= 106) {
        buffer_format(report, "Attachment descriptor: \"");
        buffer_append_field_text(report, in->data + start + 6, 32);
        buffer_format(report, "\"\n");
        const uint64_t soundBytes = remaining - 106;
        describe_attached_sound(report, in->data + start + 106,
                                secondarySize < soundBytes ? secondarySize : soundBytes);
    }
}

}  // namespace

void describe_region_profile(GrowBuffer *report, const uint8_t *data, uint64_t length) {
    buffer_format(report, "Format: FTC region profile (Part II)\n");
    if (length < 48) {
        buffer_format(report, "Header: truncated (%lu of 48 bytes)\n", length);
        return;
    }
    ReportReader in = {data, length, 1};
    describe_outer_header(report, &in);

    const uint64_t extension = in.u16(44), r = 48 + extension;
    if (length < r) return;
    const uint64_t directorySize = in.u16(46 + extension), t = r + directorySize;
    buffer_format(report, "Region directory size: %u bytes\n", directorySize);

    if (length < extension + 62) return;
    buffer_format(report, "Encoder target/budget: %lu\n", in.u32(r));
    buffer_format(report, "Encoder plane/layout code: %lu\n", in.u32(r + 4));
    uint32_t count = in.u8(r + 13);
    if (count != 0) {
        buffer_format(report, "Encoder workspace limit: %lu\n", in.u32(r + 9));
    } else {
        buffer_format(report, "Region count escape: 32-bit count used\n");
        count = in.u32(r + 9);
    }
    buffer_format(report, "Region count: %u\n", count);
    const uint32_t listed = count < kMaxRegions ? count : kMaxRegions;
    describe_rectangles(report, &in, r + 14, listed);
    describe_references(report, &in, r + 14 + 8 * uint64_t(listed));

    if (!in.has(0, t + 7)) return;
    buffer_format(report, "Range block size: %u pixels\n", in.u16(t));
    buffer_format(report, "Domain sample size: %u\n", in.u16(t + 2));
    buffer_format(report, "Domain grid step: %u pixels\n", in.u16(t + 4));
    buffer_format(report, "Symmetry bits: %u\n", in.u8(t + 6));

    uint64_t u = 0;
    if (!describe_quantizers(report, &in, t, &u)) return;
    if (!in.has(0, u + 13)) return;
    describe_external_block(report, &in, u);
    describe_tail(report, &in, u, in.u16(in.u8(29) == 1 ? t + 11 : t + 7));

    const uint64_t mainSize = in.u16(16), auxiliarySize = in.u16(18);
    if (auxiliarySize < 2 || !in.has(mainSize, 2)) {
        buffer_format(report, "Palette: none\n");
    } else {
        buffer_format(report, "Palette: %u RGB entries (output colormap, not applied to truecolor output)\n",
                      in.u16(mainSize));
    }

    const uint64_t payload = mainSize + auxiliarySize, payloadEnd = payload + in.u32(20);
    describe_streams(report, &in, payload, payloadEnd, listed);
    describe_secondary(report, &in, payloadEnd);
}
