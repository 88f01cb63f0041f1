// Progressive file pipeline: header, chunk list, offset directory and level
// descriptor checks in a fixed order (the first failing check decides the
// code), then tile by tile and component by component transform decoding and
// reconstruction into one canvas plane, then colour conversion.
//
// decode_progressive_file returns 0 with the image (caller frees pixels), -7
// for a damaged or inconsistent file, -9 when memory runs out, -10 for a
// canvas above the pixel limit.
#include <cstring>

#include "fields.h"
#include "heap.h"
#include "ifsdecode.h"
#include "load.h"
#include "progressive/progressive.h"
#include "progressive/progressive_decode.h"
#include "status.h"

namespace {

constexpr uint32_t kSourceEuv = 0x00565545;
constexpr uint32_t kSourceY = 0x59;
constexpr uint32_t kOutputBgr = 0x00524742;
constexpr uint32_t kOutputY = 0x59;
constexpr uint64_t kMaxTiles = 65536;
constexpr uint8_t kChunkOrder[4] = {0xC0, 0x31, 0xFF, 0x03};
constexpr uint8_t kOutputSizeTag[8] = {0x46, 0x54, 0x55, 0x00, 0x01, 0x01, 0x08, 0x00};

struct FileChecks {
    uint64_t headerSize;
    uint64_t tilesAcross;
    uint64_t tileCount;
    uint32_t width;
    uint32_t height;
    uint32_t levelStart[kProgressiveLevels];
    HeapArray<uint8_t> offsets;  // copy of the tile offset tables, 5 x tileCount u32
};

uint32_t tile_offset(const FileChecks &f, int level, uint64_t tile) {
    return get_u32le(f.offsets.get() + 4 * (uint64_t(level) * f.tileCount + tile));
}

int check_header(const uint8_t *data, uint64_t size, ProgressiveParams *params, FileChecks *f) {
    if (size < 56) return IFSDECODE_ERR_DAMAGED;
    if (data[4] != 0x75 || data[5] != 0x00) return IFSDECODE_ERR_DAMAGED;
    if (get_u32le(data + 16) != size) return IFSDECODE_ERR_DAMAGED;
    f->headerSize = get_u16le(data + 14);
    if (f->headerSize < 56 || f->headerSize > size) return IFSDECODE_ERR_DAMAGED;
    const uint32_t source = get_u32le(data + 20), output = get_u32le(data + 24);
    if (source == kSourceEuv && output == kOutputBgr) params->colour = 1;
    else if (source == kSourceY && output == kOutputY) params->colour = 0;
    else return IFSDECODE_ERR_DAMAGED;
    if (get_u16le(data + 28) != 1 || data[34] != 2 || data[35] != 4 || data[36] != 4 || data[37] != 5 ||
        data[50] != 0x10 || data[52] != 0 || data[53] != 0 || data[54] != 0)
        return IFSDECODE_ERR_DAMAGED;
    params->lumaDomainStep = data[34];
    params->chromaDomainStep = data[35];
    params->canvasWidth = int32_t(get_u16le(data + 30));
    params->canvasHeight = int32_t(get_u16le(data + 32));
    params->tileWidth = int32_t(get_u16le(data + 38));
    params->tileHeight = int32_t(get_u16le(data + 40));
    params->primaryLimit = get_u32le(data + 42);
    params->aggregateLimit = get_u32le(data + 46);
    if (!params->canvasWidth || !params->canvasHeight || !params->tileWidth || !params->tileHeight ||
        !params->primaryLimit || !params->aggregateLimit || params->primaryLimit > params->aggregateLimit)
        return IFSDECODE_ERR_DAMAGED;
    f->width = get_u32le(data + 6);
    f->height = get_u32le(data + 10);
    if (!f->width || !f->height || f->width > uint32_t(params->canvasWidth) ||
        f->height > uint32_t(params->canvasHeight))
        return IFSDECODE_ERR_DAMAGED;
    if (uint64_t(params->canvasWidth) * uint64_t(params->canvasHeight) > kMaxPicturePixels) return IFSDECODE_ERR_TOO_LARGE;
    f->tilesAcross = (uint64_t(params->canvasWidth) + params->tileWidth - 1) / params->tileWidth;
    const uint64_t tilesDown = (uint64_t(params->canvasHeight) + params->tileHeight - 1) / params->tileHeight;
    f->tileCount = f->tilesAcross * tilesDown;
    if (f->tileCount < 1 || f->tileCount > kMaxTiles) return IFSDECODE_ERR_DAMAGED;
    if (f->headerSize < 57) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

// Palette chunk: entry count, three component widths, packed entries whose
// unused high bits of the last byte are zero.
bool palette_valid(const uint8_t *chunk, uint64_t length) {
    if (length < 5) return false;
    const uint64_t entries = get_u16le(chunk);
    const uint32_t w1 = chunk[2], w2 = chunk[3], w3 = chunk[4];
    if (w1 < 1 || w1 > 8 || w2 < 1 || w2 > 8 || w3 < 1 || w3 > 8) return false;
    const uint64_t bits = uint64_t(w1 + w2 + w3) * entries;
    if (length != 5 + (bits + 7) / 8) return false;
    if (bits % 8 != 0) {
        const uint32_t last = chunk[length - 1];
        if (last >> (bits % 8)) return false;
    }
    return true;
}

int check_chunks(const uint8_t *data, const ProgressiveParams *params, FileChecks *f) {
    uint64_t p = 56;
    int state = 0;
    uint32_t chunks = 0;
    bool vendorSeen = false, outputSizeSeen = false, directorySeen = false;
    while (p < f->headerSize) {
        if (f->headerSize - p < 3) return IFSDECODE_ERR_DAMAGED;
        const uint8_t id = data[p];
        const uint64_t length = get_u16le(data + p + 1);
        if (length > f->headerSize - p - 3) return IFSDECODE_ERR_DAMAGED;
        int found = -1;
        for (int s = state; s < 4; ++s)
            if (kChunkOrder[s] == id) {
                found = s;
                break;
            }
        if (found < 0) return IFSDECODE_ERR_DAMAGED;
        state = found;
        const uint8_t *chunk = data + p + 3;
        if (id == 0xC0) {
            vendorSeen = true;
            if (length != 2) return IFSDECODE_ERR_DAMAGED;
        } else if (id == 0x31) {
            if (!params->colour || !palette_valid(chunk, length)) return IFSDECODE_ERR_DAMAGED;
        } else if (id == 0xFF) {
            if (length != 16 || memcmp(chunk, kOutputSizeTag, 8) != 0 || get_u32le(chunk + 8) != f->width)
                return IFSDECODE_ERR_DAMAGED;
            outputSizeSeen = true;
            if (get_u32le(chunk + 12) != f->height) return IFSDECODE_ERR_DAMAGED;
        } else {
            if (length != 20 + 20 * f->tileCount || directorySeen) return IFSDECODE_ERR_DAMAGED;
            const size_t tableBytes = size_t(20 * f->tileCount);
            f->offsets = heap_array<uint8_t>(tableBytes);
            if (!f->offsets) return IFSDECODE_ERR_MEMORY;
            memcpy(f->offsets.get(), chunk + 20, tableBytes);
            for (int k = 0; k < kProgressiveLevels; ++k) f->levelStart[k] = get_u32le(chunk + 4 * k);
            directorySeen = true;
        }
        ++chunks;
        p += 3 + length;
        ++state;
    }
    if (!directorySeen || !vendorSeen || !outputSizeSeen || chunks != data[51]) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

int check_directory(uint64_t size, const FileChecks &f) {
    auto inside = [&](uint64_t offset) { return offset >= f.headerSize && offset <= size; };
    for (int k = 0; k < kProgressiveLevels; ++k) {
        if (!inside(f.levelStart[k])) return IFSDECODE_ERR_DAMAGED;
        if (k > 0 && f.levelStart[k] < f.levelStart[k - 1]) return IFSDECODE_ERR_DAMAGED;
        for (uint64_t t = 0; t < f.tileCount; ++t) {
            const uint32_t offset = tile_offset(f, k, t);
            if (!inside(offset)) return IFSDECODE_ERR_DAMAGED;
            if (k > 0 && offset < tile_offset(f, k - 1, t)) return IFSDECODE_ERR_DAMAGED;
        }
    }
    if (f.levelStart[0] != tile_offset(f, 0, 0)) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

// Level descriptors of levels 1..4: an entry count and 3-byte coding entries,
// filling exactly the bytes up to the next offset above their start.
int check_descriptors(const uint8_t *data, uint64_t size, const FileChecks &f, ProgressiveParams *params) {
    for (int k = 1; k < kProgressiveLevels; ++k) {
        const uint64_t start = f.levelStart[k];
        uint64_t next = size;
        for (int level = 0; level < kProgressiveLevels; ++level) {
            if (f.levelStart[level] > start && f.levelStart[level] < next) next = f.levelStart[level];
            for (uint64_t t = 0; t < f.tileCount; ++t) {
                const uint32_t offset = tile_offset(f, level, t);
                if (offset > start && offset < next) next = offset;
            }
        }
        if (next <= start) return IFSDECODE_ERR_DAMAGED;
        const uint32_t count = data[start];
        if (count < 1 || count > kMaxCodingEntries) return IFSDECODE_ERR_DAMAGED;
        if (next - start < 1 + 3 * uint64_t(count)) return IFSDECODE_ERR_DAMAGED;
        for (uint32_t e = 0; e < count; ++e) {
            const uint8_t *bytes = data + start + 1 + 3 * e;
            const uint32_t field = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16);
            CodingEntry &entry = params->entries[k][e];
            entry.mode = int32_t(field & 0x3F);
            entry.componentMask = int32_t((field >> 6) & 3);
            const uint32_t symmetryCount = (field >> 8) & 15, contrastCount = (field >> 16) & 15;
            if (entry.mode != kModeNearby && entry.mode != kModeCentred && entry.mode != kModeGrid) return IFSDECODE_ERR_DAMAGED;
            if (entry.componentMask == 0 || symmetryCount == 0 || contrastCount == 0) return IFSDECODE_ERR_DAMAGED;
            entry.symmetryCount = progressive_value_code(symmetryCount);
            entry.symmetryBase = progressive_value_code((field >> 12) & 15);
            entry.contrastCount = progressive_value_code(contrastCount);
            entry.contrastBase = progressive_value_code((field >> 20) & 15);
        }
        params->entryCount[k] = int32_t(count);
        if (next - start != 1 + 3 * uint64_t(count)) return IFSDECODE_ERR_DAMAGED;
    }
    return 0;
}

void setup_readers(const uint8_t *data, uint64_t size, const FileChecks &f, const ProgressiveParams &params,
                   uint64_t tile, BitReader readers[kProgressiveLevels]) {
    for (int k = 0; k < kProgressiveLevels; ++k) {
        const uint64_t offset = tile_offset(f, k, tile);
        const uint64_t bitLength = 8 * (size - offset);
        bit_reader_init(&readers[k], data + offset, size - offset,
                        bitLength + 128 * uint64_t(params.aggregateLimit) + 256);
    }
}

int decode_tiles(const uint8_t *data, uint64_t size, const FileChecks &f, const ProgressiveParams &params,
                 uint8_t *plane) {
    const int32_t cw = params.canvasWidth, ch = params.canvasHeight;
    TileTransforms tile{};
    int code = 0;
    for (uint64_t t = 0; t < f.tileCount && code == 0; ++t) {
        const int32_t x0 = int32_t(t % f.tilesAcross) * params.tileWidth;
        const int32_t y0 = int32_t(t / f.tilesAcross) * params.tileHeight;
        const int32_t w = params.tileWidth < cw - x0 ? params.tileWidth : cw - x0;
        const int32_t h = params.tileHeight < ch - y0 ? params.tileHeight : ch - y0;
        if (w % 16 || h % 16 || ((w / 16) * (h / 16)) % 4) {
            code = IFSDECODE_ERR_DAMAGED;
            break;
        }
        BitReader readers[kProgressiveLevels];
        setup_readers(data, size, f, params, t, readers);
        uint64_t total = 0;
        const int components = params.colour ? 3 : 1;
        for (int c = 0; c < components; ++c) {
            tile.transformCount = 0;
            tile.pixelCount = 0;
            uint32_t counter = 0;
            int status = decode_progressive_component(&params, readers, c, w, h, &tile, &counter);
            if (status != kStatusOk) {
                code = status_to_code(status);
                break;
            }
            if (c == 0 && counter > params.primaryLimit) {
                code = IFSDECODE_ERR_DAMAGED;
                break;
            }
            total += counter;
            if (total > params.aggregateLimit) {
                code = IFSDECODE_ERR_DAMAGED;
                break;
            }
            uint8_t *destination = plane + int64_t(y0) * cw + x0;
            if (c > 0) destination = plane + int64_t(ch) * cw + int64_t(y0 / 2) * cw + x0 / 2 + (c == 2 ? cw / 2 : 0);
            status = reconstruct_progressive_component(&tile, c == 0 ? w : w / 2, c == 0 ? h : h / 2, destination, cw);
            if (status != kStatusOk) {
                code = status_to_code(status);
                break;
            }
        }
    }
    tile_transforms_release(&tile);
    return code;
}

}  // namespace

int decode_progressive_plane(const uint8_t *data, uint64_t size, uint8_t **plane, ProgressiveParams *params,
                             int32_t *width, int32_t *height) {
    *plane = nullptr;
    *params = ProgressiveParams{};
    FileChecks f{};
    int code = check_header(data, size, params, &f);
    if (code == 0) code = check_chunks(data, params, &f);
    if (code == 0) code = check_directory(size, f);
    if (code == 0) code = check_descriptors(data, size, f, params);
    if (code != 0) return code;
    const uint64_t rows = uint64_t(params->canvasHeight) + (params->colour ? params->canvasHeight / 2 : 0);
    HeapArray<uint8_t> canvas = heap_array_zeroed<uint8_t>(uint64_t(params->canvasWidth) * rows);
    if (!canvas) return IFSDECODE_ERR_MEMORY;
    code = decode_tiles(data, size, f, *params, canvas.get());
    if (code != 0) return code;
    *plane = canvas.release();
    *width = int32_t(f.width);
    *height = int32_t(f.height);
    return 0;
}

int decode_progressive_file(const uint8_t *data, uint64_t size, RgbImage *image) {
    *image = RgbImage{};
    uint8_t *decoded = nullptr;
    ProgressiveParams params;
    int32_t width = 0, height = 0;
    int code = decode_progressive_plane(data, size, &decoded, &params, &width, &height);
    if (code != 0) return code;
    HeapArray<uint8_t> plane(decoded);
    HeapArray<uint8_t> pixels = heap_array<uint8_t>(uint64_t(width) * uint64_t(height) * 3);
    if (!pixels) return IFSDECODE_ERR_MEMORY;
    image->width = width;
    image->height = height;
    image->pixels = pixels.release();
    convert_yuv420_to_rgb(plane.get(), params.canvasWidth, params.canvasHeight, params.colour ? kColourEuv : kColourGray,
                          image);
    return 0;
}
