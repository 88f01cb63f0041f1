/*
 * Makes result records as single heap blocks, so that one free() releases the fields and the
 * payload together. The payload is either copied in behind the fields or, for a PNG stream with
 * room kept in front, left where it is while the record is written into that room. The PNG makers
 * turn a failed allocation into a small error record.
 */
#include "result_record.h"

#include <cstring>

#include "heap.h"

ifsdecode_result *new_record(int32_t code, uint32_t modus) {
    ifsdecode_result *record = heap_record_zeroed<ifsdecode_result>().release();
    if (!record) return nullptr;
    record->code = code;
    record->modus = modus;
    return record;
}

ifsdecode_result *new_record_with_payload(int32_t code, uint32_t modus, const uint8_t *bytes, uint64_t length) {
    // Checked before the cast, since the sum below could otherwise wrap and give a block too small
    // for the copy.
    if (length > SIZE_MAX - sizeof(ifsdecode_result) - 1) return nullptr;
    size_t total = sizeof(ifsdecode_result) + static_cast<size_t>(length) + 1;
    auto *record = reinterpret_cast<ifsdecode_result *>(heap_array<uint8_t>(total).release());
    if (!record) return nullptr;
    memset(record, 0, sizeof(ifsdecode_result));
    uint8_t *copy = reinterpret_cast<uint8_t *>(record + 1);
    if (length) memcpy(copy, bytes, static_cast<size_t>(length));
    copy[length] = 0;
    record->code = code;
    record->modus = modus;
    record->data = copy;
    // The closing NUL is not counted in size.
    record->size = length;
    return record;
}

ifsdecode_result *new_png_record(uint32_t modus, const uint8_t *png, uint64_t length, int32_t width, int32_t height) {
    ifsdecode_result *record = new_record_with_payload(0, modus, png, length);
    if (!record) return new_record(IFSDECODE_ERR_MEMORY, modus);
    record->width = width;
    record->height = height;
    return record;
}

ifsdecode_result *png_record_taking(GrowBuffer *png, uint32_t modus, int32_t width, int32_t height) {
    // The buffer must already hold at least kPngRecordRoom bytes, or this subtraction wraps.
    const uint64_t length = png->length - kPngRecordRoom;
    // With length equal to capacity there is no byte left for the NUL, so the block grows by one.
    void *block = png->capacity > png->length ? png->data : heap_resize_block(png->data, png->length + 1, 1);
    if (!block) {
        buffer_release(png);
        return new_record(IFSDECODE_ERR_MEMORY, modus);
    }
    *png = GrowBuffer{};
    auto *record = static_cast<ifsdecode_result *>(block);
    memset(record, 0, sizeof(ifsdecode_result));
    uint8_t *payload = reinterpret_cast<uint8_t *>(record + 1);
    payload[length] = 0;
    record->modus = modus;
    record->width = width;
    record->height = height;
    record->data = payload;
    record->size = length;
    return record;
}
