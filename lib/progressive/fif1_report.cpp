// Information report of a progressive file: the header fields and the chunk
// list. It describes only (nothing is checked), never fails, and stops
// quietly at the first structure cut off by the end of the file or header.
#include "fields.h"
#include "integer.h"
#include "progressive/fif1_header.h"
#include "progressive/fif1_report.h"

namespace {

const char *source_text(uint32_t value) {
    if (value == kF1SourceEuv) return "EUV (color: luminance + 2 chroma planes at half resolution)";
    if (value == kF1SourceY) return "Y (grayscale)";
    return "unknown";
}

const char *output_text(uint32_t value) {
    if (value == kF1OutputBgr) return "BGR";
    if (value == kF1OutputY) return "Y";
    return "unknown";
}

// The chunk whose body of `length` bytes (inside the file) starts at `body`.
void describe_chunk(GrowBuffer *report, FieldReader *in, uint32_t id, uint32_t length, uint64_t body) {
    if (id == kF1ChunkVendor && length >= 2) {
        buffer_format(report, "Chunk C0 (vendor extension): value %u\n", in->u16(body));
    } else if (id == kF1ChunkPalette && length >= kF1PaletteData) {
        buffer_format(report, "Chunk 31 (display palette): %u entries, component widths %u/%u/%u bits\n",
                      in->u16(body + kF1PaletteEntries), in->u8(body + kF1PaletteWidths),
                      in->u8(body + kF1PaletteWidths + 1), in->u8(body + kF1PaletteWidths + 2));
    } else if (id == kF1ChunkOutputSize && length >= kF1OutputSizeLength) {
        buffer_format(report, "Chunk FF (FTU output size): %lu x %lu\n", in->u32(body + kF1OutputSizeWidth),
                      in->u32(body + kF1OutputSizeHeight));
    } else if (id == kF1ChunkDirectory) {
        buffer_format(report, "Chunk 03 (offset directory): %u bytes\n", length);
    } else {
        buffer_format(report, "Chunk %02X: %u bytes (unknown)\n", id, length);
    }
}

}  // namespace

void describe_progressive_file(GrowBuffer *report, const uint8_t *data, uint64_t size) {
    buffer_format(report, "Format: FIF1 progressive fractal image (Part III)\n");
    if (size < kFif1HeaderLength) {
        buffer_format(report, "Header: truncated (%lu of 56 bytes)\n", uint32_t(size));
        return;
    }
    FieldReader in = field_reader(data, size);  // the fixed header is present, so its reads fit
    buffer_format(report, "Signature: FIF\\x01\n");
    buffer_format(report, "Container marker: %02X %02X\n", in.u8(kF1ContainerMarker), in.u8(kF1ContainerMarker + 1));
    buffer_format(report, "Width: %lu\n", in.u32(kF1Width));
    buffer_format(report, "Height: %lu\n", in.u32(kF1Height));
    const uint32_t headerSize = in.u16(kF1HeaderSize);
    buffer_format(report, "Header size: %u bytes\n", headerSize);
    buffer_format(report, "Declared file size: %lu bytes\n", in.u32(kF1FileSize));
    buffer_format(report, "Source components: %s\n", source_text(in.u32(kF1Source)));
    buffer_format(report, "Output representation: %s\n", output_text(in.u32(kF1Output)));
    const uint32_t canvasWidth = in.u16(kF1CanvasWidth), canvasHeight = in.u16(kF1CanvasHeight);
    buffer_format(report, "Scale: %u\n", in.u16(kF1Scale));
    buffer_format(report, "Coded canvas: %u x %u\n", canvasWidth, canvasHeight);
    buffer_format(report, "Luminance domain step: %u\n", in.u8(kF1LumaDomainStep));
    buffer_format(report, "Chroma domain step: %u\n", in.u8(kF1ChromaDomainStep));
    const uint32_t exponent = in.u8(kF1RangeExponent);
    const uint32_t range = exponent < 16 ? 1u << exponent : 0;
    buffer_format(report, "Initial range exponent: %u (ranges of %u x %u pixels)\n", exponent, range, range);
    const uint32_t tileWidth = in.u16(kF1TileWidth), tileHeight = in.u16(kF1TileHeight);
    buffer_format(report, "Progressive levels: %u\n", in.u8(kF1Levels));
    buffer_format(report, "Tile size: %u x %u\n", tileWidth, tileHeight);
    if (tileWidth != 0 && tileHeight != 0) {
        const uint32_t across = ceil_div(canvasWidth, tileWidth);
        const uint32_t down = ceil_div(canvasHeight, tileHeight);
        buffer_format(report, "Tile grid: %u x %u (%lu tiles)\n", across, down, across * down);
    }
    buffer_format(report, "Primary transform limit: %lu\n", in.u32(kF1PrimaryLimit));
    buffer_format(report, "Aggregate transform limit: %lu\n", in.u32(kF1AggregateLimit));
    buffer_format(report, "Progressive codec: 0x%02X\n", in.u8(kF1Codec));
    buffer_format(report, "Chunk count: %u\n", in.u8(kF1ChunkCount));
    buffer_format(report, "Encoder quality: %u %%\n", in.u8(kF1Quality));
    if (headerSize < kFif1HeaderLength + kF1ChunkHead || size < kFif1HeaderLength + kF1ChunkHead) return;

    uint64_t p = kFif1HeaderLength;
    do {
        const uint32_t id = in.u8(p);
        const uint32_t length = in.u16(p + kF1ChunkLength);
        if (!in.has(p + kF1ChunkHead, length)) {
            buffer_format(report, "Chunk %02X: truncated\n", id);
            return;
        }
        describe_chunk(report, &in, id, length, p + kF1ChunkHead);
        p += kF1ChunkHead + length;
    } while (p + kF1ChunkHead <= headerSize && p + kF1ChunkHead <= size);
}
