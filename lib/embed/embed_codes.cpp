// Version, code texts and the kind of a file's bytes.
#include "ifsdecode.h"
#include "ifsdecode_version.h"
#include "load.h"
#include "report_frame.h"

extern "C" const char *ifsdecode_version(void) { return IFSDECODE_VERSION_STRING; }

extern "C" const char *ifsdecode_code_text(int32_t code) {
    switch (code) {
    case 0:
        return "OK";
    case IFSDECODE_ERR_WRITE:
        return "output file cannot be written";
    case IFSDECODE_ERR_MODUS:
        return "invalid modus (not 1, 2 or 3)";
    case IFSDECODE_ERR_ABSENT:
        return "file carries no such part (no attached sound)";
    default:
        break;
    }
    // The codes above are answered here; the rest go to the shared table, where an empty text
    // means the code has no entry.
    const char *text = error_short_text(code);
    return *text ? text : "unknown code";
}

extern "C" int32_t ifsdecode_classify(const uint8_t *data, uint64_t size) {
    // Null is accepted only with size 0; classify_file then gets a pointer to a static byte and
    // still sees size 0.
    if (!data && size != 0) return IFSDECODE_ERR_ARGUMENT;
    static const uint8_t kNoBytes[1] = {0};
    return classify_file(data ? data : kNoBytes, size);
}
