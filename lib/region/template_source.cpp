// Template sources (see template_source.h).
#include "region/template_source.h"

#include <cstring>

#include "ascii_text.h"
#include "ifsdecode.h"
#include "region/template_file.h"

namespace {

// A caller's bytes count as found under the same size bounds as a file.
int template_from_callback(const TemplateSource *source, const TemplateRef *reference, TemplateImage *image) {
    const uint8_t *bytes = nullptr;
    uint64_t size = 0;
    const int32_t answer = source->callback(source->user, reference->name, &bytes, &size);
    // An answer other than 1, a null pointer or a size outside 1 to kMaxTemplateFileSize gives -8;
    // the -7 of a mismatch can only come from the check below.
    if (answer != 1 || !bytes || size == 0 || size > kMaxTemplateFileSize) return IFSDECODE_ERR_TEMPLATE;
    // On success the image points into the callback's own bytes while *fileBuffer stays null, so
    // those bytes must outlive the image.
    return verify_template_bytes(bytes, size, reference, image);
}

}  // namespace

int load_template(const TemplateSource *source, const TemplateRef *reference, TemplateImage *image,
                  uint8_t **fileBuffer) {
    *fileBuffer = nullptr;
    switch (source->kind) {
    case kTemplatesBesideInput:
        return load_template_file(source->path, reference, image, fileBuffer);
    case kTemplatesInDirectory: {
        const size_t length = strlen(source->path);
        // A '/' is added only when the path lacks a closing separator: "tpl" gets '/', "tpl/" gets
        // 0. Testing length first keeps an empty path from reading before its start.
        const char separator = length && is_directory_separator(source->path[length - 1]) ? 0 : '/';
        return load_template_from_directory(source->path, length, separator, reference, image, fileBuffer);
    }
    case kTemplatesFromCallback:
        return template_from_callback(source, reference, image);
    case kTemplatesNone:
        break;
    }
    return IFSDECODE_ERR_TEMPLATE;
}
