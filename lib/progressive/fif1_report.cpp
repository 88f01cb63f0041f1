// Information report of a progressive file: the header fields and the chunk
// list. It describes only (nothing is checked), never fails, and stops
// quietly at the first structure cut off by the end of the file or header.
#include "fields.h"
#include "integer.h"
#include "progressive/fif1_fields.h"
#include "progressive/fif1_header.h"
#include "progressive/progressive.h"

// Turns the fixed header and the chunk list of a progressive file into report text.
// read_fif1_report_fields copies the header values into a struct that also keeps the data pointer,
// so the file bytes must outlive it. fif1_chunks then places a cursor behind the fixed header, and
// next_fif1_chunk classifies one chunk per call and moves the cursor on. describe_progressive_file
// runs these steps in that order and formats each value, with the two text functions naming the
// component codes.
const char *fif1_source_text(uint32_t value) {
    if (value == kF1SourceEuv) return "EUV (color: luminance + 2 chroma planes at half resolution)";
    if (value == kF1SourceY) return "Y (grayscale)";
    return "unknown";
}

// Compares the whole 32-bit value: the stored bytes 42 47 52 00 read little-endian as 0x00524742
// and give "BGR", and any other fourth byte gives "unknown".
const char *fif1_output_text(uint32_t value) {
    if (value == kF1OutputBgr) return "BGR";
    if (value == kF1OutputY) return "Y";
    return "unknown";
}

// Starts from an all-zero struct, so for a file shorter than 56 bytes only data and size are
// filled in and `complete` stays false.
Fif1ReportFields read_fif1_report_fields(const uint8_t *data, uint64_t size) {
    Fif1ReportFields f = {};
    f.data = data;
    f.size = size;
    f.complete = size >= kFif1HeaderLength;
    if (!f.complete) return f;
    FieldReader in = field_reader(data, size);  // the fixed header is present, so its reads fit
    f.marker0 = in.u8(kF1ContainerMarker);
    f.marker1 = in.u8(kF1ContainerMarker + 1);
    f.width = in.u32(kF1Width);
    f.height = in.u32(kF1Height);
    f.headerSize = in.u16(kF1HeaderSize);
    f.declaredFileSize = in.u32(kF1FileSize);
    f.source = in.u32(kF1Source);
    f.output = in.u32(kF1Output);
    f.scale = in.u16(kF1Scale);
    f.canvasWidth = in.u16(kF1CanvasWidth);
    f.canvasHeight = in.u16(kF1CanvasHeight);
    f.lumaDomainStep = in.u8(kF1LumaDomainStep);
    f.chromaDomainStep = in.u8(kF1ChromaDomainStep);
    f.rangeExponent = in.u8(kF1RangeExponent);
    // The exponent is a stored byte and can be up to 255, and shifting a 32-bit value by 32 or
    // more is undefined. Exponent 3 gives 8; 16 and above give 0.
    f.rangeSize = f.rangeExponent < 16 ? 1u << f.rangeExponent : 0;
    f.levels = in.u8(kF1Levels);
    f.tileWidth = in.u16(kF1TileWidth);
    f.tileHeight = in.u16(kF1TileHeight);
    // Guards the two divisions below against a zero divisor; without a grid the three tile counts
    // stay 0.
    f.hasTileGrid = f.tileWidth != 0 && f.tileHeight != 0;
    if (f.hasTileGrid) {
        f.tilesAcross = ceil_div(f.canvasWidth, f.tileWidth);
        f.tilesDown = ceil_div(f.canvasHeight, f.tileHeight);
        // Both factors come from 16-bit sizes, and 65535 x 65535 = 4294836225 still fits in 32
        // bits.
        f.tileCount = f.tilesAcross * f.tilesDown;
    }
    f.primaryLimit = in.u32(kF1PrimaryLimit);
    f.aggregateLimit = in.u32(kF1AggregateLimit);
    f.codec = in.u8(kF1Codec);
    f.chunkCount = in.u8(kF1ChunkCount);
    f.quality = in.u8(kF1Quality);
    return f;
}

Fif1ChunkCursor fif1_chunks(const Fif1ReportFields *f) {
    // A first chunk head needs bytes 56 to 58, so both the header size and the file must reach 59;
    // otherwise the cursor starts out done.
    const bool none = !f->complete || f->headerSize < kFif1HeaderLength + kF1ChunkHead ||
                      f->size < kFif1HeaderLength + kF1ChunkHead;
    return Fif1ChunkCursor{kFif1HeaderLength, none};
}

// Returns true when *chunk was filled, also for a truncated chunk, and false once the walk is
// over. Needs a cursor from fif1_chunks, which has made sure that the 3 head bytes at the current
// position are present.
bool next_fif1_chunk(const Fif1ReportFields *f, Fif1ChunkCursor *cursor, Fif1Chunk *chunk) {
    if (cursor->done) return false;
    FieldReader in = field_reader(f->data, f->size);
    const uint64_t p = cursor->at;
    *chunk = Fif1Chunk{};
    chunk->id = in.u8(p);
    chunk->length = in.u16(p + kF1ChunkLength);
    const uint64_t body = p + kF1ChunkHead;
    // Tested before the kinds are told apart, so the reads below stay inside the file. The body is
    // held against the file size only, not the header size.
    if (!in.has(body, chunk->length)) {
        chunk->shown = kChunkTruncated;
        // Without a whole body there is no position for a next chunk, so the next call returns
        // false.
        cursor->done = true;
        return true;
    }
    // The length tests cover just the bytes read. A known id with a shorter body falls through to
    // kChunkUnknown, such as a C0 chunk of 1 byte.
    if (chunk->id == kF1ChunkVendor && chunk->length >= 2) {
        chunk->shown = kChunkVendor;
        chunk->value = in.u16(body);
    } else if (chunk->id == kF1ChunkPalette && chunk->length >= kF1PaletteData) {
        chunk->shown = kChunkPalette;
        chunk->paletteEntries = in.u16(body + kF1PaletteEntries);
        for (int i = 0; i < 3; ++i) chunk->componentBits[i] = in.u8(body + kF1PaletteWidths + i);
    } else if (chunk->id == kF1ChunkOutputSize && chunk->length >= kF1OutputSizeLength) {
        chunk->shown = kChunkOutputSize;
        chunk->outputWidth = in.u32(body + kF1OutputSizeWidth);
        chunk->outputHeight = in.u32(body + kF1OutputSizeHeight);
    } else if (chunk->id == kF1ChunkDirectory) {
        chunk->shown = kChunkDirectory;
    } else {
        chunk->shown = kChunkUnknown;
    }
    // Moves on by at least the 3 head bytes, even for an empty body, so the walk ends. A 2-byte
    // vendor chunk at 56 has its body at 59 and the next chunk at 61, which is read only if header
    // size and file both reach 64.
    cursor->at = body + chunk->length;
    cursor->done = !(cursor->at + kF1ChunkHead <= f->headerSize && cursor->at + kF1ChunkHead <= f->size);
    return true;
}

// Appends to `report` line by line; the format line comes first and appears even when the header
// is cut off.
void describe_progressive_file(GrowBuffer *report, const uint8_t *data, uint64_t size) {
    buffer_format(report, "Format: %s\n", kFif1FormatText);
    const Fif1ReportFields f = read_fif1_report_fields(data, size);
    if (!f.complete) {
        // The size is below 56 here, so the narrowing cast loses nothing.
        buffer_format(report, "Header: truncated (%lu of 56 bytes)\n", uint32_t(size));
        return;
    }
    // Fixed text with the escape spelled out; the first four bytes of the file are not read for
    // it.
    buffer_format(report, "Signature: FIF\\x01\n");
    buffer_format(report, "Container marker: %02X %02X\n", f.marker0, f.marker1);
    buffer_format(report, "Width: %lu\n", f.width);
    buffer_format(report, "Height: %lu\n", f.height);
    buffer_format(report, "Header size: %u bytes\n", f.headerSize);
    buffer_format(report, "Declared file size: %lu bytes\n", f.declaredFileSize);
    buffer_format(report, "Source components: %s\n", fif1_source_text(f.source));
    buffer_format(report, "Output representation: %s\n", fif1_output_text(f.output));
    buffer_format(report, "Scale: %u\n", f.scale);
    buffer_format(report, "Coded canvas: %u x %u\n", f.canvasWidth, f.canvasHeight);
    buffer_format(report, "Luminance domain step: %u\n", f.lumaDomainStep);
    buffer_format(report, "Chroma domain step: %u\n", f.chromaDomainStep);
    buffer_format(report, "Initial range exponent: %u (ranges of %u x %u pixels)\n", f.rangeExponent, f.rangeSize,
                  f.rangeSize);
    buffer_format(report, "Progressive levels: %u\n", f.levels);
    buffer_format(report, "Tile size: %u x %u\n", f.tileWidth, f.tileHeight);
    // Left out when a tile size is 0, as there are no counts to show then.
    if (f.hasTileGrid) buffer_format(report, "Tile grid: %u x %u (%lu tiles)\n", f.tilesAcross, f.tilesDown, f.tileCount);
    buffer_format(report, "Primary transform limit: %lu\n", f.primaryLimit);
    buffer_format(report, "Aggregate transform limit: %lu\n", f.aggregateLimit);
    buffer_format(report, "Progressive codec: 0x%02X\n", f.codec);
    buffer_format(report, "Chunk count: %u\n", f.chunkCount);
    buffer_format(report, "Encoder quality: %u %%\n", f.quality);

    Fif1ChunkCursor cursor = fif1_chunks(&f);
    Fif1Chunk chunk;
    // The cursor alone ends the loop. The stored chunk count printed above does not limit it, so
    // the two can differ.
    while (next_fif1_chunk(&f, &cursor, &chunk)) {
        // There is no default, so a new chunk kind needs its own case here or its chunks are
        // passed over silently.
        switch (chunk.shown) {
        case kChunkTruncated:
            buffer_format(report, "Chunk %02X: truncated\n", chunk.id);
            break;
        case kChunkVendor:
            buffer_format(report, "Chunk C0 (vendor extension): value %u\n", chunk.value);
            break;
        case kChunkPalette:
            buffer_format(report, "Chunk 31 (display palette): %u entries, component widths %u/%u/%u bits\n",
                          chunk.paletteEntries, chunk.componentBits[0], chunk.componentBits[1],
                          chunk.componentBits[2]);
            break;
        case kChunkOutputSize:
            buffer_format(report, "Chunk FF (FTU output size): %lu x %lu\n", chunk.outputWidth, chunk.outputHeight);
            break;
        case kChunkDirectory:
            buffer_format(report, "Chunk 03 (offset directory): %u bytes\n", chunk.length);
            break;
        case kChunkUnknown:
            buffer_format(report, "Chunk %02X: %u bytes (unknown)\n", chunk.id, chunk.length);
            break;
        }
    }
}
