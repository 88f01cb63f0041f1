// The attached sound of a region-profile file, from memory or from a file.
#include "embed/embed_call.h"
#include "region/attached_sound.h"
#include "result_record.h"

namespace {

// Takes the begin function's code so that the memory and file entry points share one failure path.
// The call must still hold its input here, because the payload is taken from call->data.
ifsdecode_result *sound_record(int code, const EmbedCall *call) {
    if (code != 0) return new_record(code, 0);
    uint64_t offset = 0, length = 0;
    switch (call->kind) {
    case kKindRegionProfile:
        code = find_attached_sound(call->data, call->size, &offset, &length);
        break;
    case kKindUnsupportedFtc:
        code = IFSDECODE_ERR_UNSUPPORTED;
        break;
    case kKindUnknown:
        code = IFSDECODE_ERR_UNKNOWN;
        break;
    // The fixed, progressive and video kinds land here: they are recognised, so the answer is that
    // the sound is absent, not that the file is unsupported or unknown.
    default:
        code = IFSDECODE_ERR_ABSENT;
        break;
    }
    if (code != 0) return new_record(code, 0);
    ifsdecode_result *record = new_record_with_payload(0, 0, call->data + offset, length);
    // If the record with the sound cannot be had, a record without payload carries the memory
    // code.
    return record ? record : new_record(IFSDECODE_ERR_MEMORY, 0);
}

}  // namespace

extern "C" ifsdecode_result *ifsdecode_sound_memory(const uint8_t *data, uint64_t size,
                                                    const ifsdecode_options *options) {
    EmbedCall call;
    const int code = begin_memory_call(data, size, options, &call);
    return sound_record(code, &call);
}

extern "C" ifsdecode_result *ifsdecode_sound_file(const char *path, const ifsdecode_options *options) {
    EmbedCall call;
    const int code = begin_file_call(path, options, &call);
    return sound_record(code, &call);
}
