// The information document (JSON), from memory or from a file: the file's
// own fields and what a decode with the same options gives.
#include "embed/embed_call.h"
#include "info/info_document.h"
#include "result_record.h"

namespace {

ifsdecode_result *info_record(int code, EmbedCall *call) {
    if (code != 0) return new_record(code, 0);
    DecodeStats stats = {};
    RgbImage image = {};
    code = decode_loaded_file(call->data, call->size, call->kind, &call->settings, &stats, &image);
    free(image.pixels);
    // Running out of memory is the call's failure, not a fact about the file.
    if (code == IFSDECODE_ERR_MEMORY) return new_record(code, 0);
    const DecodeOutcome outcome = {code, image.width, image.height, &stats};
    GrowBuffer document = {};
    write_info_document(&document, call->data, call->size, call->kind, &outcome);
    call->release_input();
    ifsdecode_result *record = nullptr;
    if (!document.failed) {
        record = new_record_with_payload(0, 0, document.data, document.length);
        if (record) record->text = reinterpret_cast<char *>(record->data);
    }
    buffer_release(&document);
    return record ? record : new_record(IFSDECODE_ERR_MEMORY, 0);
}

}  // namespace

extern "C" ifsdecode_result *ifsdecode_info_memory(const uint8_t *data, uint64_t size,
                                                   const ifsdecode_options *options) {
    EmbedCall call;
    const int code = begin_memory_call(data, size, options, &call);
    return info_record(code, &call);
}

extern "C" ifsdecode_result *ifsdecode_info_file(const char *path, const ifsdecode_options *options) {
    EmbedCall call;
    const int code = begin_file_call(path, options, &call);
    return info_record(code, &call);
}
