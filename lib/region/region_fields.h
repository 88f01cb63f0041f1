// What the information report shows of a region profile file, read once and
// rendered twice: as report lines (describe_region_profile) and as JSON
// members (region_profile_json). Values are as stored, valid or not.
//
// The report reads the file in stored order and stops quietly at the first
// structure that is cut off; `reach` says how far it got, and every field of
// a stage beyond it is 0. Lists whose entries are read one after another
// (rectangles, template references, region streams) are walked by the
// cursors below, so both renderings list exactly the same entries.
#ifndef IFSDECODE_REGION_FIELDS_H
#define IFSDECODE_REGION_FIELDS_H

#include <cstdint>

#include "region/sound_report.h"

enum RegionReach {
    kRegionReachFormat = 0,     // shorter than the 48-byte outer header
    kRegionReachOuter,          // the outer header
    kRegionReachDirectorySize,  // the directory size after the extension
    kRegionReachDirectory,      // the directory's fixed fields, rectangles and references
    kRegionReachTransform,      // the transform header
    kRegionReachQuantizers,     // the quantizer section's count and entries
    kRegionReachAll,            // the external block, tail, palette, streams and secondary section
};

enum RegionSecondaryShown { kSecondaryNotShown = 0, kSecondaryStamp, kSecondaryAttachment };

// The "Format" text of the report and the document.
inline constexpr char kRegionFormatText[] = "FTC region profile (Part II)";

struct RegionQuantizerFields {
    uint32_t kind, bits, step;
    int32_t base;
};

struct RegionReportFields {
    const uint8_t *data;
    uint64_t length;
    RegionReach reach;

    // Outer header.
    uint32_t generation, family, colourCode, outputDepth, entropyProfile;
    const uint8_t *encoderInfo;  // 4 bytes
    uint32_t mainSize, auxiliarySize, payloadSize, secondarySize;
    uint32_t transformMajor, transformMinor, transformHeaderLength;
    uint32_t originX, originY, width, height, storedWidth, storedHeight, extensionLength;
    uint32_t directorySize;

    // Directory.
    uint32_t target, layoutCode;
    bool countEscape;         // the count byte is 0: the 32-bit word is the count
    uint32_t workspaceLimit;  // the 32-bit word when the count byte is not 0
    uint32_t regionCount;
    uint64_t rectanglesAt;
    uint32_t rectanglesShown;  // at most 4096, and only those wholly inside the file
    uint64_t codedCanvasWidth, codedCanvasHeight;
    bool hasReferenceCount;
    uint32_t referenceCount;
    uint64_t referencesAt;

    // Transform header and quantizers.
    uint32_t rangeSize, domainSample, domainStep, symmetryBits;
    uint32_t quantizerCount;   // as stored
    uint32_t quantizersShown;  // at most 2
    RegionQuantizerFields quantizers[2];

    // External transform block and tail.
    uint32_t externalKind, externalTuning, fttDomainStep, fttSymmetryBits, fttOffsetBits, fttOffsetStep;
    int32_t fttOffsetBase;
    bool hasSideDeltas;
    uint32_t sideDeltaCount;
    uint32_t sideDeltasShown;
    const uint8_t *sideDeltas;      // signed bytes
    const uint8_t *statisticBytes;  // null when not shown
    uint32_t statisticByteCount;    // 4 after side deltas, 5 with two quantizers

    // Palette, streams and secondary section.
    bool hasPalette;
    uint32_t paletteEntries;
    uint64_t payloadAt, payloadEnd;
    RegionSecondaryShown secondary;
    const uint8_t *stamp;  // encoder stamp text field of stampLength bytes
    uint64_t stampLength;
    const uint8_t *descriptor;  // 32-byte attachment descriptor
    const uint8_t *sound;       // soundLength bytes of sound as far as the file holds them
    uint64_t soundLength;
};

RegionReportFields read_region_report_fields(const uint8_t *data, uint64_t length);

const char *region_colour_name(uint32_t colourCode);
const char *region_entropy_name(uint32_t entropyProfile);
// "none", "encoder stamp" or "associated sound".
const char *region_secondary_name(const RegionReportFields *f);

struct RegionRectangle {
    uint32_t x, y, width, height;
};
// Rectangle i (below rectanglesShown).
RegionRectangle region_rectangle(const RegionReportFields *f, uint32_t i);

struct RegionReference {
    uint32_t width, height, identity, nameLength;
    const uint8_t *name;  // null when the name bytes are not all inside the file
};
struct RegionReferenceCursor {
    uint64_t at;
    uint32_t index;
};
RegionReferenceCursor region_references(const RegionReportFields *f);
// The next reference the report lists, or false when the listing ends.
bool next_region_reference(const RegionReportFields *f, RegionReferenceCursor *cursor, RegionReference *reference);

struct RegionStreamEntry {
    uint32_t size;
    uint64_t offset;  // of the stream's first data byte
};
struct RegionStreamCursor {
    uint64_t at;
    uint32_t index;
    bool done;
};
RegionStreamCursor region_streams(const RegionReportFields *f);
bool next_region_stream(const RegionReportFields *f, RegionStreamCursor *cursor, RegionStreamEntry *stream);

#endif
