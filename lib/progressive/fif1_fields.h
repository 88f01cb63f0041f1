// What the information report shows of a progressive (FIF1) file, read once
// and rendered twice: as report lines (describe_progressive_file) and as JSON
// members (progressive_file_json). Values are as stored; nothing is checked.
#ifndef IFSDECODE_FIF1_FIELDS_H
#define IFSDECODE_FIF1_FIELDS_H

#include <cstdint>

// The "Format" text of the report and the document.
inline constexpr char kFif1FormatText[] = "FIF1 progressive fractal image (Part III)";

struct Fif1ReportFields {
    const uint8_t *data;
    uint64_t size;
    bool complete;  // the 56 fixed header bytes are present; nothing below is read otherwise
    uint32_t marker0, marker1, width, height, headerSize, declaredFileSize, source, output, scale;
    uint32_t canvasWidth, canvasHeight, lumaDomainStep, chromaDomainStep, rangeExponent, rangeSize;
    uint32_t levels, tileWidth, tileHeight;
    bool hasTileGrid;  // both tile sizes non-zero
    uint32_t tilesAcross, tilesDown, tileCount;  // unsigned 32-bit arithmetic, as stored sizes give it
    uint32_t primaryLimit, aggregateLimit, codec, chunkCount, quality;
};

Fif1ReportFields read_fif1_report_fields(const uint8_t *data, uint64_t size);

// "EUV (color: ...)", "Y (grayscale)" or "unknown"; "BGR", "Y" or "unknown".
const char *fif1_source_text(uint32_t source);
const char *fif1_output_text(uint32_t output);

// The chunk list as the report walks it from offset 56: while a chunk head
// fits below the header size and the file. A chunk whose body runs past the
// end of the file is listed as truncated and ends the walk.
enum Fif1ChunkShown {
    kChunkVendor,       // C0 with 2 or more bytes: value
    kChunkPalette,      // 31 with 5 or more bytes: entries, component widths
    kChunkOutputSize,   // FF with 16 or more bytes: output width and height
    kChunkDirectory,    // 03, any length
    kChunkUnknown,      // anything else, also the three above when shorter
    kChunkTruncated,    // the body is not wholly inside the file
};

struct Fif1Chunk {
    Fif1ChunkShown shown;
    uint32_t id, length;
    uint32_t value;             // vendor extension
    uint32_t paletteEntries, componentBits[3];
    uint32_t outputWidth, outputHeight;
};

struct Fif1ChunkCursor {
    uint64_t at;
    bool done;
};

Fif1ChunkCursor fif1_chunks(const Fif1ReportFields *f);
bool next_fif1_chunk(const Fif1ReportFields *f, Fif1ChunkCursor *cursor, Fif1Chunk *chunk);

#endif
