// Decoding to RGB pixels and to PNG bytes, from memory or from a file.
#include <cstdlib>
#include <cstring>

#include "embed/embed_call.h"
#include "png/png_stream.h"
#include "result_record.h"

namespace {

ifsdecode_image *failed_image(int32_t code) {
    auto *record = static_cast<ifsdecode_image *>(calloc(1, sizeof(ifsdecode_image)));
    if (record) record->code = code;
    return record;
}

// The record and the pixels share one block: the pipeline's pixel buffer is
// grown in place to make room for the record in front, so the picture is
// never held twice.
ifsdecode_image *image_record(RgbImage *image) {
    const size_t stride = size_t(image->width) * 3;
    const size_t bytes = stride * size_t(image->height);
    auto *block = static_cast<uint8_t *>(realloc(image->pixels, sizeof(ifsdecode_image) + bytes));
    if (!block) {
        free(image->pixels);
        *image = RgbImage{};
        return failed_image(IFSDECODE_ERR_MEMORY);
    }
    memmove(block + sizeof(ifsdecode_image), block, bytes);
    auto *record = reinterpret_cast<ifsdecode_image *>(block);
    record->code = 0;
    record->width = image->width;
    record->height = image->height;
    record->stride = int32_t(stride);
    record->pixels = block + sizeof(ifsdecode_image);
    record->size = bytes;
    *image = RgbImage{};
    return record;
}

ifsdecode_image *decode_to_image(int code, EmbedCall *call) {
    if (code != 0) return failed_image(code);
    RgbImage image = {};
    code = decode_loaded_file(call->data, call->size, call->kind, &call->settings, nullptr, &image);
    call->release_input();
    if (code != 0) return failed_image(code);
    return image_record(&image);
}

ifsdecode_result *decode_to_png(int code, EmbedCall *call) {
    if (code != 0) return new_record(code, 0);
    RgbImage image = {};
    code = decode_loaded_file(call->data, call->size, call->kind, &call->settings, nullptr, &image);
    call->release_input();
    if (code != 0) return new_record(code, 0);
    GrowBuffer png = {};
    code = png_encode_rgb(image.width, image.height, image.pixels, &png);
    if (code == 0 && png.failed) code = IFSDECODE_ERR_MEMORY;
    free(image.pixels);
    ifsdecode_result *record = nullptr;
    if (code == 0) {
        record = new_record_with_payload(0, 0, png.data, png.length);
        if (record) {
            record->width = image.width;
            record->height = image.height;
        } else {
            code = IFSDECODE_ERR_MEMORY;
        }
    }
    buffer_release(&png);
    return record ? record : new_record(code, 0);
}

}  // namespace

extern "C" ifsdecode_image *ifsdecode_decode_memory(const uint8_t *data, uint64_t size,
                                                    const ifsdecode_options *options) {
    EmbedCall call;
    return decode_to_image(begin_memory_call(data, size, options, &call), &call);
}

extern "C" ifsdecode_image *ifsdecode_decode_file(const char *path, const ifsdecode_options *options) {
    EmbedCall call;
    return decode_to_image(begin_file_call(path, options, &call), &call);
}

extern "C" ifsdecode_result *ifsdecode_png_memory(const uint8_t *data, uint64_t size,
                                                  const ifsdecode_options *options) {
    EmbedCall call;
    return decode_to_png(begin_memory_call(data, size, options, &call), &call);
}

extern "C" ifsdecode_result *ifsdecode_png_file(const char *path, const ifsdecode_options *options) {
    EmbedCall call;
    return decode_to_png(begin_file_call(path, options, &call), &call);
}
