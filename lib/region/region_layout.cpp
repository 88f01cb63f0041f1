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
#include "region/region_layout.h"

namespace {

const char kAttachmentDescriptor[32] = "Image Carousel image/sound file";  // 31 characters and a zero
const char kStampA[] = "VS##IFX000VP20";
const char kStampB[] = "VS##LTS000ST30";

struct FieldReader {
    const uint8_t *data;
    uint64_t length;
    int ok;
    uint32_t u8(uint64_t offset) { return read_u8(data, length, offset, &ok); }
    uint32_t u16(uint64_t offset) { return read_u16le(data, length, offset, &ok); }
    uint32_t u32(uint64_t offset) { return read_u32le(data, length, offset, &ok); }
    int32_t i16(uint64_t offset) { return read_i16le(data, length, offset, &ok); }
    bool equals(uint64_t offset, const char *text, uint64_t count) {
        if (!fits(length, offset, count)) {
            ok = 0;
            return false;
        }
        return memcmp(data + offset, text, count) == 0;
    }
};

// The S sound bytes at `start` (already known to lie inside the file) must be
// a RIFF/WAVE file with exactly one plain PCM "fmt " chunk and a "data" chunk,
// whose chunks fill the S bytes exactly.
bool valid_wave(FieldReader *in, uint64_t start, uint64_t size) {
    if (size < 12 || !in->equals(start, "RIFF", 4) || !in->equals(start + 8, "WAVE", 4)) return false;
    if (in->u32(start + 4) != size - 8) return false;
    bool sawFormat = false, sawData = false;
    uint64_t offset = 12;
    while (offset != size) {
        if (size - offset < 8) return false;
        uint64_t chunk = start + offset;
        uint64_t chunkSize = in->u32(chunk + 4);
        if (chunkSize > size - offset - 8) return false;
        if (in->equals(chunk, "fmt ", 4)) {
            if (sawFormat || chunkSize < 16) return false;
            sawFormat = true;
            uint64_t body = chunk + 8;
            uint32_t formatTag = in->u16(body);
            uint32_t channels = in->u16(body + 2);
            uint32_t sampleRate = in->u32(body + 4);
            uint32_t byteRate = in->u32(body + 8);
            uint32_t blockAlign = in->u16(body + 12);
            uint32_t bitsPerSample = in->u16(body + 14);
            if (formatTag != 1 || channels == 0 || sampleRate == 0 || bitsPerSample == 0) return false;
            if (uint64_t(blockAlign) != uint64_t(channels) * ((uint64_t(bitsPerSample) + 7) / 8)) return false;
            if (byteRate != uint32_t(sampleRate * blockAlign)) return false;
        } else if (in->equals(chunk, "data", 4)) {
            sawData = true;
        }
        offset += 8 + chunkSize + (chunkSize & 1);
        if (offset > size) return false;  // the pad byte lies past the end
    }
    return sawFormat && sawData;
}

int check_secondary(FieldReader *in, uint32_t generation, uint64_t start, uint64_t secondarySize) {
    const uint64_t length = in->length;
    if (secondarySize == 0) return length == start ? 0 : IFSDECODE_ERR_DAMAGED;
    if (generation <= 2) {
        if (secondarySize != 14 || length != start + 14) return IFSDECODE_ERR_DAMAGED;
        if (!in->equals(start, kStampA, 14) && !in->equals(start, kStampB, 14)) return IFSDECODE_ERR_DAMAGED;
        return 0;
    }
    if (length != start + 106 + secondarySize) return IFSDECODE_ERR_DAMAGED;
    if (in->u32(start) != 1 || in->u16(start + 4) != 1) return IFSDECODE_ERR_DAMAGED;
    if (!in->equals(start + 6, kAttachmentDescriptor, 32)) return IFSDECODE_ERR_DAMAGED;
    if (in->u32(start + 86) != secondarySize) return IFSDECODE_ERR_DAMAGED;
    for (uint64_t i = 0; i < 16; ++i)
        if (in->u8(start + 90 + i) != 0) return IFSDECODE_ERR_DAMAGED;
    return valid_wave(in, start + 106, secondarySize) ? 0 : IFSDECODE_ERR_DAMAGED;
}

bool overlaps(const RegionRect &a, const RegionRect &b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Reads the rectangles, then checks overlap, coverage and the coded canvas.
int check_rectangles(FieldReader *in, uint64_t first, RegionLayout *layout) {
    const uint32_t n = layout->regionCount;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t at = first + 8 * uint64_t(i);
        RegionRect rect = {int32_t(in->u16(at)), int32_t(in->u16(at + 2)), int32_t(in->u16(at + 4)),
                           int32_t(in->u16(at + 6))};
        if (rect.width == 0 || rect.height == 0) return IFSDECODE_ERR_DAMAGED;
        if ((rect.x | rect.y | rect.width | rect.height) & 7) return IFSDECODE_ERR_DAMAGED;
        layout->regions[i] = rect;
    }
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (overlaps(layout->regions[i], layout->regions[j])) return IFSDECODE_ERR_DAMAGED;
    const int64_t w = layout->width, h = layout->height;
    int64_t covered = 0;
    uint32_t canvasWidth = 0, canvasHeight = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const RegionRect &r = layout->regions[i];
        int64_t right = r.x + r.width, bottom = r.y + r.height;
        int64_t insideRight = right < w ? right : w, insideBottom = bottom < h ? bottom : h;
        if (r.x < insideRight && r.y < insideBottom) covered += (insideRight - r.x) * (insideBottom - r.y);
        if (uint32_t(right) > canvasWidth) canvasWidth = uint32_t(right);
        if (uint32_t(bottom) > canvasHeight) canvasHeight = uint32_t(bottom);
    }
    if (covered != w * h) return IFSDECODE_ERR_DAMAGED;
    layout->canvasWidth = canvasWidth;
    layout->canvasHeight = canvasHeight;
    return 0;
}

// References from `at` up to `end` (the transform header). Returns the
// offset where the last one ends, or 0 when one breaks a rule.
uint64_t check_references(FieldReader *in, uint64_t at, uint64_t end, uint32_t count, RegionLayout *layout) {
    for (uint32_t i = 0; i < count; ++i) {
        if (at > end || end - at < 9) return 0;
        uint32_t width = in->u16(at), height = in->u16(at + 2), identity = in->u32(at + 4);
        uint32_t nameLength = in->u8(at + 8);
        if (width == 0 || height == 0 || nameLength == 0) return 0;
        uint64_t name = at + 9;
        if (end - name < nameLength) return 0;
        bool padding = false;
        for (uint32_t k = 0; k < nameLength; ++k) {
            uint32_t byte = in->u8(name + k);
            if (byte == 0) {
                padding = true;
            } else if (padding) {
                return 0;
            }
        }
        if (i == 0) {
            TemplateRef *first = &layout->firstTemplate;
            first->width = width;
            first->height = height;
            first->identity = identity;
            uint32_t k = 0;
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
        if (t + 13 > mainSize) return 0;
        uint32_t bits = in->u8(t + 7), step = in->u8(t + 8);
        int32_t base = in->i16(t + 9);
        uint32_t count = in->u16(t + 11);
        if (count < 1 || count > 2 || bits < 1 || bits > 12 || step == 0) return 0;
        if (t + 13 + 2 * count > mainSize) return 0;
        layout->quantizerCount = count;
        for (uint32_t j = 0; j < count; ++j) {
            uint32_t kind = in->u16(t + 13 + 2 * j);
            if (!valid_quantizer(kind, bits, step)) return 0;
            layout->quantizers[j] = QuantizerSpec{kind, bits, step, base};
        }
        layout->deblockStep = step * 8;
        return t + 13 + 2 * count;
    }
    if (t + 9 > mainSize) return 0;
    uint32_t count = in->u16(t + 7);
    if (count < 1 || count > 2 || t + 9 + 6 * count > mainSize) return 0;
    layout->quantizerCount = count;
    uint32_t smallestStep = 255;
    for (uint32_t j = 0; j < count; ++j) {
        uint64_t entry = t + 9 + 6 * j;
        QuantizerSpec q = {in->u16(entry), in->u8(entry + 2), in->u8(entry + 3), in->i16(entry + 4)};
        if (!valid_quantizer(q.kind, q.bits, q.step)) return 0;
        layout->quantizers[j] = q;
        if (q.step < smallestStep) smallestStep = q.step;
    }
    layout->deblockStep = smallestStep;
    return t + 9 + 6 * count;
}

// External transform block at u and the tail after it; returns the end of
// the tail or 0 when either is invalid.
uint64_t check_external_and_tail(FieldReader *in, uint64_t u, uint64_t mainSize, RegionLayout *layout) {
    if (u + 13 > mainSize) return 0;
    uint32_t tuning = in->u16(u + 2);
    uint32_t offsetBits = in->u8(u + 9), offsetStep = in->u8(u + 10);
    if (in->u16(u) != 8 || (tuning != 1 && tuning != 3) || in->u16(u + 4) != 0 || in->u16(u + 6) != 1 ||
        in->u8(u + 8) != 3 || offsetBits < 1 || offsetBits > 12 || offsetStep == 0)
        return 0;
    layout->fttOffsetBits = offsetBits;
    layout->fttOffsetStep = offsetStep;
    layout->fttOffsetBase = in->i16(u + 11);

    if (layout->minorVersion == 3) {
        if (u + 14 > mainSize) return 0;
        uint32_t count = in->u8(u + 13);
        if (count > 8 || u + 18 + count > mainSize) return 0;
        layout->sideDeltaCount = count;
        for (uint32_t i = 0; i < count; ++i) layout->sideDeltas[i] = int8_t(uint8_t(in->u8(u + 14 + i)));
        return u + 18 + count;
    }
    if (layout->quantizerCount == 2) {
        if (u + 18 > mainSize || in->u8(u + 13) != 0) return 0;
        return u + 18;
    }
    return u + 13;
}

int check_main_header(FieldReader *in, RegionLayout *layout, uint64_t *mainSizeOut) {
    const uint64_t length = in->length;
    if (length < 48) return IFSDECODE_ERR_DAMAGED;

    uint32_t generation = in->u8(4);
    if (generation < 1 || generation > 4 || in->u8(5) != 3) return IFSDECODE_ERR_UNSUPPORTED;
    layout->generation = generation;

    uint32_t colourCode = in->u16(6), expectedDepth = 24;
    if (colourCode == 0x0101) {
        layout->chromaMode = kChromaGray;
        expectedDepth = 8;
    } else if (colourCode == 0x0102) {
        layout->chromaMode = kChromaYuv;
    } else if (colourCode == 0x0104) {
        layout->chromaMode = kChromaEuv;
    } else {
        return IFSDECODE_ERR_UNSUPPORTED;
    }
    if (in->u16(12) != expectedDepth) return IFSDECODE_ERR_DAMAGED;

    layout->entropyProfile = in->u16(14);
    layout->minorVersion = in->u8(29);
    if (layout->entropyProfile < 1 || layout->entropyProfile > 2 || in->u8(28) != 3 || layout->minorVersion < 1 ||
        layout->minorVersion > 3)
        return IFSDECODE_ERR_UNSUPPORTED;

    if (in->u16(32) != 0 || in->u16(34) != 0) return IFSDECODE_ERR_DAMAGED;

    layout->width = in->u16(36);
    layout->height = in->u16(38);
    const uint64_t mainSize = in->u16(16), extension = in->u16(44);
    if (layout->width == 0 || layout->height == 0 || in->u16(40) != layout->width ||
        in->u16(42) != layout->height || mainSize > length || extension + 48 > mainSize)
        return IFSDECODE_ERR_DAMAGED;

    for (uint64_t i = 0; i < extension; ++i)
        if (in->u8(46 + i) != 0) return IFSDECODE_ERR_DAMAGED;

    const uint64_t r = 48 + extension;
    const uint64_t directorySize = in->u16(46 + extension);
    if (directorySize + 20 != in->u16(30) || directorySize < 15 || r + directorySize > mainSize) return IFSDECODE_ERR_DAMAGED;
    const uint64_t t = r + directorySize;

    if (in->u32(r) == 0 || in->u32(r + 4) == 0 || in->u8(r + 8) != 0) return IFSDECODE_ERR_DAMAGED;

    uint32_t countByte = in->u8(r + 13), word = in->u32(r + 9);
    if (countByte != 0 && word == 0) return IFSDECODE_ERR_DAMAGED;
    uint64_t count = countByte != 0 ? countByte : word;
    if (count < 1 || count > kMaxRegions || 8 * count + 15 > directorySize) return IFSDECODE_ERR_DAMAGED;
    layout->regionCount = uint32_t(count);

    int code = check_rectangles(in, r + 14, layout);
    if (code != 0) return code;

    const uint64_t referenceCountAt = r + 14 + 8 * count;
    layout->templateRefCount = in->u8(referenceCountAt);
    uint64_t directoryEnd = check_references(in, referenceCountAt + 1, t, layout->templateRefCount, layout);
    if (directoryEnd == 0 || directoryEnd != t) return IFSDECODE_ERR_DAMAGED;

    if (t + 7 > mainSize || in->u16(t) != 4 || in->u16(t + 2) != 4 || in->u16(t + 4) != 2 || in->u8(t + 6) != 3)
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
    memset(layout, 0, sizeof *layout);
    FieldReader in = {data, length, 1};
    uint64_t mainSize = 0;
    int code = check_main_header(&in, layout, &mainSize);
    if (code != 0) return code;

    const uint64_t auxiliarySize = in.u16(18);
    if (auxiliarySize == 1) return IFSDECODE_ERR_DAMAGED;
    if (auxiliarySize >= 2) {
        if (!fits(length, mainSize, 2) || 3 * uint64_t(in.u16(mainSize)) + 2 != auxiliarySize) return IFSDECODE_ERR_DAMAGED;
    }

    const uint64_t payloadOffset = mainSize + auxiliarySize;
    const uint64_t payloadSize = in.u32(20);
    if (payloadOffset + payloadSize > length) return IFSDECODE_ERR_DAMAGED;
    layout->payloadOffset = payloadOffset;
    layout->payloadSize = payloadSize;

    code = check_secondary(&in, layout->generation, payloadOffset + payloadSize, in.u32(24));
    if (code != 0) return code;
    // Every read above was bounded before it was made; a read that still
    // fell outside the file would mean a missed bound, so refuse the file.
    return in.ok ? 0 : IFSDECODE_ERR_DAMAGED;
}
