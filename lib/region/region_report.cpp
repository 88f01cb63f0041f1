// Region profile information report.
//
// read_region_report_fields reads a kind 2 file field by field in stored
// order: outer header, directory with rectangles and template references,
// transform header and quantizers, external transform block, tail, palette,
// region streams and the secondary section. describe_region_profile prints
// them. Values are taken as stored, valid or not; the verdict belongs to the
// layout check. Nothing fails: every structure is read only when it lies
// wholly inside the file, and the report simply ends at the first structure
// that is cut off. Offsets are 64-bit, so stored sizes cannot wrap them.
#include "fields.h"
#include "region/region_fields.h"
#include "region/region_header.h"
#include "region/region_layout.h"
#include "region/region_profile.h"
#include "region/sound_report.h"

namespace {

// Reads without bounds checks, so the caller must first have made sure that the file holds
// kRegionHeaderLength bytes. The extension length read last decides where the directory starts;
// the three stored sizes mainSize, auxiliarySize and payloadSize later place the palette, the
// streams and the secondary section.
void read_outer_header(FieldReader *in, RegionReportFields *f) {
    f->generation = in->u8(kRhGeneration);
    f->family = in->u8(kRhFamily);
    f->colourCode = in->u16(kRhColourCode);
    f->outputDepth = in->u16(kRhOutputDepth);
    f->entropyProfile = in->u16(kRhEntropyProfile);
    f->encoderInfo = in->bytes(kRhEncoderInfo, 4);
    f->mainSize = in->u16(kRhMainSize);
    f->auxiliarySize = in->u16(kRhAuxiliarySize);
    f->payloadSize = in->u32(kRhPayloadSize);
    f->secondarySize = in->u32(kRhSecondarySize);
    f->transformMajor = in->u8(kRhTransformMajor);
    f->transformMinor = in->u8(kRhTransformMinor);
    f->transformHeaderLength = in->u16(kRhTransformHeaderLength);
    f->originX = in->u16(kRhOriginX);
    f->originY = in->u16(kRhOriginY);
    f->width = in->u16(kRhWidth);
    f->height = in->u16(kRhHeight);
    f->storedWidth = in->u16(kRhStoredWidth);
    f->storedHeight = in->u16(kRhStoredHeight);
    f->extensionLength = in->u16(kRhExtensionLength);
}

// The directory's fixed fields at r, the rectangles that lie inside the
// file with the canvas they span, and the reference count after them.
void read_directory(FieldReader *in, uint64_t r, RegionReportFields *f) {
    f->target = in->u32(r + kRdTarget);
    f->layoutCode = in->u32(r + kRdLayoutCode);
    // The word at kRdCountWord has two meanings, chosen by this byte. A byte of 3 means three
    // regions and makes the word the workspace limit; a byte of 0 makes the word itself the region
    // count, so a word of 300 means 300 regions.
    const uint32_t countByte = in->u8(r + kRdCountByte);
    f->countEscape = countByte == 0;
    if (f->countEscape) {
        f->regionCount = in->u32(r + kRdCountWord);
    } else {
        f->workspaceLimit = in->u32(r + kRdCountWord);
        f->regionCount = countByte;
    }
    // The escaped count can be any 32-bit value, so the walk is capped at kMaxRegions. regionCount
    // itself keeps the stored number for the report.
    const uint32_t listed = f->regionCount < kMaxRegions ? f->regionCount : kMaxRegions;
    f->rectanglesAt = r + kRdRectangles;
    // region_rectangle finds its entry through f->rectanglesAt and checks no bounds itself, so
    // rectanglesAt has to be set before the loop and each entry tested with has() before it is
    // read.
    while (f->rectanglesShown < listed && in->has(f->rectanglesAt + kRectangleSize * f->rectanglesShown, kRectangleSize)) {
        const RegionRectangle rect = region_rectangle(f, f->rectanglesShown);
        // The canvas is the largest right edge and the largest bottom edge, starting from the
        // zeroes in f. Rectangles at x=0 with width 64 and at x=64 with width 32 give a width of
        // 96.
        if (rect.x + rect.width > f->codedCanvasWidth) f->codedCanvasWidth = rect.x + rect.width;
        if (rect.y + rect.height > f->codedCanvasHeight) f->codedCanvasHeight = rect.y + rect.height;
        ++f->rectanglesShown;
    }
    // The position follows from the listed count, not from rectanglesShown. When the rectangles
    // are cut off it therefore falls past the end of the file, and the reference count is reported
    // as absent instead of being read from the middle of a rectangle.
    const uint64_t countAt = f->rectanglesAt + kRectangleSize * uint64_t(listed);
    f->hasReferenceCount = in->has(countAt, 1);
    if (f->hasReferenceCount) f->referenceCount = in->u8(countAt);
    f->referencesAt = countAt + 1;
}

// The quantizer section at t + 7. Returns false when it is cut off before
// its count; otherwise sets *sectionEnd (U) from the stored count.
bool read_quantizers(FieldReader *in, uint64_t t, RegionReportFields *f, uint64_t *sectionEnd) {
    // Minor version 1 stores one set of bits, step and base for all quantizers, followed by a list
    // of 16-bit kinds. The other versions give each quantizer a full entry of its own, which is
    // why the two layouts are walked separately.
    if (f->transformMinor == 1) {
        // has(0, n) asks whether the first n bytes of the file exist, so this one test covers
        // everything up to the kinds, the count included.
        if (!in->has(0, t + kQ1Kinds)) return false;
        f->quantizerCount = in->u16(t + kQ1Count);
        for (uint32_t j = 0; j < f->quantizerCount && j < 2 && in->has(t + kQ1Kinds + 2 * j, 2); ++j) {
            f->quantizers[j] = RegionQuantizerFields{in->u16(t + kQ1Kinds + 2 * j), in->u8(t + kQ1Bits),
                                                     in->u8(t + kQ1Step), in->i16(t + kQ1Base)};
            f->quantizersShown = j + 1;
        }
        *sectionEnd = t + kQ1Kinds + 2 * uint64_t(f->quantizerCount);
        return true;
    }
    if (!in->has(0, t + kQ2Entries)) return false;
    f->quantizerCount = in->u16(t + kQ2Count);
    for (uint32_t j = 0; j < f->quantizerCount && j < 2 && in->has(t + kQ2Entries + kQ2EntrySize * j, kQ2EntrySize);
         ++j) {
        const uint64_t entry = t + kQ2Entries + kQ2EntrySize * j;
        f->quantizers[j] = RegionQuantizerFields{in->u16(entry + kQeKind), in->u8(entry + kQeBits),
                                                 in->u8(entry + kQeStep), in->i16(entry + kQeBase)};
        f->quantizersShown = j + 1;
    }
    *sectionEnd = t + kQ2Entries + kQ2EntrySize * uint64_t(f->quantizerCount);
    return true;
}

// The caller must have checked that kExSize bytes from u lie in the file. The tail behind the
// block is optional, so each of its parts is tested here. The transform minor version and the
// quantizer count must already be in f, since they select the form of the tail.
void read_external_block_and_tail(FieldReader *in, uint64_t u, RegionReportFields *f) {
    f->externalKind = in->u16(u + kExKind);
    f->externalTuning = in->u16(u + kExTuning);
    f->fttDomainStep = in->u16(u + kExDomainStep);
    f->fttSymmetryBits = in->u8(u + kExSymmetryBits);
    f->fttOffsetBits = in->u8(u + kExOffsetBits);
    f->fttOffsetStep = in->u8(u + kExOffsetStep);
    f->fttOffsetBase = in->i16(u + kExOffsetBase);

    const uint64_t tail = u + kExTail;
    // In this version the tail is a count byte, that many one-byte deltas, then the statistic
    // bytes. With a count of 3 the deltas stand at tail + 1 to tail + 3 and the statistics start
    // at tail + 4.
    if (f->transformMinor == 3 && in->has(tail, 1)) {
        f->hasSideDeltas = true;
        f->sideDeltaCount = in->u8(tail);
        // Points into the file's own bytes, so the data must outlive f. Only the first
        // sideDeltasShown entries may be read, as the stored count can reach past the end of the
        // file.
        f->sideDeltas = in->data + tail + 1;
        while (f->sideDeltasShown < f->sideDeltaCount && in->has(tail + 1 + f->sideDeltasShown, 1))
            ++f->sideDeltasShown;
        if (in->has(tail + 1 + f->sideDeltaCount, kTailStatisticBytes)) {
            f->statisticBytes = in->bytes(tail + 1 + f->sideDeltaCount, kTailStatisticBytes);
            f->statisticByteCount = kTailStatisticBytes;
        }
    } else if (f->quantizerCount == 2 && in->has(0, tail + kTailTwoQuantizerBytes)) {
        f->statisticBytes = in->bytes(tail, kTailTwoQuantizerBytes);
        f->statisticByteCount = kTailTwoQuantizerBytes;
    }
}

// Needs payloadEnd, generation and secondarySize in f. The generation selects the form: 1 and 2
// carry a text stamp, 3 and 4 a fixed-length descriptor followed by sound data. Other generations
// leave the section unread.
void read_secondary(FieldReader *in, RegionReportFields *f) {
    const uint64_t start = f->payloadEnd;
    // The test against the file size also protects the subtraction below, which is unsigned and
    // would wrap to a huge length if the payload were said to end beyond the file.
    if (f->secondarySize == 0 || start > in->size) return;
    const uint64_t remaining = in->size - start;
    if (f->generation == 1 || f->generation == 2) {
        f->secondary = kSecondaryStamp;
        // The stored size is cut to what the file has: with 100 bytes left and a stored size of
        // 150, the stamp is 100 bytes long.
        f->stampLength = f->secondarySize < remaining ? f->secondarySize : remaining;
        f->stamp = in->bytes(start, f->stampLength);
    } else if ((f->generation == 3 || f->generation == 4) && remaining >= kAtSound) {
        f->secondary = kSecondaryAttachment;
        f->descriptor = in->bytes(start + kAtDescriptor, kAtDescriptorLength);
        // secondarySize is compared with the bytes behind the descriptor only, so it is taken as
        // the length of the sound alone. With 500 bytes there, a stored size of 400 gives 400 and
        // one of 800 gives 500.
        const uint64_t soundBytes = remaining - kAtSound;
        f->soundLength = f->secondarySize < soundBytes ? f->secondarySize : soundBytes;
        f->sound = in->bytes(start + kAtSound, f->soundLength);
    }
}

// Needs a reach of at least kRegionReachOuter. The signature line is fixed text with the zero byte
// written out as a backslash and a 0; no signature bytes are read here.
void describe_outer_header(GrowBuffer *report, const RegionReportFields *f) {
    buffer_format(report, "Signature: FTC\\0\n");
    buffer_format(report, "Outer encoder generation: %u\n", f->generation);
    buffer_format(report, "Outer family: %u\n", f->family);
    buffer_format(report, "Color code: 0x%04X (%s)\n", f->colourCode, region_colour_name(f->colourCode));
    buffer_format(report, "Output depth: %u bits per pixel\n", f->outputDepth);
    buffer_format(report, "Entropy profile: %u (%s)\n", f->entropyProfile, region_entropy_name(f->entropyProfile));
    buffer_format(report, "Encoder information bytes: ");
    buffer_append_hex_bytes(report, f->encoderInfo, 4);
    buffer_format(report, "\n");
    buffer_format(report, "Main header size: %u bytes\n", f->mainSize);
    buffer_format(report, "Auxiliary (palette) size: %u bytes\n", f->auxiliarySize);
    buffer_format(report, "Payload size: %lu bytes\n", f->payloadSize);
    buffer_format(report, "Secondary size: %lu bytes (%s)\n", f->secondarySize, region_secondary_name(f));
    buffer_format(report, "Transform version: %u.%u\n", f->transformMajor, f->transformMinor);
    buffer_format(report, "Transform header length: %u bytes\n", f->transformHeaderLength);
    buffer_format(report, "Output origin: %u,%u\n", f->originX, f->originY);
    buffer_format(report, "Width: %u\n", f->width);
    buffer_format(report, "Height: %u\n", f->height);
    buffer_format(report, "Stored size: %u x %u\n", f->storedWidth, f->storedHeight);
    buffer_format(report, "Header extension bytes: %u\n", f->extensionLength);
}

void describe_directory(GrowBuffer *report, const RegionReportFields *f) {
    buffer_format(report, "Encoder target/budget: %lu\n", f->target);
    buffer_format(report, "Encoder plane/layout code: %lu\n", f->layoutCode);
    if (f->countEscape)
        buffer_format(report, "Region count escape: 32-bit count used\n");
    else
        buffer_format(report, "Encoder workspace limit: %lu\n", f->workspaceLimit);
    buffer_format(report, "Region count: %u\n", f->regionCount);
    // Goes up to rectanglesShown, not regionCount, so the listing can be shorter than the count
    // printed above it. Regions are numbered from 1 in the report and from 0 in region_rectangle.
    for (uint32_t i = 0; i < f->rectanglesShown; ++i) {
        const RegionRectangle rect = region_rectangle(f, i);
        buffer_format(report, "Region %u rectangle: x=%u y=%u width=%u height=%u\n", i + 1, rect.x, rect.y,
                      rect.width, rect.height);
    }
    buffer_format(report, "Coded canvas: %lu x %lu\n", f->codedCanvasWidth, f->codedCanvasHeight);

    if (!f->hasReferenceCount) return;
    buffer_format(report, "External FTT references: %u\n", f->referenceCount);
    RegionReferenceCursor cursor = region_references(f);
    RegionReference ref;
    // The call advances the cursor before the line is printed, so cursor.index is already the
    // 1-based number of the reference just read.
    while (next_region_reference(f, &cursor, &ref)) {
        buffer_format(report, "FTT reference %u: size %u x %u, identity 0x%08lX, file \"", cursor.index, ref.width,
                      ref.height, ref.identity);
        // A name that runs past the end of the file is null. The line then still shows the size
        // and identity, with nothing between the quotes.
        if (ref.name) buffer_append_field_text(report, ref.name, ref.nameLength);
        buffer_format(report, "\"\n");
    }
}

void describe_quantizers(GrowBuffer *report, const RegionReportFields *f) {
    buffer_format(report, "Quantizer count: %u\n", f->quantizerCount);
    for (uint32_t j = 0; j < f->quantizersShown; ++j) {
        const RegionQuantizerFields &q = f->quantizers[j];
        // The kind is printed twice, as stored and as a contrast in eighths: kind 12 reads as
        // 12/8, a factor of 1.5.
        buffer_format(report, "Quantizer %u: kind %u (contrast %u/8), bits %u, step %u, base %d\n", j + 1, q.kind,
                      q.kind, q.bits, q.step, q.base);
    }
}

void describe_external_block_and_tail(GrowBuffer *report, const RegionReportFields *f) {
    buffer_format(report, "External transform kind: %u\n", f->externalKind);
    buffer_format(report, "External transform tuning value: %u\n", f->externalTuning);
    buffer_format(report, "FTT domain step: %u\n", f->fttDomainStep);
    buffer_format(report, "FTT symmetry bits: %u\n", f->fttSymmetryBits);
    buffer_format(report, "FTT offset bits: %u, step %u, base %d\n", f->fttOffsetBits, f->fttOffsetStep,
                  f->fttOffsetBase);
    if (f->hasSideDeltas) {
        buffer_format(report, "Quantizer side deltas: %u (", f->sideDeltaCount);
        // The deltas are signed bytes, so each goes through int8_t before it is widened: a stored
        // 0xFE prints as -2, not 254.
        for (uint32_t i = 0; i < f->sideDeltasShown; ++i)
            buffer_format(report, i == 0 ? "%d" : ", %d", int32_t(int8_t(f->sideDeltas[i])));
        buffer_format(report, ")\n");
    }
    // The pointer is null unless one of the two tail forms was found whole, so it also serves as
    // the flag for this line.
    if (f->statisticBytes) {
        buffer_format(report, "Encoder statistic bytes: ");
        buffer_append_hex_bytes(report, f->statisticBytes, f->statisticByteCount);
        buffer_format(report, "\n");
    }
}

void describe_rest(GrowBuffer *report, const RegionReportFields *f) {
    if (!f->hasPalette)
        buffer_format(report, "Palette: none\n");
    else
        buffer_format(report, "Palette: %u RGB entries (output colormap, not applied to truecolor output)\n",
                      f->paletteEntries);

    // The stream listing relies on next_region_stream for all its limits. As with the references,
    // cursor.index is 1-based by the time it is printed.
    RegionStreamCursor cursor = region_streams(f);
    RegionStreamEntry stream;
    while (next_region_stream(f, &cursor, &stream))
        buffer_format(report, "Region %u stream: %lu bytes at offset %lu\n", cursor.index, stream.size, stream.offset);

    if (f->secondary == kSecondaryStamp) {
        buffer_format(report, "Encoder stamp: \"");
        buffer_append_field_text(report, f->stamp, f->stampLength);
        buffer_format(report, "\"\n");
    } else if (f->secondary == kSecondaryAttachment) {
        buffer_format(report, "Attachment descriptor: \"");
        buffer_append_field_text(report, f->descriptor, kAtDescriptorLength);
        buffer_format(report, "\"\n");
        describe_attached_sound(report, f->sound, f->soundLength);
    }
}

}  // namespace

const char *region_colour_name(uint32_t colourCode) {
    switch (colourCode) {
    case kRegionColourGray: return "grayscale";
    case kRegionColourYuv: return "YUV 4:2:0";
    case kRegionColourEuv: return "EUV 4:2:0";
    default: return "unknown";
    }
}

const char *region_entropy_name(uint32_t entropyProfile) {
    if (entropyProfile == 1) return "bit/RLE masks";
    if (entropyProfile == 2) return "arithmetic range coder";
    return "unknown";
}

// Judges by the header fields alone, so the outer header can name a secondary section whose
// content read_secondary did not find in the file.
const char *region_secondary_name(const RegionReportFields *f) {
    return f->secondarySize == 0 ? "none" : f->generation < 3 ? "encoder stamp" : "associated sound";
}

// Does no bounds check: i must be below rectanglesShown, or the entry must have been tested with
// has() first, as read_directory does.
RegionRectangle region_rectangle(const RegionReportFields *f, uint32_t i) {
    FieldReader in = field_reader(f->data, f->length);
    const uint64_t at = f->rectanglesAt + kRectangleSize * uint64_t(i);
    return RegionRectangle{in.u16(at + kRectX), in.u16(at + kRectY), in.u16(at + kRectWidth), in.u16(at + kRectHeight)};
}

RegionReferenceCursor region_references(const RegionReportFields *f) { return RegionReferenceCursor{f->referencesAt, 0}; }

// Reads the record at the cursor and moves the cursor behind its name. Records vary in length, so
// they can only be visited in order. Returns false, leaving *reference untouched, after the stored
// count or when the fixed part before the name is cut off.
bool next_region_reference(const RegionReportFields *f, RegionReferenceCursor *cursor, RegionReference *reference) {
    FieldReader in = field_reader(f->data, f->length);
    if (!f->hasReferenceCount || cursor->index >= f->referenceCount || !in.has(cursor->at, kTrName)) return false;
    const uint64_t at = cursor->at;
    reference->width = in.u16(at + kTrWidth);
    reference->height = in.u16(at + kTrHeight);
    reference->identity = in.u32(at + kTrIdentity);
    reference->nameLength = in.u8(at + kTrNameLength);
    // The name points into the file data and is delimited by nameLength, not by a terminator. When
    // it is cut off, the cursor below lands past the end of the file and the next call returns
    // false.
    reference->name = in.has(at + kTrName, reference->nameLength) ? in.data + at + kTrName : nullptr;
    cursor->at = at + kTrName + uint64_t(reference->nameLength);
    ++cursor->index;
    return true;
}

RegionStreamCursor region_streams(const RegionReportFields *f) { return RegionStreamCursor{f->payloadAt, 0, false}; }

bool next_region_stream(const RegionReportFields *f, RegionStreamCursor *cursor, RegionStreamEntry *stream) {
    FieldReader in = field_reader(f->data, f->length);
    const uint32_t listed = f->regionCount < kMaxRegions ? f->regionCount : kMaxRegions;
    // The payload bounds are set only after the external block has been read, hence the test on
    // reach. A length field must lie both in the file and before payloadEnd, so the secondary
    // section is not listed as streams.
    if (f->reach < kRegionReachAll || cursor->done || cursor->index >= listed || !in.has(cursor->at, 4) ||
        cursor->at + 4 > f->payloadEnd)
        return false;
    stream->size = in.u32(cursor->at);
    stream->offset = cursor->at + 4;
    ++cursor->index;
    // A stream longer than the rest of the file ends the listing after it.
    if (stream->size > in.size - stream->offset)
        cursor->done = true;
    else
        cursor->at = stream->offset + stream->size;
    return true;
}

// Fills f in stages and raises reach after each, so reach tells which groups of fields hold stored
// values. The zero initialisation matters: the shown counts, canvas size, flags and pointers start
// from it. The result keeps pointers into data, which must stay alive as long as it is used.
RegionReportFields read_region_report_fields(const uint8_t *data, uint64_t length) {
    RegionReportFields f = {};
    f.data = data;
    f.length = length;
    f.reach = kRegionReachFormat;
    if (length < kRegionHeaderLength) return f;
    FieldReader in = field_reader(data, length);
    read_outer_header(&in, &f);
    f.reach = kRegionReachOuter;

    // The extension bytes push back both the directory size field and the directory. With a
    // 48-byte header and an extension of 4, the directory starts at 52.
    const uint64_t extension = f.extensionLength, r = kRegionHeaderLength + extension;
    if (length < r) return f;
    f.directorySize = in.u16(kRhExtension + extension);
    f.reach = kRegionReachDirectorySize;
    // The transform header is found through the stored directory size, not from where the
    // references end. A directory at 52 with a stored size of 30 puts it at 82, whatever the
    // reference list holds.
    const uint64_t t = r + f.directorySize;

    if (length < r + kRdRectangles) return f;
    read_directory(&in, r, &f);
    f.reach = kRegionReachDirectory;

    if (!in.has(0, t + kThQuantizers)) return f;
    f.rangeSize = in.u16(t + kThRangeSize);
    f.domainSample = in.u16(t + kThDomainSample);
    f.domainStep = in.u16(t + kThDomainStep);
    f.symmetryBits = in.u8(t + kThSymmetryBits);
    f.reach = kRegionReachTransform;

    // read_quantizers sets u only when it returns true, and the external block has no other source
    // for its position, so a false result has to end the reading here.
    uint64_t u = 0;
    if (!read_quantizers(&in, t, &f, &u)) return f;
    f.reach = kRegionReachQuantizers;
    if (!in.has(0, u + kExSize)) return f;
    read_external_block_and_tail(&in, u, &f);
    // Raised before the palette and the secondary section are looked at, because these are
    // optional: when missing they leave their own flags unset instead of lowering reach.
    f.reach = kRegionReachAll;

    // The palette starts at mainSize and opens with a 16-bit entry count, so an auxiliary size
    // below 2 cannot hold one.
    f.hasPalette = f.auxiliarySize >= 2 && in.has(f.mainSize, 2);
    if (f.hasPalette) f.paletteEntries = in.u16(f.mainSize);
    // The payload follows the main header and the auxiliary block. Sizes of 100, 770 and 5000 put
    // it from 870 to 5870, and read_secondary starts at that end, so it has to run last.
    f.payloadAt = uint64_t(f.mainSize) + f.auxiliarySize;
    f.payloadEnd = f.payloadAt + f.payloadSize;
    read_secondary(&in, &f);
    return f;
}

// Prints each group once reach shows that it was read. The reach values are ordered, so every test
// means "stopped before this stage", and the groups must stay in the order in which
// read_region_report_fields raises them. The format line comes first and appears even for an empty
// file.
void describe_region_profile(GrowBuffer *report, const uint8_t *data, uint64_t length) {
    buffer_format(report, "Format: %s\n", kRegionFormatText);
    const RegionReportFields f = read_region_report_fields(data, length);
    if (f.reach == kRegionReachFormat) {
        buffer_format(report, "Header: truncated (%lu of 48 bytes)\n", length);
        return;
    }
    describe_outer_header(report, &f);
    if (f.reach < kRegionReachDirectorySize) return;
    buffer_format(report, "Region directory size: %u bytes\n", f.directorySize);
    if (f.reach < kRegionReachDirectory) return;
    describe_directory(report, &f);
    if (f.reach < kRegionReachTransform) return;
    buffer_format(report, "Range block size: %u pixels\n", f.rangeSize);
    buffer_format(report, "Domain sample size: %u\n", f.domainSample);
    buffer_format(report, "Domain grid step: %u pixels\n", f.domainStep);
    buffer_format(report, "Symmetry bits: %u\n", f.symmetryBits);
    if (f.reach < kRegionReachQuantizers) return;
    describe_quantizers(report, &f);
    if (f.reach < kRegionReachAll) return;
    describe_external_block_and_tail(report, &f);
    describe_rest(report, &f);
}
