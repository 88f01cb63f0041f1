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
#include "integer.h"
#include "load.h"
#include "parallel/unit_pool.h"
#include "progressive/fif1_header.h"
#include "progressive/progressive_pipeline.h"
#include "progressive/progressive_reconstruct.h"
#include "progressive/progressive_transforms.h"
#include "status.h"

namespace {

// Decodes a file held in memory in two phases. The check functions run first and fill FileChecks
// and ProgressiveParams, each relying on what the earlier ones established; from then on both are
// only read. The tile phase gives every tile one bit reader per level, decodes its components in
// order and writes them into that tile's part of one shared plane. The serial and parallel paths
// both go through decode_tile and differ in how many TileWork objects exist. The public functions
// are layers: plane, then picture, then RGB image.
constexpr uint64_t kMaxTiles = 65536;
// The order in which chunks may appear; check_chunks uses a position in this array as its state.
constexpr uint8_t kChunkOrder[4] = {kF1ChunkVendor, kF1ChunkPalette, kF1ChunkOutputSize, kF1ChunkDirectory};
constexpr uint8_t kOutputSizeTag[8] = {0x46, 0x54, 0x55, 0x00, 0x01, 0x01, 0x08, 0x00};

struct FileChecks {
    // Also the lowest file offset that check_directory accepts for level data.
    uint64_t headerSize;
    uint64_t tilesAcross;
    uint64_t tileCount;
    // The picture size, which may be smaller than the canvas but never larger.
    uint32_t width;
    uint32_t height;
    uint32_t levelStart[kProgressiveLevels];
    HeapArray<uint32_t> offsets;  // the tile offset tables, kProgressiveLevels x tileCount
};

// The table is stored level by level: with 6 tiles, level 2 of tile 3 is entry 2 * 6 + 3 = 15.
uint32_t tile_offset(const FileChecks &f, int level, uint64_t tile) {
    return f.offsets[uint64_t(level) * f.tileCount + tile];
}

// Returns the code of the first failed check, at which point params and f may be partly filled.
// The length test comes first because the fixed fields are read right after it.
int check_header(FieldReader *in, uint64_t maxPixels, ProgressiveParams *params, FileChecks *f) {
    if (in->size < kFif1HeaderLength) return IFSDECODE_ERR_DAMAGED;
    if (in->u8(kF1ContainerMarker) != 0x75 || in->u8(kF1ContainerMarker + 1) != 0x00) return IFSDECODE_ERR_DAMAGED;
    // The match is exact, so both a truncated file and one with trailing bytes are refused.
    if (in->u32(kF1FileSize) != in->size) return IFSDECODE_ERR_DAMAGED;
    f->headerSize = in->u16(kF1HeaderSize);
    if (f->headerSize < kFif1HeaderLength || f->headerSize > in->size) return IFSDECODE_ERR_DAMAGED;
    const uint32_t source = in->u32(kF1Source), output = in->u32(kF1Output);
    // Only these two pairings are accepted. The colour flag later decides between three components
    // and one, and whether the plane has chroma rows.
    if (source == kF1SourceEuv && output == kF1OutputBgr) params->colour = 1;
    else if (source == kF1SourceY && output == kF1OutputY) params->colour = 0;
    else return IFSDECODE_ERR_DAMAGED;
    // A single parameter set is accepted, so the domain steps stored below are always 2 and 4.
    if (in->u16(kF1Scale) != 1 || in->u8(kF1LumaDomainStep) != 2 || in->u8(kF1ChromaDomainStep) != 4 ||
        in->u8(kF1RangeExponent) != 4 || in->u8(kF1Levels) != 5 || in->u8(kF1Codec) != 0x10 ||
        in->u8(kF1Reserved) != 0 || in->u8(kF1Reserved + 1) != 0 || in->u8(kF1Reserved + 2) != 0)
        return IFSDECODE_ERR_DAMAGED;
    params->lumaDomainStep = int32_t(in->u8(kF1LumaDomainStep));
    params->chromaDomainStep = int32_t(in->u8(kF1ChromaDomainStep));
    params->canvasWidth = int32_t(in->u16(kF1CanvasWidth));
    params->canvasHeight = int32_t(in->u16(kF1CanvasHeight));
    params->tileWidth = int32_t(in->u16(kF1TileWidth));
    params->tileHeight = int32_t(in->u16(kF1TileHeight));
    params->primaryLimit = in->u32(kF1PrimaryLimit);
    params->aggregateLimit = in->u32(kF1AggregateLimit);
    // A zero tile side would otherwise become a divisor in the tile count below.
    if (!params->canvasWidth || !params->canvasHeight || !params->tileWidth || !params->tileHeight ||
        !params->primaryLimit || !params->aggregateLimit || params->primaryLimit > params->aggregateLimit)
        return IFSDECODE_ERR_DAMAGED;
    f->width = in->u32(kF1Width);
    f->height = in->u32(kF1Height);
    if (!f->width || !f->height || f->width > uint32_t(params->canvasWidth) ||
        f->height > uint32_t(params->canvasHeight))
        return IFSDECODE_ERR_DAMAGED;
    // The limit applies to the canvas, which is what gets allocated, not to the picture. The
    // product is taken in 64 bits because 65535 x 65535 does not fit int32_t.
    if (uint64_t(params->canvasWidth) * uint64_t(params->canvasHeight) > maxPixels)
        return IFSDECODE_ERR_TOO_LARGE;
    // Rounding up counts a partial last tile: a canvas 640 wide with tiles of 256 has 3 across,
    // the last one 128 wide.
    f->tilesAcross = ceil_div(uint64_t(params->canvasWidth), uint64_t(params->tileWidth));
    const uint64_t tilesDown = ceil_div(uint64_t(params->canvasHeight), uint64_t(params->tileHeight));
    f->tileCount = f->tilesAcross * tilesDown;
    if (f->tileCount < 1 || f->tileCount > kMaxTiles) return IFSDECODE_ERR_DAMAGED;
    // A header without any chunk bytes passes the range test near the top and fails only here, so
    // a canvas above the limit is reported as too large first.
    if (f->headerSize < kFif1HeaderLength + 1) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

// Palette chunk body at `body` (inside the file): entry count, three
// component widths, packed entries whose unused high bits of the last byte
// are zero.
bool palette_valid(FieldReader *in, uint64_t body, uint64_t length) {
    if (length < kF1PaletteData) return false;
    const uint64_t entries = in->u16(body + kF1PaletteEntries);
    const uint32_t w1 = in->u8(body + kF1PaletteWidths), w2 = in->u8(body + kF1PaletteWidths + 1),
                   w3 = in->u8(body + kF1PaletteWidths + 2);
    if (w1 < 1 || w1 > 8 || w2 < 1 || w2 > 8 || w3 < 1 || w3 > 8) return false;
    const uint64_t bits = uint64_t(w1 + w2 + w3) * entries;
    if (length != kF1PaletteData + (bits + 7) / 8) return false;
    // Widths 5, 5, 5 with 3 entries make 45 bits in 6 bytes; 45 % 8 = 5, so the top three bits of
    // the last byte must be zero.
    if (bits % 8 != 0) {
        const uint32_t last = in->u8(body + length - 1);
        if (last >> (bits % 8)) return false;
    }
    return true;
}

// Walks the chunks from the end of the fixed header to headerSize, checking each body by its id.
// Only the directory leaves data behind in f; the other chunks are just validated.
int check_chunks(FieldReader *in, const ProgressiveParams *params, FileChecks *f) {
    uint64_t p = kFif1HeaderLength;
    // Index of the first kChunkOrder entry still allowed.
    int state = 0;
    uint32_t chunks = 0;
    bool vendorSeen = false, outputSizeSeen = false, directorySeen = false;
    while (p < f->headerSize) {
        if (f->headerSize - p < kF1ChunkHead) return IFSDECODE_ERR_DAMAGED;
        const uint8_t id = uint8_t(in->u8(p));
        const uint64_t length = in->u16(p + kF1ChunkLength);
        // The test above proved that a whole chunk head remains, so this subtraction cannot wrap
        // below zero.
        if (length > f->headerSize - p - kF1ChunkHead) return IFSDECODE_ERR_DAMAGED;
        int found = -1;
        // Searching from state onwards lets a chunk be left out but refuses one that comes too
        // late.
        for (int s = state; s < 4; ++s)
            if (kChunkOrder[s] == id) {
                found = s;
                break;
            }
        if (found < 0) return IFSDECODE_ERR_DAMAGED;
        state = found;
        const uint64_t body = p + kF1ChunkHead;
        if (id == kF1ChunkVendor) {
            vendorSeen = true;
            if (length != 2) return IFSDECODE_ERR_DAMAGED;
        } else if (id == kF1ChunkPalette) {
            // A palette is accepted only in colour files, and its entries are not kept.
            if (!params->colour || !palette_valid(in, body, length)) return IFSDECODE_ERR_DAMAGED;
        } else if (id == kF1ChunkOutputSize) {
            if (length != kF1OutputSizeLength || !in->equals(body + kF1OutputSizeTag, kOutputSizeTag, 8) ||
                in->u32(body + kF1OutputSizeWidth) != f->width)
                return IFSDECODE_ERR_DAMAGED;
            outputSizeSeen = true;
            if (in->u32(body + kF1OutputSizeHeight) != f->height) return IFSDECODE_ERR_DAMAGED;
        } else {
            // Each tile takes 20 bytes, a 4-byte offset for each of five levels. The length is a
            // 16-bit field, so no more than 3276 tiles can pass here (20 * 3276 = 65520).
            if (length != kF1DirectoryOffsets + 20 * f->tileCount || directorySeen) return IFSDECODE_ERR_DAMAGED;
            f->offsets = heap_array<uint32_t>(kProgressiveLevels * f->tileCount);
            if (!f->offsets) return IFSDECODE_ERR_MEMORY;
            // Values are copied unchecked; check_directory tests their range before anything is
            // read through them.
            for (uint64_t i = 0; i < kProgressiveLevels * f->tileCount; ++i)
                f->offsets[i] = in->u32(body + kF1DirectoryOffsets + 4 * i);
            for (int k = 0; k < kProgressiveLevels; ++k) f->levelStart[k] = in->u32(body + 4 * uint64_t(k));
            directorySeen = true;
        }
        ++chunks;
        p += kF1ChunkHead + length;
        // Moves past the chunk just seen, so a second one of the same kind finds no match.
        ++state;
    }
    // The palette is the one chunk that may be missing. The count in the header must include every
    // chunk walked.
    if (!directorySeen || !vendorSeen || !outputSizeSeen || chunks != in->u8(kF1ChunkCount))
        return IFSDECODE_ERR_DAMAGED;
    return 0;
}

// Requires level starts, and each tile's own offsets, not to decrease from level to level. Offsets
// of different tiles within a level are not compared with each other.
int check_directory(uint64_t size, const FileChecks &f) {
    // An offset equal to size is allowed and means that no bytes follow it.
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
    // Level 0 has no descriptor, so its start must coincide with the data of its first tile.
    if (f.levelStart[0] != tile_offset(f, 0, 0)) return IFSDECODE_ERR_DAMAGED;
    return 0;
}

// Level descriptors of levels 1..4: an entry count and 3-byte coding entries,
// filling exactly the bytes up to the next offset above their start.
int check_descriptors(FieldReader *in, const FileChecks &f, ProgressiveParams *params) {
    for (int k = 1; k < kProgressiveLevels; ++k) {
        const uint64_t start = f.levelStart[k];
        // Finds the nearest offset strictly above start, with the file end as fallback. All levels
        // and tiles are searched because tile order within a level is not fixed.
        uint64_t next = in->size;
        for (int level = 0; level < kProgressiveLevels; ++level) {
            if (f.levelStart[level] > start && f.levelStart[level] < next) next = f.levelStart[level];
            for (uint64_t t = 0; t < f.tileCount; ++t) {
                const uint32_t offset = tile_offset(f, level, t);
                if (offset > start && offset < next) next = offset;
            }
        }
        // Happens when start is the file end; the count byte below would then lie outside the
        // file.
        if (next <= start) return IFSDECODE_ERR_DAMAGED;
        const uint32_t count = in->u8(start);
        if (count < 1 || count > kMaxCodingEntries) return IFSDECODE_ERR_DAMAGED;
        // Keeps the entry reads within the descriptor. The exact length is tested after the loop:
        // a count of 2 at offset 1000 needs 7 bytes, so the next offset must be 1007.
        if (next - start < 1 + 3 * uint64_t(count)) return IFSDECODE_ERR_DAMAGED;
        for (uint32_t e = 0; e < count; ++e) {
            // From the low bits up: 6 bits of mode, 2 of component mask, then 4 each for symmetry
            // count, symmetry base, contrast count and contrast base. For example, 0x2134C1 splits
            // into 0x01, 3, 4, 3, 1 and 2.
            const uint32_t field = in->u24(start + 1 + 3 * uint64_t(e));
            CodingEntry &entry = params->entries[k][e];
            entry.mode = int32_t(field & 0x3F);
            entry.componentMask = int32_t((field >> 6) & 3);
            const uint32_t symmetryCount = (field >> 8) & 15, contrastCount = (field >> 16) & 15;
            if (entry.mode != kModeNearby && entry.mode != kModeCentred && entry.mode != kModeGrid)
                return IFSDECODE_ERR_DAMAGED;
            // Zero is refused on the raw count codes, before they are translated; a base code may
            // be zero.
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
    // Each reader runs from the tile's offset to the end of the file, not to the next tile's
    // offset. This relies on check_directory having shown that offset <= size.
    for (int k = 0; k < kProgressiveLevels; ++k) {
        const uint64_t offset = tile_offset(f, k, tile);
        const uint64_t bitLength = 8 * (size - offset);
        // The last argument exceeds the bits present: with 100 bytes left and an aggregate limit
        // of 10 it is 800 + 1280 + 256 = 2336. The limit is widened first so that the product
        // cannot wrap at 32 bits.
        bit_reader_init(&readers[k], data + offset, size - offset,
                        bitLength + 128 * uint64_t(params.aggregateLimit) + 256);
    }
}

// The working memory of one tile, kept for the next: the decoded transforms,
// the decoder's block lists and the reconstruction's images.
struct TileWork {
    TileTransforms transforms;
    DecodeRoom lists;
    ReconstructRoom room;
};

// One tile, all its components, with `work` as working room.
int decode_tile(const uint8_t *data, uint64_t size, const FileChecks &f, const ProgressiveParams &params, uint64_t t,
                TileWork *work, CpuPath path, uint8_t *plane) {
    TileTransforms *tile = &work->transforms;
    const int32_t cw = params.canvasWidth, ch = params.canvasHeight;
    // Tiles are numbered row by row; those at the right and bottom edges are cut to the canvas.
    const int32_t x0 = int32_t(t % f.tilesAcross) * params.tileWidth;
    const int32_t y0 = int32_t(t / f.tilesAcross) * params.tileHeight;
    const int32_t w = params.tileWidth < cw - x0 ? params.tileWidth : cw - x0;
    const int32_t h = params.tileHeight < ch - y0 ? params.tileHeight : ch - y0;
    // The clipped size must be made of whole 16 x 16 squares, in a multiple of four: 32 x 32 has 4
    // and passes, 16 x 32 has 2 and fails. An edge tile can fail here after earlier tiles were
    // decoded.
    if (w % 16 || h % 16 || ((w / 16) * (h / 16)) % 4) return IFSDECODE_ERR_DAMAGED;
    BitReader readers[kProgressiveLevels];
    // Set up once per tile, outside the component loop, so the components share the readers and
    // must be decoded in this order.
    setup_readers(data, size, f, params, t, readers);
    uint64_t total = 0;
    const int components = params.colour ? 3 : 1;
    for (int c = 0; c < components; ++c) {
        // The transforms object is reused, so counts from the previous component or tile must be
        // cleared.
        tile->transformCount = 0;
        tile->pixelCount = 0;
        uint32_t counter = 0;
        int status = decode_progressive_component(&params, readers, c, w, h, tile, &counter, &work->lists);
        if (status != kStatusOk) return status_to_code(status);
        // The primary limit applies to component 0 alone, the aggregate limit to the running sum
        // over the tile's components.
        if (c == 0 && counter > params.primaryLimit) return IFSDECODE_ERR_DAMAGED;
        total += counter;
        if (total > params.aggregateLimit) return IFSDECODE_ERR_DAMAGED;
        uint8_t *destination = plane + int64_t(y0) * cw + x0;
        // The half-size chroma planes lie side by side below the luma rows, component 1 on the
        // left, with the same stride. On a 64 x 64 canvas, component 2 of the tile at (32, 32)
        // starts at 4096 + 16 * 64 + 16 + 32 = 5168.
        if (c > 0) destination = plane + int64_t(ch) * cw + int64_t(y0 / 2) * cw + x0 / 2 + (c == 2 ? cw / 2 : 0);
        status = reconstruct_progressive_component(tile, c == 0 ? w : w / 2, c == 0 ? h : h / 2, destination, cw,
                                                   &work->room, path);
        if (status != kStatusOk) return status_to_code(status);
    }
    return 0;
}

int decode_tiles(const uint8_t *data, uint64_t size, const FileChecks &f, const ProgressiveParams &params,
                 uint8_t *plane) {
    // One working set serves all tiles, so its buffers are reused and grow only when a tile needs
    // more.
    TileWork work{};
    const CpuPath path = cpu_best_path();
    for (uint64_t t = 0; t < f.tileCount; ++t) {
        const int code = decode_tile(data, size, f, params, t, &work, path, plane);
        if (code != 0) return code;
    }
    return 0;
}

// What the workers of a parallel decode share: tiles are disjoint parts of
// the plane, and each worker has its own working memory.
struct TileUnits {
    const uint8_t *data;
    uint64_t size;
    const FileChecks *f;
    const ProgressiveParams *params;
    CpuPath path;
    uint8_t *plane;
    // Indexed by worker number; two threads must not use the same element at once.
    TileWork *workers;
};

// Adapter for run_units: opaque is the shared TileUnits and unit is the tile number.
int decode_tile_unit(void *opaque, uint32_t worker, uint64_t unit) {
    const TileUnits *units = static_cast<const TileUnits *>(opaque);
    return decode_tile(units->data, units->size, *units->f, *units->params, unit, &units->workers[worker],
                       units->path, units->plane);
}

// decode_tiles on up to `threads` threads with the same code: that of the
// first failing tile in tile order. Working memory is one tile per worker.
int decode_tiles_parallel(const uint8_t *data, uint64_t size, const FileChecks &f, const ProgressiveParams &params,
                          uint8_t *plane, uint32_t threads) {
    // Has kMaxDecodeThreads elements whatever threads is. It and units live on this stack frame,
    // so the workers must be finished before the function returns.
    TileWork workers[kMaxDecodeThreads]{};
    TileUnits units{data, size, &f, &params, cpu_best_path(), plane, workers};
    uint64_t failedTile = 0;
    return run_units(f.tileCount, threads, decode_tile_unit, &units, &failedTile);
}

}  // namespace

// On failure *plane stays null and *width and *height are not written, though *params may be
// partly filled.
int decode_progressive_plane(const uint8_t *data, uint64_t size, uint8_t **plane, ProgressiveParams *params,
                             int32_t *width, int32_t *height, uint64_t maxPixels, uint32_t threads) {
    *plane = nullptr;
    *params = ProgressiveParams{};
    FileChecks f{};
    FieldReader in = field_reader(data, size);
    // The order is needed: the chunk check uses the tile count and picture size from the header,
    // and the descriptor check reads at level starts that the directory check has bounded.
    int code = check_header(&in, maxPixels, params, &f);
    if (code == 0) code = check_chunks(&in, params, &f);
    if (code == 0) code = check_directory(size, f);
    if (code == 0) code = check_descriptors(&in, f, params);
    // Every read above was bounded before it was made; one that still fell
    // outside the file would mean a missed bound, so refuse the file.
    if (code == 0 && !in.ok) code = IFSDECODE_ERR_DAMAGED;
    if (code != 0) return code;
    // Colour adds half the height again for chroma: a 640 x 480 canvas gets 720 rows, 460800
    // bytes.
    const uint64_t rows = uint64_t(params->canvasHeight) + (params->colour ? params->canvasHeight / 2 : 0);
    HeapArray<uint8_t> canvas = heap_array_zeroed<uint8_t>(uint64_t(params->canvasWidth) * rows);
    if (!canvas) return IFSDECODE_ERR_MEMORY;
    code = threads > 1 ? decode_tiles_parallel(data, size, f, *params, canvas.get(), threads)
                       : decode_tiles(data, size, f, *params, canvas.get());
    // The canvas array still owns the plane here, so a failed tile frees it; release below hands
    // it to the caller.
    if (code != 0) return code;
    *plane = canvas.release();
    *width = int32_t(f.width);
    *height = int32_t(f.height);
    return 0;
}

// Wraps the bare plane in a HeapArray that *picture then owns, along with both the canvas size and
// the picture size.
int decode_progressive_picture(const uint8_t *data, uint64_t size, PlanePicture *picture, uint64_t maxPixels,
                               uint32_t threads) {
    *picture = PlanePicture{};
    uint8_t *decoded = nullptr;
    ProgressiveParams params;
    int32_t width = 0, height = 0;
    const int code = decode_progressive_plane(data, size, &decoded, &params, &width, &height, maxPixels, threads);
    if (code != 0) return code;
    *picture = PlanePicture{HeapArray<uint8_t>(decoded), params.canvasWidth, params.canvasHeight,
                            params.colour ? kColourEuv : kColourGray, width, height};
    return 0;
}

// Clears *image before decoding, so a failure before the conversion leaves it empty. The local
// picture owns the plane and frees it on return.
int decode_progressive_file(const uint8_t *data, uint64_t size, RgbImage *image, uint64_t maxPixels,
                            uint32_t threads) {
    *image = RgbImage{};
    PlanePicture picture;
    const int code = decode_progressive_picture(data, size, &picture, maxPixels, threads);
    return code != 0 ? code : plane_picture_to_rgb(&picture, image, threads);
}
