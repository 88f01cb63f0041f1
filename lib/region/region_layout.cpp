// Region profile layout check.
//
// check_region_layout(data, length, layout) validates every header and
// section of a kind 2 file in a fixed order and fills the RegionLayout.
// Returns 0, -6 (a generation, family, colour code, entropy profile or
// transform version this system does not decode) or -7 (anything else
// damaged or inconsistent). The first failing check decides the code, so the
// order below is part of the contract. Every field is read through the
// bounded readers after its extent has been checked; sums of offsets taken
// from the file are 64-bit and cannot wrap. Nothing is allocated.
#include <cstring>

#include "fields.h"
#include "ifsdecode.h"
#include "region/region_header.h"
#include "region/region_layout.h"

namespace {

const char kAttachmentDescriptor[32] = "Image Carousel image/sound file";  // 31 characters and a zero
// Both stamps are exactly 14 characters, matching kEncoderStampLength, so the comparison covers
// the text without the literal's terminating zero.
const char kStampA[] = "VS##IFX000VP20";
const char kStampB[] = "VS##LTS000ST30";

// The S sound bytes at `start` (already known to lie inside the file) must be
// a RIFF/WAVE file with exactly one plain PCM "fmt " chunk and a "data" chunk,
// whose chunks fill the S bytes exactly.
bool valid_wave(FieldReader *in, uint64_t start, uint64_t size) {
    // The size test comes first because the form name occupies bytes 8 to 11; it also keeps size -
    // 8 below from wrapping.
    if (size < kWaveFirstChunk || !in->equals(start, "RIFF", 4) || !in->equals(start + kWaveForm, "WAVE", 4))
        return false;
    if (in->u32(start + kWaveSize) != size - 8) return false;
    bool sawFormat = false, sawData = false;
    uint64_t offset = kWaveFirstChunk;
    // The walk ends only when the chunks land exactly on size. Each pass advances by at least 8
    // bytes, and the check at the bottom keeps offset <= size, so size - offset never wraps.
    while (offset != size) {
        if (size - offset < kChunkBody) return false;
        uint64_t chunk = start + offset;
        uint64_t chunkSize = in->u32(chunk + kChunkSize);
        // The stored size is compared with the room left instead of being added to an offset, so a
        // body that overruns the sound is refused before any of its fields are read.
        if (chunkSize > size - offset - kChunkBody) return false;
        if (in->equals(chunk, "fmt ", 4)) {
            // A second "fmt " chunk fails here, while "data" may repeat, be empty or come before
            // "fmt ". The minimum of 16 bytes covers the six fields read below; a longer body is
            // accepted and its rest ignored.
            if (sawFormat || chunkSize < kFmtMinimumSize) return false;
            sawFormat = true;
            uint64_t body = chunk + kChunkBody;
            uint32_t formatTag = in->u16(body + kFmtTag);
            uint32_t channels = in->u16(body + kFmtChannels);
            uint32_t sampleRate = in->u32(body + kFmtSampleRate);
            uint32_t byteRate = in->u32(body + kFmtByteRate);
            uint32_t blockAlign = in->u16(body + kFmtBlockAlign);
            uint32_t bitsPerSample = in->u16(body + kFmtBitsPerSample);
            if (formatTag != 1 || channels == 0 || sampleRate == 0 || bitsPerSample == 0) return false;
            // Sample widths round up to whole bytes: 2 channels of 12 bits need a block of 2 x
            // ((12 + 7) / 8) = 4 bytes.
            if (uint64_t(blockAlign) != uint64_t(channels) * ((uint64_t(bitsPerSample) + 7) / 8)) return false;
            // The product is taken modulo 2^32, the width of the stored field. For example, 44100
            // frames of 4 bytes give 176400.
            if (byteRate != uint32_t(sampleRate * blockAlign)) return false;
        } else if (in->equals(chunk, "data", 4)) {
            sawData = true;
        }
        // Bodies are padded to an even length, so a 5-byte body advances 8 + 5 + 1 = 14 bytes. The
        // pad byte counts towards the sound size even after the last chunk.
        offset += kChunkBody + chunkSize + (chunkSize & 1);
        if (offset > size) return false;  // the pad byte lies past the end
    }
    return sawFormat && sawData;
}

int check_secondary(FieldReader *in, uint32_t generation, uint64_t start, uint64_t secondarySize) {
    const uint64_t length = in->size;
    // With no secondary section the file has to stop where the payload ends; trailing bytes are
    // damage. The other branches demand an exact file length in the same way.
    if (secondarySize == 0) return length == start ? 0 : IFSDECODE_ERR_DAMAGED;
    if (generation <= 2) {
        if (secondarySize != kEncoderStampLength || length != start + kEncoderStampLength) return IFSDECODE_ERR_DAMAGED;
        if (!in->equals(start, kStampA, kEncoderStampLength) && !in->equals(start, kStampB, kEncoderStampLength))
            return IFSDECODE_ERR_DAMAGED;
        return 0;
    }
    // For generations 3 and 4 the stored size counts the sound alone, not the 106 bytes before it:
    // a 44-byte sound ends the file at start + 150. This equality also bounds every read that
    // follows, including those in valid_wave.
    if (length != start + kAtSound + secondarySize) return IFSDECODE_ERR_DAMAGED;
    if (in->u32(start + kAtVersion) != 1 || in->u16(start + kAtKind) != 1) return IFSDECODE_ERR_DAMAGED;
    if (!in->equals(start + kAtDescriptor, kAttachmentDescriptor, kAtDescriptorLength)) return IFSDECODE_ERR_DAMAGED;
    if (in->u32(start + kAtSoundSize) != secondarySize) return IFSDECODE_ERR_DAMAGED;
    for (uint64_t i = 0; i < kAtZeroLength; ++i)
        if (in->u8(start + kAtZero + i) != 0) return IFSDECODE_ERR_DAMAGED;
    return valid_wave(in, start + kAtSound, secondarySize) ? 0 : IFSDECODE_ERR_DAMAGED;
}

// Rectangles are half-open, so neighbours that merely touch do not overlap: x 0 with width 8 and x
// 8 fail the test 8 < 8. Coordinates and sizes are at most 65535, so the sums fit in 32 bits.
bool overlaps(const RegionRect &a, const RegionRect &b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Reads the rectangles, then checks overlap, coverage and the coded canvas.
int check_rectangles(FieldReader *in, uint64_t first, RegionLayout *layout) {
    // The caller has already limited n to kMaxRegions and checked that the directory holds n
    // rectangles, which is what bounds both the reads and the writes to regions[].
    const uint32_t n = layout->regionCount;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t at = first + kRectangleSize * uint64_t(i);
        RegionRect rect = {int32_t(in->u16(at + kRectX)), int32_t(in->u16(at + kRectY)),
                           int32_t(in->u16(at + kRectWidth)), int32_t(in->u16(at + kRectHeight))};
        if (rect.width == 0 || rect.height == 0) return IFSDECODE_ERR_DAMAGED;
        // The OR has its low three bits clear only if all four values are multiples of 8. A width
        // of 20, for example, leaves bit 2 set and is refused.
        if ((rect.x | rect.y | rect.width | rect.height) & 7) return IFSDECODE_ERR_DAMAGED;
        layout->regions[i] = rect;
    }
    // Overlap has to be ruled out before the areas are summed; otherwise a doubly covered part
    // could make up for a gap. The cost is quadratic, about 8.4 million pairs at 4096 regions.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (overlaps(layout->regions[i], layout->regions[j])) return IFSDECODE_ERR_DAMAGED;
    // The area needs 64 bits: 65535 x 65535 is 4294836225, too large for a signed 32-bit value.
    const int64_t w = layout->width, h = layout->height;
    int64_t covered = 0;
    uint32_t canvasWidth = 0, canvasHeight = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const RegionRect &r = layout->regions[i];
        int64_t right = r.x + r.width, bottom = r.y + r.height;
        // Only the part inside the image counts as coverage, while the canvas keeps the full
        // extent. For an image 100 wide, a rectangle at x 96 with width 8 covers 4 columns and
        // extends the canvas to 104.
        int64_t insideRight = right < w ? right : w, insideBottom = bottom < h ? bottom : h;
        // Without this test, a rectangle beyond both the right and bottom edges would multiply two
        // negative lengths into a positive area.
        if (r.x < insideRight && r.y < insideBottom) covered += (insideRight - r.x) * (insideBottom - r.y);
        if (uint32_t(right) > canvasWidth) canvasWidth = uint32_t(right);
        if (uint32_t(bottom) > canvasHeight) canvasHeight = uint32_t(bottom);
    }
    // Since the rectangles are disjoint, a clipped area equal to the image area proves that every
    // pixel belongs to exactly one region.
    if (covered != w * h) return IFSDECODE_ERR_DAMAGED;
    layout->canvasWidth = canvasWidth;
    layout->canvasHeight = canvasHeight;
    return 0;
}

// References from `at` up to `end` (the transform header). Returns the
// offset where the last one ends, or 0 when one breaks a rule.
uint64_t check_references(FieldReader *in, uint64_t at, uint64_t end, uint32_t count, RegionLayout *layout) {
    for (uint32_t i = 0; i < count; ++i) {
        // The room left is tested before the subtraction is relied on, and 9 bytes must remain for
        // the fixed fields. That also guarantees end - name cannot wrap below.
        if (at > end || end - at < kTrName) return 0;
        uint32_t width = in->u16(at + kTrWidth), height = in->u16(at + kTrHeight),
                 identity = in->u32(at + kTrIdentity);
        uint32_t nameLength = in->u8(at + kTrNameLength);
        if (width == 0 || height == 0 || nameLength == 0) return 0;
        uint64_t name = at + kTrName;
        if (end - name < nameLength) return 0;
        // A name is text followed by optional zero padding. Once a zero has been seen, a nonzero
        // byte fails, so "A", 0, "B" is refused while "A", 0, 0 passes.
        bool padding = false;
        for (uint32_t k = 0; k < nameLength; ++k) {
            uint32_t byte = in->u8(name + k);
            if (byte == 0) {
                padding = true;
            } else if (padding) {
                return 0;
            }
        }
        // Only the first reference is stored; later ones are just validated and stepped over.
        if (i == 0) {
            TemplateRef *first = &layout->firstTemplate;
            first->width = width;
            first->height = height;
            first->identity = identity;
            uint32_t k = 0;
            // The length comes from one byte, so at most 255 characters are copied and the
            // terminator still fits in name[256].
            for (; k < nameLength && in->u8(name + k) != 0; ++k) first->name[k] = char(in->u8(name + k));
            first->name[k] = 0;
        }
        at = name + nameLength;
    }
    return at;
}

bool valid_quantizer(uint32_t kind, uint32_t bits, uint32_t step) {
    return kind >= 4 && kind <= 8 && bits >= 1 && bits <= 12 && step != 0;
}

// Quantizer section at t + 7; returns U (its end) or 0 when it is invalid.
uint64_t check_quantizers(FieldReader *in, uint64_t t, uint64_t mainSize, RegionLayout *layout) {
    if (layout->minorVersion == 1) {
        if (t + kQ1Kinds > mainSize) return 0;
        uint32_t bits = in->u8(t + kQ1Bits), step = in->u8(t + kQ1Step);
        int32_t base = in->i16(t + kQ1Base);
        uint32_t count = in->u16(t + kQ1Count);
        // The count is limited to 2 before it sizes the list of kinds and indexes quantizers[].
        if (count < 1 || count > 2 || bits < 1 || bits > 12 || step == 0) return 0;
        if (t + kQ1Kinds + 2 * count > mainSize) return 0;
        layout->quantizerCount = count;
        for (uint32_t j = 0; j < count; ++j) {
            uint32_t kind = in->u16(t + kQ1Kinds + 2 * j);
            if (!valid_quantizer(kind, bits, step)) return 0;
            layout->quantizers[j] = QuantizerSpec{kind, bits, step, base};
        }
        // Minor version 1 derives the deblocking step as eight times the shared step, so 4 gives
        // 32. Versions 2 and 3 take the smallest entry step unscaled.
        layout->deblockStep = step * 8;
        return t + kQ1Kinds + 2 * count;
    }
    if (t + kQ2Entries > mainSize) return 0;
    uint32_t count = in->u16(t + kQ2Count);
    if (count < 1 || count > 2 || t + kQ2Entries + kQ2EntrySize * count > mainSize) return 0;
    layout->quantizerCount = count;
    // 255 is the largest value a one-byte step can hold, so starting there yields the true
    // minimum: steps 6 and 4 give 4.
    uint32_t smallestStep = 255;
    for (uint32_t j = 0; j < count; ++j) {
        uint64_t entry = t + kQ2Entries + kQ2EntrySize * j;
        QuantizerSpec q = {in->u16(entry + kQeKind), in->u8(entry + kQeBits), in->u8(entry + kQeStep),
                           in->i16(entry + kQeBase)};
        if (!valid_quantizer(q.kind, q.bits, q.step)) return 0;
        layout->quantizers[j] = q;
        if (q.step < smallestStep) smallestStep = q.step;
    }
    layout->deblockStep = smallestStep;
    return t + kQ2Entries + kQ2EntrySize * count;
}

// External transform block at u and the tail after it; returns the end of
// the tail or 0 when either is invalid.
uint64_t check_external_and_tail(FieldReader *in, uint64_t u, uint64_t mainSize, RegionLayout *layout) {
    if (u + kExSize > mainSize) return 0;
    uint32_t tuning = in->u16(u + kExTuning);
    uint32_t offsetBits = in->u8(u + kExOffsetBits), offsetStep = in->u8(u + kExOffsetStep);
    if (in->u16(u + kExKind) != 8 || (tuning != 1 && tuning != 3) || in->u16(u + kExZero) != 0 ||
        in->u16(u + kExDomainStep) != 1 || in->u8(u + kExSymmetryBits) != 3 || offsetBits < 1 || offsetBits > 12 ||
        offsetStep == 0)
        return 0;
    layout->fttOffsetBits = offsetBits;
    layout->fttOffsetStep = offsetStep;
    layout->fttOffsetBase = in->i16(u + kExOffsetBase);

    const uint64_t tail = u + kExTail;
    // Minor version 3 has this tail whatever its quantizer count, so it must be tested before the
    // two-quantizer case.
    if (layout->minorVersion == 3) {
        if (tail + 1 > mainSize) return 0;
        uint32_t count = in->u8(tail);
        // The limit of 8 matches sideDeltas[]. The tail takes 1 + count + 4 bytes, so 3 deltas
        // make 8; the statistic bytes are stepped over unread.
        if (count > 8 || tail + 1 + count + kTailStatisticBytes > mainSize) return 0;
        layout->sideDeltaCount = count;
        for (uint32_t i = 0; i < count; ++i) layout->sideDeltas[i] = in->i8(tail + 1 + i);
        return tail + 1 + count + kTailStatisticBytes;
    }
    if (layout->quantizerCount == 2) {
        if (tail + kTailTwoQuantizerBytes > mainSize || in->u8(tail) != 0) return 0;
        return tail + kTailTwoQuantizerBytes;
    }
    // With one quantizer in minor versions 1 and 2 there is no tail, and the main header must end
    // right after the external block.
    return tail;
}

int check_main_header(FieldReader *in, RegionLayout *layout, uint64_t *mainSizeOut) {
    const uint64_t length = in->size;
    if (length < kRegionHeaderLength) return IFSDECODE_ERR_DAMAGED;

    uint32_t generation = in->u8(kRhGeneration);
    if (generation < 1 || generation > 4 || in->u8(kRhFamily) != 3) return IFSDECODE_ERR_UNSUPPORTED;
    layout->generation = generation;

    // Gray files must declare 8 bits and both colour modes 24. An unknown code is unsupported, but
    // a known code with the wrong depth is damaged.
    uint32_t colourCode = in->u16(kRhColourCode), expectedDepth = 24;
    if (colourCode == kRegionColourGray) {
        layout->chromaMode = kChromaGray;
        expectedDepth = 8;
    } else if (colourCode == kRegionColourYuv) {
        layout->chromaMode = kChromaYuv;
    } else if (colourCode == kRegionColourEuv) {
        layout->chromaMode = kChromaEuv;
    } else {
        return IFSDECODE_ERR_UNSUPPORTED;
    }
    if (in->u16(kRhOutputDepth) != expectedDepth) return IFSDECODE_ERR_DAMAGED;

    layout->entropyProfile = in->u16(kRhEntropyProfile);
    layout->minorVersion = in->u8(kRhTransformMinor);
    if (layout->entropyProfile < 1 || layout->entropyProfile > 2 || in->u8(kRhTransformMajor) != 3 ||
        layout->minorVersion < 1 || layout->minorVersion > 3)
        return IFSDECODE_ERR_UNSUPPORTED;

    if (in->u16(kRhOriginX) != 0 || in->u16(kRhOriginY) != 0) return IFSDECODE_ERR_DAMAGED;

    layout->width = in->u16(kRhWidth);
    layout->height = in->u16(kRhHeight);
    const uint64_t mainSize = in->u16(kRhMainSize), extension = in->u16(kRhExtensionLength);
    // These bounds put the extension and the directory size inside the file before they are read.
    // With 4 extension bytes, those occupy 46 to 49, the size word 50 to 51, and the directory
    // starts at 52.
    if (layout->width == 0 || layout->height == 0 || in->u16(kRhStoredWidth) != layout->width ||
        in->u16(kRhStoredHeight) != layout->height || mainSize > length || extension + kRegionHeaderLength > mainSize)
        return IFSDECODE_ERR_DAMAGED;

    for (uint64_t i = 0; i < extension; ++i)
        if (in->u8(kRhExtension + i) != 0) return IFSDECODE_ERR_DAMAGED;

    const uint64_t r = kRegionHeaderLength + extension;
    const uint64_t directorySize = in->u16(kRhExtension + extension);
    if (directorySize + 20 != in->u16(kRhTransformHeaderLength) || directorySize < kRdFixedSize ||
        r + directorySize > mainSize)
        return IFSDECODE_ERR_DAMAGED;
    const uint64_t t = r + directorySize;

    if (in->u32(r + kRdTarget) == 0 || in->u32(r + kRdLayoutCode) == 0 || in->u8(r + kRdZero) != 0)
        return IFSDECODE_ERR_DAMAGED;

    uint32_t countByte = in->u8(r + kRdCountByte), word = in->u32(r + kRdCountWord);
    if (countByte != 0 && word == 0) return IFSDECODE_ERR_DAMAGED;
    // A nonzero count byte wins and the word is then only required to be nonzero: byte 5 with word
    // 300 means 5 regions, byte 0 with word 300 means 300.
    uint64_t count = countByte != 0 ? countByte : word;
    // The count is 64-bit here, so even the largest stored word cannot wrap the product. Three
    // regions need a directory of at least 8 x 3 + 15 = 39 bytes.
    if (count < 1 || count > kMaxRegions || kRectangleSize * count + kRdFixedSize > directorySize)
        return IFSDECODE_ERR_DAMAGED;
    layout->regionCount = uint32_t(count);

    int code = check_rectangles(in, r + kRdRectangles, layout);
    if (code != 0) return code;

    const uint64_t referenceCountAt = r + kRdRectangles + kRectangleSize * count;
    layout->templateRefCount = in->u8(referenceCountAt);
    uint64_t directoryEnd = check_references(in, referenceCountAt + 1, t, layout->templateRefCount, layout);
    // The references have to end exactly at the transform header, leaving no unused directory
    // bytes. The tail must meet the main header size in the same way.
    if (directoryEnd == 0 || directoryEnd != t) return IFSDECODE_ERR_DAMAGED;

    if (t + kThQuantizers > mainSize || in->u16(t + kThRangeSize) != 4 || in->u16(t + kThDomainSample) != 4 ||
        in->u16(t + kThDomainStep) != 2 || in->u8(t + kThSymmetryBits) != 3)
        return IFSDECODE_ERR_DAMAGED;

    uint64_t u = check_quantizers(in, t, mainSize, layout);
    if (u == 0) return IFSDECODE_ERR_DAMAGED;
    uint64_t tailEnd = check_external_and_tail(in, u, mainSize, layout);
    if (tailEnd == 0 || tailEnd != mainSize) return IFSDECODE_ERR_DAMAGED;
    *mainSizeOut = mainSize;
    return 0;
}

}  // namespace

int check_region_layout(const uint8_t *data, uint64_t length, RegionLayout *layout) {
    // Clearing first makes optional fields, such as the first template or side deltas, read as 0
    // when absent. After a failure the layout may be partly filled, so it is usable only when 0 is
    // returned.
    memset(layout, 0, sizeof *layout);
    FieldReader in = field_reader(data, length);
    uint64_t mainSize = 0;
    int code = check_main_header(&in, layout, &mainSize);
    if (code != 0) return code;

    const uint64_t auxiliarySize = in.u16(kRhAuxiliarySize);
    if (auxiliarySize == 1) return IFSDECODE_ERR_DAMAGED;
    if (auxiliarySize >= 2) {
        // The palette is a 2-byte entry count plus 3 bytes per entry, so 256 entries take 770
        // bytes and a size of 1 is impossible. The count needs its own bound because the main
        // header may end at the end of the file.
        if (!in.has(mainSize, 2) || 3 * uint64_t(in.u16(mainSize)) + 2 != auxiliarySize) return IFSDECODE_ERR_DAMAGED;
    }

    const uint64_t payloadOffset = mainSize + auxiliarySize;
    const uint64_t payloadSize = in.u32(kRhPayloadSize);
    // This one comparison bounds the palette as well as the payload, and gives check_secondary a
    // start that is not past the end of the file.
    if (payloadOffset + payloadSize > length) return IFSDECODE_ERR_DAMAGED;
    layout->payloadOffset = payloadOffset;
    layout->payloadSize = payloadSize;

    code = check_secondary(&in, layout->generation, payloadOffset + payloadSize, in.u32(kRhSecondarySize));
    if (code != 0) return code;
    // Every read above was bounded before it was made; a read that still
    // fell outside the file would mean a missed bound, so refuse the file.
    return in.ok ? 0 : IFSDECODE_ERR_DAMAGED;
}
