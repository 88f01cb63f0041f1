/*
 * Turns encoded bytes back into data a test can compare: a zlib stream into raw bytes, a PNG image
 * into packed RGB rows, or a PNG into its separate chunks. The three entry points share no state
 * and do not call one another. Each reports failure in its result and may leave partial output
 * behind.
 */
#include "support/png_read.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

bool inflate_zlib(const Bytes &stream, Bytes *out) {
    out->clear();
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    uint8_t chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    // A truncated stream leaves the loop with an error status, so it fails here, as does input
    // left over after the end marker.
    bool ok = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

DecodedPng decode_png(const Bytes &png) {
    DecodedPng result;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        result.error = image.message;
        return result;
    }
    result.width = image.width;
    result.height = image.height;
    // Must be read before format is overwritten below, since it describes the file only until
    // then.
    result.eightBitRgb = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    result.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr)) {
        result.error = image.message;
        png_image_free(&image);
        return result;
    }
    result.ok = true;
    return result;
}

static uint32_t get_u32be(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool split_png_chunks(const Bytes &png, std::vector<PngChunk> *chunks) {
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    chunks->clear();
    if (png.size() < 8 || memcmp(png.data(), kSignature, 8) != 0) return false;
    size_t at = 8;
    while (at < png.size()) {
        // Length, type and CRC take 12 bytes besides the data, so a chunk at 8 with 13 data bytes
        // puts the next at 33.
        if (png.size() - at < 12) return false;
        uint32_t length = get_u32be(&png[at]);
        if (png.size() - at - 12 < length) return false;
        PngChunk chunk;
        chunk.type.assign(reinterpret_cast<const char *>(&png[at + 4]), 4);
        chunk.data.assign(png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + length));
        chunk.storedCrc = get_u32be(&png[at + 8 + length]);
        chunks->push_back(chunk);
        at += 12 + length;
    }
    return true;
}
