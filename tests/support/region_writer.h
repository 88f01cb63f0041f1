// Fixture writer for region profile (kind 2) files.
//
// A RegionFileSpec is pre-filled with a valid file: generation 1, YUV 4:2:0,
// bit/RLE masks, transform version 3.2, an 8 x 8 picture covered by one 8 x 8
// region, no template reference, one quantizer (kind 8, 4 bits, step 16,
// base 2048), no tail, no palette, one opaque 4-byte stream, no secondary
// section. Tests change only the fields that matter to them and call
// write_region_file, which assembles the file field by field in stored order.
//
// Every size, count and length field is derived from what is written unless
// its std::optional override is set, so a test can store an inconsistent value
// without touching anything else. write_region_file also reports where each
// structure starts (RegionFileOffsets), so tests can patch single bytes.
//
// Region streams are opaque byte strings: each entry of `streams` is written
// as a u32 byte count followed by the bytes. When `streams` is empty, one
// placeholder stream of 4 zero bytes is written per rectangle. `rawPayload`
// replaces the whole payload when set.
//
// The secondary section is chosen by `secondary`: an encoder stamp (14 text
// bytes by default) or an attachment header followed by a sound, by default a
// valid one-second mono 8-bit 8000 Hz WAVE file (make_wave_file).
#ifndef IFSDECODE_TEST_REGION_WRITER_H
#define IFSDECODE_TEST_REGION_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_files.h"

// The bytes of a text, without a terminator.
Bytes text_bytes(const std::string &text);

struct RegionRectSpec {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 8;
    uint32_t height = 8;
};

struct TemplateRefSpec {
    uint32_t width = 64;
    uint32_t height = 32;
    uint32_t identity = 0x12345678;
    Bytes name = text_bytes("stone.ftt");  // stored name bytes, L = size
    std::optional<uint32_t> nameLength;                                // stored L (byte), default name.size()
};

// For minor version 1 the bits, step and base of the first quantizer are the
// shared section values; each quantizer contributes only its kind.
struct QuantizerEntrySpec {
    uint32_t kind = 8;
    uint32_t bits = 4;
    uint32_t step = 16;
    int32_t base = 2048;
};

struct AttachmentSpec {
    uint32_t count = 1;
    uint32_t kind = 1;
    Bytes descriptor;  // 32 bytes; empty means the valid descriptor text and a zero byte
    Bytes uninterpreted = Bytes(48, 0x55);
    std::optional<uint32_t> soundSize;  // stored sound size, default sound.size()
    Bytes reserved = Bytes(16, 0);
    Bytes sound;  // empty means make_wave_file(WaveSpec{})
};

enum class SecondaryKind { none, stamp, sound };

struct RegionFileSpec {
    // Outer header.
    uint32_t generation = 1;
    uint32_t family = 3;
    uint32_t colourCode = 0x0102;
    Bytes encoderInfo = text_bytes("\x11\x22\x33\x44");
    std::optional<uint32_t> depth;  // default 8 for 0x0101, else 24
    uint32_t entropyProfile = 1;
    std::optional<uint32_t> mainHeaderSize;   // M
    std::optional<uint32_t> auxiliarySize;    // A
    std::optional<uint32_t> payloadSize;      // P
    std::optional<uint32_t> secondarySize;    // S
    uint32_t majorVersion = 3;
    uint32_t minorVersion = 2;
    std::optional<uint32_t> transformHeaderLength;  // default D + 20
    uint32_t originX = 0;
    uint32_t originY = 0;
    uint32_t width = 8;
    uint32_t height = 8;
    std::optional<uint32_t> storedWidth;
    std::optional<uint32_t> storedHeight;
    Bytes extension;                          // E bytes
    std::optional<uint32_t> extensionLength;  // stored E, default extension.size()

    // Region directory.
    std::optional<uint32_t> directorySize;  // D, default the bytes written
    uint32_t budget = 100000;
    uint32_t layoutCode = 0x0102;
    uint32_t reserved = 0;
    uint32_t workspaceLimit = 65536;
    bool countEscape = false;              // count byte 0, count in the 32-bit word
    std::optional<uint32_t> regionCount;   // stored count, default regions.size()
    std::vector<RegionRectSpec> regions = {RegionRectSpec{}};
    std::optional<uint32_t> referenceCount;  // stored byte, default references.size()
    std::vector<TemplateRefSpec> references;
    Bytes directoryTrailer;  // extra bytes at the end of the directory

    // Transform header.
    uint32_t rangeBlockSize = 4;
    uint32_t domainSampleSize = 4;
    uint32_t domainGridStep = 2;
    uint32_t symmetryBits = 3;
    std::optional<uint32_t> quantizerCount;  // stored q, default quantizers.size()
    std::vector<QuantizerEntrySpec> quantizers = {QuantizerEntrySpec{}};

    // External transform block.
    uint32_t externalKind = 8;
    uint32_t externalTuning = 1;
    uint32_t externalReserved = 0;
    uint32_t fttDomainStep = 1;
    uint32_t fttSymmetryBits = 3;
    uint32_t fttOffsetBits = 4;
    uint32_t fttOffsetStep = 1;
    int32_t fttOffsetBase = 0;

    // Tails. Minor version 3: count, deltas, the first 4 statistic bytes.
    // Minor versions 1 and 2 with two quantizers written: 5 statistic bytes.
    std::optional<uint32_t> sideDeltaCount;
    std::vector<int32_t> sideDeltas;
    Bytes statistics = text_bytes(std::string("\0\xA1\xA2\xA3\xA4", 5));
    Bytes headerTrailer;  // extra bytes after the tail, inside M

    // Sections after the main header.
    Bytes auxiliary;  // the palette section as stored (see make_palette)
    std::vector<Bytes> streams;
    std::optional<Bytes> rawPayload;
    SecondaryKind secondary = SecondaryKind::none;
    Bytes stamp = text_bytes("VS##IFX000VP20");
    AttachmentSpec attachment;
    Bytes fileTrailer;  // appended after everything
};

// Where the structures of a written file start.
struct RegionFileOffsets {
    uint64_t extension;       // 46
    uint64_t directorySize;   // 46 + E
    uint64_t directory;       // R
    uint64_t rectangles;      // R + 14
    uint64_t referenceCount;  // R + 14 + 8n
    uint64_t transformHeader;  // T
    uint64_t quantizers;       // T + 7
    uint64_t externalBlock;    // U
    uint64_t tail;             // U + 13
    uint64_t mainHeaderEnd;    // end of what was written for the main header
    uint64_t payload;          // M + A (as written)
    uint64_t secondary;        // start of the secondary section
    uint64_t sound;            // secondary + 106 (sound files only)
    uint64_t end;              // file length
};

Bytes write_region_file(const RegionFileSpec &fileSpec, RegionFileOffsets *offsets = nullptr);

// A palette section: u16 count, then `count` RGB triples (i, 2i, 3i).
Bytes make_palette(uint32_t count);

// RIFF building blocks.
struct RiffChunk {
    std::string id;  // 4 characters
    Bytes data;
    std::optional<uint32_t> size;  // stored size, default data.size()
    bool pad = true;               // write the pad byte after odd-sized data
};

// "fmt " chunk data of 16 bytes; blockAlign and byteRate default to the
// values a valid PCM file stores.
Bytes make_fmt_data(uint32_t channels, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t formatTag = 1,
                    std::optional<uint32_t> blockAlign = std::nullopt, std::optional<uint32_t> byteRate = std::nullopt);

// "RIFF", size (default total - 8), form, then the chunks.
Bytes make_riff(const std::vector<RiffChunk> &chunks, std::optional<uint32_t> riffSize = std::nullopt,
                const std::string &form = "WAVE");

struct WaveSpec {
    uint32_t channels = 1;
    uint32_t sampleRate = 8000;
    uint32_t bitsPerSample = 8;
    uint32_t dataBytes = 8000;
};

// A valid PCM WAVE file: "fmt " then "data" with dataBytes bytes.
Bytes make_wave_file(const WaveSpec &wave);

#endif
