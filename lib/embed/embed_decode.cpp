// Decoding to RGB pixels and to PNG bytes, from memory or from a file.
#include <cstring>

#include "embed/embed_call.h"
#include "heap.h"
#include "png/png_stream.h"
#include "result_record.h"

namespace {

ifsdecode_image *failed_image(int32_t code) {
    HeapRecord<ifsdecode_image> record = heap_record_zeroed<ifsdecode_image>();
    if (record) record->code = code;
    return record.release();
}

// The record and the pixels share one block: the pipeline's pixel buffer is
// grown in place to make room for the record in front, so the picture is
// never held twice.
ifsdecode_image *image_record(RgbImage *image) {
    const RgbImage decoded = *image;
    *image = RgbImage{};
    HeapArray<uint8_t> block(decoded.pixels);
    const size_t stride = size_t(decoded.width) * 3;
    const size_t bytes = stride * size_t(decoded.height);
    if (!heap_resize(block, sizeof(ifsdecode_image) + bytes)) {
        block.reset();  // the picture goes before the failure record is taken
        return failed_image(IFSDECODE_ERR_MEMORY);
    }
    memmove(block.get() + sizeof(ifsdecode_image), block.get(), bytes);
    auto *record = reinterpret_cast<ifsdecode_image *>(block.release());
    record->code = 0;
    record->width = decoded.width;
    record->height = decoded.height;
    record->stride = int32_t(stride);
    record->pixels = reinterpret_cast<uint8_t *>(record) + sizeof(ifsdecode_image);
    record->size = bytes;
    return record;
}

// Decodes the call's input into *image, then lets the input go.
int decode_input(EmbedCall *call, RgbImage *image) {
    const int code = decode_loaded_file(call->data, call->size, call->kind, &call->settings, nullptr, image);
    call->release_input();
    return code;
}

ifsdecode_image *decode_to_image(int code, EmbedCall *call) {
    if (code != 0) return failed_image(code);
    RgbImage image = {};
    code = decode_input(call, &image);
    if (code != 0) return failed_image(code);
    return image_record(&image);
}

// The PNG is written from the pipeline's last plane: on one thread its rows
// are converted as the compressor takes them, on several each band of rows
// is converted and filtered on one thread. Either way the stream is built
// behind room for the record's fixed fields and becomes the record.
ifsdecode_result *decode_to_png(int code, EmbedCall *call) {
    if (code != 0) return new_record(code, 0);
    GrowBuffer png = {};
    PlanePicture picture;
    code = decode_loaded_file_plane(call->data, call->size, call->kind, &call->settings, nullptr, &picture);
    call->release_input();
    if (code != 0) return new_record(code, 0);
    const int32_t width = picture.width, height = picture.height;
    if (buffer_reserve(&png, kPngRecordRoom)) png.length = kPngRecordRoom;
    code = png_encode_plane_threads_taking(&picture, &png, call->settings.threads);
    if (code == 0 && png.failed) code = IFSDECODE_ERR_MEMORY;
    if (code != 0) {
        buffer_release(&png);
        return new_record(code, 0);
    }
    return png_record_taking(&png, 0, width, height);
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
