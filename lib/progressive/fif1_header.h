// Layout of a progressive (FIF1) file: the fixed header, the chunk list that
// follows it, and the chunks the decoder knows. Shared by the report and the
// pipeline's checks; multi-byte fields are little-endian.
#ifndef IFSDECODE_FIF1_HEADER_H
#define IFSDECODE_FIF1_HEADER_H

#include <cstdint>

constexpr uint64_t kFif1HeaderLength = 56;  // fixed part; the chunk list starts here

enum Fif1HeaderOffset : uint32_t {
    kF1ContainerMarker = 4,   // 2 bytes, 0x75 0x00
    kF1Width = 6,             // u32
    kF1Height = 10,           // u32
    kF1HeaderSize = 14,       // u16: fixed header plus chunk list
    kF1FileSize = 16,         // u32
    kF1Source = 20,           // u32: source components
    kF1Output = 24,           // u32: output representation
    kF1Scale = 28,            // u16
    kF1CanvasWidth = 30,      // u16
    kF1CanvasHeight = 32,     // u16
    kF1LumaDomainStep = 34,   // u8
    kF1ChromaDomainStep = 35, // u8
    kF1RangeExponent = 36,    // u8: initial ranges of 2^e x 2^e pixels
    kF1Levels = 37,           // u8
    kF1TileWidth = 38,        // u16
    kF1TileHeight = 40,       // u16
    kF1PrimaryLimit = 42,     // u32
    kF1AggregateLimit = 46,   // u32
    kF1Codec = 50,            // u8
    kF1ChunkCount = 51,       // u8
    kF1Reserved = 52,         // 3 bytes, 0
    kF1Quality = 55,          // u8, percent
};

constexpr uint32_t kF1SourceEuv = 0x00565545;
constexpr uint32_t kF1SourceY = 0x59;
constexpr uint32_t kF1OutputBgr = 0x00524742;
constexpr uint32_t kF1OutputY = 0x59;

// A chunk: an id byte and a u16 body length, then the body.
constexpr uint64_t kF1ChunkHead = 3;
constexpr uint64_t kF1ChunkLength = 1;

enum Fif1ChunkId : uint8_t {
    kF1ChunkVendor = 0xC0,       // body: u16 value
    kF1ChunkPalette = 0x31,      // body: u16 entry count, three component widths, packed entries
    kF1ChunkOutputSize = 0xFF,   // body: 8-byte tag, u32 width, u32 height
    kF1ChunkDirectory = 0x03,    // body: 5 u32 level starts, then 5 x tiles u32 tile offsets
};

constexpr uint64_t kF1PaletteEntries = 0;
constexpr uint64_t kF1PaletteWidths = 2;  // three u8
constexpr uint64_t kF1PaletteData = 5;
constexpr uint64_t kF1OutputSizeTag = 0;  // 8 bytes
constexpr uint64_t kF1OutputSizeWidth = 8;
constexpr uint64_t kF1OutputSizeHeight = 12;
constexpr uint64_t kF1OutputSizeLength = 16;
constexpr uint64_t kF1DirectoryOffsets = 20;  // after the five level starts

#endif
