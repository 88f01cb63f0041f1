// Layout of a region profile file, shared by the layout check and the
// information report. Multi-byte fields are little-endian. The structures
// follow one another, each at an offset that depends on the sizes stored
// before it:
//
//   outer header (48 bytes, then the extension bytes, then the directory size)
//   region directory at r = 48 + extension length
//   transform header at t = r + directory size, its quantizer section at t + 7
//   external transform block at u (the end of the quantizer section), tail
//   palette at the main header size M, payload at M + palette size
//   secondary section after the payload
#ifndef IFSDECODE_REGION_HEADER_H
#define IFSDECODE_REGION_HEADER_H

#include <cstdint>

constexpr uint64_t kRegionHeaderLength = 48;

// Outer header.
enum RegionHeaderOffset : uint32_t {
    kRhGeneration = 4,             // u8, 1..4
    kRhFamily = 5,                 // u8, 3
    kRhColourCode = 6,             // u16
    kRhEncoderInfo = 8,            // 4 bytes
    kRhOutputDepth = 12,           // u16
    kRhEntropyProfile = 14,        // u16
    kRhMainSize = 16,              // u16: M
    kRhAuxiliarySize = 18,         // u16: palette bytes A
    kRhPayloadSize = 20,           // u32: P
    kRhSecondarySize = 24,         // u32: S
    kRhTransformMajor = 28,        // u8
    kRhTransformMinor = 29,        // u8
    kRhTransformHeaderLength = 30, // u16: directory size + 20
    kRhOriginX = 32,               // u16
    kRhOriginY = 34,               // u16
    kRhWidth = 36,                 // u16
    kRhHeight = 38,                // u16
    kRhStoredWidth = 40,           // u16
    kRhStoredHeight = 42,          // u16
    kRhExtensionLength = 44,       // u16
    kRhExtension = 46,             // extension bytes, then the u16 directory size
};

constexpr uint32_t kRegionColourGray = 0x0101;
constexpr uint32_t kRegionColourYuv = 0x0102;
constexpr uint32_t kRegionColourEuv = 0x0104;

// Region directory, from r.
enum RegionDirectoryOffset : uint32_t {
    kRdTarget = 0,       // u32
    kRdLayoutCode = 4,   // u32
    kRdZero = 8,         // u8, 0
    kRdCountWord = 9,    // u32: region count when the count byte is 0, else a workspace limit
    kRdCountByte = 13,   // u8
    kRdRectangles = 14,  // 8 bytes per region, then the u8 reference count and the references
};
constexpr uint64_t kRdFixedSize = 15;  // the fields above and the reference count

// Region rectangle (8 bytes): u16 x, y, width, height.
constexpr uint64_t kRectangleSize = 8;
enum RectangleOffset : uint32_t { kRectX = 0, kRectY = 2, kRectWidth = 4, kRectHeight = 6 };

// Template reference: u16 width, u16 height, u32 identity, u8 name length,
// then the name bytes.
enum TemplateReferenceOffset : uint32_t { kTrWidth = 0, kTrHeight = 2, kTrIdentity = 4, kTrNameLength = 8, kTrName = 9 };

// Transform header, from t.
enum TransformHeaderOffset : uint32_t {
    kThRangeSize = 0,     // u16, 4
    kThDomainSample = 2,  // u16, 4
    kThDomainStep = 4,    // u16, 2
    kThSymmetryBits = 6,  // u8, 3
    kThQuantizers = 7,    // the quantizer section
};

// Quantizer section of transform minor version 1, from t: one bits, step and
// base for all, then count u16 contrast kinds.
enum QuantizersV1Offset : uint32_t {
    kQ1Bits = 7,     // u8
    kQ1Step = 8,     // u8
    kQ1Base = 9,     // i16
    kQ1Count = 11,   // u16
    kQ1Kinds = 13,   // u16 per quantizer
};

// Quantizer section of minor versions 2 and 3, from t: a count, then one
// 6-byte entry per quantizer.
enum QuantizersV2Offset : uint32_t { kQ2Count = 7, kQ2Entries = 9 };
constexpr uint64_t kQ2EntrySize = 6;
enum QuantizerEntryOffset : uint32_t { kQeKind = 0, kQeBits = 2, kQeStep = 3, kQeBase = 4 };

// External transform block, from u, and the tail after it.
enum ExternalBlockOffset : uint32_t {
    kExKind = 0,         // u16, 8
    kExTuning = 2,       // u16, 1 or 3
    kExZero = 4,         // u16, 0
    kExDomainStep = 6,   // u16, 1
    kExSymmetryBits = 8, // u8, 3
    kExOffsetBits = 9,   // u8
    kExOffsetStep = 10,  // u8
    kExOffsetBase = 11,  // i16
    kExTail = 13,        // minor version 3: u8 side delta count, the deltas, 4 statistic bytes;
                         // two quantizers: 5 statistic bytes, the first 0
};
constexpr uint64_t kExSize = 13;
constexpr uint64_t kTailStatisticBytes = 4;       // after the side deltas (minor version 3)
constexpr uint64_t kTailTwoQuantizerBytes = 5;    // two quantizers, minor versions 1 and 2

// Secondary section of generations 3 and 4: the attached sound.
enum AttachmentOffset : uint32_t {
    kAtVersion = 0,       // u32, 1
    kAtKind = 4,          // u16, 1
    kAtDescriptor = 6,    // 32-byte text
    kAtSoundSize = 86,    // u32, S
    kAtZero = 90,         // 16 bytes, 0
    kAtSound = 106,       // the RIFF/WAVE bytes
};
constexpr uint64_t kAtDescriptorLength = 32;
constexpr uint64_t kAtZeroLength = 16;
constexpr uint64_t kEncoderStampLength = 14;  // secondary section of generations 1 and 2

// RIFF/WAVE sound: "RIFF", u32 size, "WAVE", then chunks of a 4-byte id, a
// u32 body size and the body (padded to an even size).
constexpr uint64_t kWaveSize = 4;
constexpr uint64_t kWaveForm = 8;
constexpr uint64_t kWaveFirstChunk = 12;
constexpr uint64_t kChunkSize = 4;
constexpr uint64_t kChunkBody = 8;
// "fmt " chunk body.
enum WaveFormatOffset : uint32_t {
    kFmtTag = 0,            // u16, 1 for PCM
    kFmtChannels = 2,       // u16
    kFmtSampleRate = 4,     // u32
    kFmtByteRate = 8,       // u32
    kFmtBlockAlign = 12,    // u16
    kFmtBitsPerSample = 14, // u16
};
constexpr uint64_t kFmtMinimumSize = 16;

#endif
