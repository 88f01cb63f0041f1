// Information report of a progressive file: the header fields and the chunk
// list. It describes only (nothing is checked), never fails, and stops
// quietly at the first structure cut off by the end of the file or header.
#include "fields.h"
#include "progressive/progressive.h"

namespace {

const char *source_text(uint32_t value) {
    if (value == 0x00565545) return "EUV (color: luminance + 2 chroma planes at half resolution)";
    if (value == 0x59) return "Y (grayscale)";
    return "unknown";
}

const char *output_text(uint32_t value) {
    if (value == 0x00524742) return "BGR";
    if (value == 0x59) return "Y";
    return "unknown";
}

void describe_chunk(GrowBuffer *report, uint32_t id, uint32_t length, const uint8_t *chunk) {
    if (id == 0xC0 && length >= 2) {
        buffer_format(report, "Chunk C0 (vendor extension): value %u\n", get_u16le(chunk));
    } else if (id == 0x31 && length >= 5) {
        buffer_format(report, "Chunk 31 (display palette): %u entries, component widths %u/%u/%u bits\n",
                      get_u16le(chunk), chunk[2], chunk[3], chunk[4]);
    } else if (id == 0xFF && length >= 16) {
        buffer_format(report, "Chunk FF (FTU output size): %lu x %lu\n", get_u32le(chunk + 8), get_u32le(chunk + 12));
    } else if (id == 0x03) {
        buffer_format(report, "Chunk 03 (offset directory): %u bytes\n", length);
    } else {
        buffer_format(report, "Chunk %02X: %u bytes (unknown)\n", id, length);
    }
}

}  // namespace

void describe_progressive_file(GrowBuffer *report, const uint8_t *data, uint64_t size) {
    buffer_format(report, "Format: FIF1 progressive fractal image (Part III)\n");
    if (size <= 55) {
        buffer_format(report, "Header: truncated (%lu of 56 bytes)\n", uint32_t(size));
        return;
    }
    buffer_format(report, "Signature: FIF\\x01\n");
    buffer_format(report, "Container marker: %02X %02X\n", data[4], data[5]);
    buffer_format(report, "Width: %lu\n", get_u32le(data + 6));
    buffer_format(report, "Height: %lu\n", get_u32le(data + 10));
    const uint32_t headerSize = get_u16le(data + 14);
    buffer_format(report, "Header size: %u bytes\n", headerSize);
    buffer_format(report, "Declared file size: %lu bytes\n", get_u32le(data + 16));
    buffer_format(report, "Source components: %s\n", source_text(get_u32le(data + 20)));
    buffer_format(report, "Output representation: %s\n", output_text(get_u32le(data + 24)));
    const uint32_t canvasWidth = get_u16le(data + 30), canvasHeight = get_u16le(data + 32);
    buffer_format(report, "Scale: %u\n", get_u16le(data + 28));
    buffer_format(report, "Coded canvas: %u x %u\n", canvasWidth, canvasHeight);
    buffer_format(report, "Luminance domain step: %u\n", data[34]);
    buffer_format(report, "Chroma domain step: %u\n", data[35]);
    const uint32_t exponent = data[36];
    const uint32_t range = exponent < 16 ? 1u << exponent : 0;
    buffer_format(report, "Initial range exponent: %u (ranges of %u x %u pixels)\n", exponent, range, range);
    const uint32_t tileWidth = get_u16le(data + 38), tileHeight = get_u16le(data + 40);
    buffer_format(report, "Progressive levels: %u\n", data[37]);
    buffer_format(report, "Tile size: %u x %u\n", tileWidth, tileHeight);
    if (tileWidth != 0 && tileHeight != 0) {
        const uint32_t across = (tileWidth + canvasWidth - 1) / tileWidth;
        const uint32_t down = (tileHeight + canvasHeight - 1) / tileHeight;
        buffer_format(report, "Tile grid: %u x %u (%lu tiles)\n", across, down, across * down);
    }
    buffer_format(report, "Primary transform limit: %lu\n", get_u32le(data + 42));
    buffer_format(report, "Aggregate transform limit: %lu\n", get_u32le(data + 46));
    buffer_format(report, "Progressive codec: 0x%02X\n", data[50]);
    buffer_format(report, "Chunk count: %u\n", data[51]);
    buffer_format(report, "Encoder quality: %u %%\n", data[55]);
    if (headerSize < 59 || size < 59) return;

    uint64_t p = 56;
    do {
        const uint32_t id = data[p];
        const uint32_t length = get_u16le(data + p + 1);
        if (!fits(size, p + 3, length)) {
            buffer_format(report, "Chunk %02X: truncated\n", id);
            return;
        }
        describe_chunk(report, id, length, data + p + 3);
        p += 3 + length;
    } while (p + 3 <= headerSize && p + 3 <= size);
}
