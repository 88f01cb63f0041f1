#include "embed/embed_call.h"

#include <cstring>

namespace {

// A caller built against a later version may pass a larger struct; the
// fields this library does not know must then hold their defaults (zero).
// Far larger sizes are taken for garbage rather than read.
constexpr uint32_t kLargestOptionsSize = 4096;

uint64_t effective_limit(uint64_t requested, uint64_t libraryLimit) {
    return (requested == 0 || requested > libraryLimit) ? libraryLimit : requested;
}

bool unknown_bytes_are_zero(const ifsdecode_options *options) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(options);
    for (uint32_t i = sizeof(ifsdecode_options); i < options->structSize; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Fills the settings from the options (NULL: defaults). inputPath is the
// file's name for the file functions and null for the memory functions.
int read_options(const ifsdecode_options *options, const char *inputPath, EmbedCall *call) {
    ifsdecode_options defaults;
    ifsdecode_options_init(&defaults);
    if (!options) options = &defaults;
    if (options->structSize < sizeof(ifsdecode_options) || options->structSize > kLargestOptionsSize ||
        !unknown_bytes_are_zero(options))
        return IFSDECODE_ERR_ARGUMENT;

    TemplateSource &templates = call->settings.templates;
    templates = TemplateSource{kTemplatesNone, nullptr, nullptr, nullptr};
    switch (options->templateMode) {
    case IFSDECODE_TEMPLATES_DEFAULT:
        if (inputPath) templates = TemplateSource{kTemplatesBesideInput, inputPath, nullptr, nullptr};
        break;
    case IFSDECODE_TEMPLATES_NONE:
        break;
    case IFSDECODE_TEMPLATES_DIRECTORY:
        if (!options->templateDirectory || !*options->templateDirectory) return IFSDECODE_ERR_ARGUMENT;
        templates = TemplateSource{kTemplatesInDirectory, options->templateDirectory, nullptr, nullptr};
        break;
    case IFSDECODE_TEMPLATES_CALLBACK:
        if (!options->templateCallback) return IFSDECODE_ERR_ARGUMENT;
        templates = TemplateSource{kTemplatesFromCallback, nullptr, options->templateCallback, options->templateUser};
        break;
    default:
        return IFSDECODE_ERR_ARGUMENT;
    }
    call->settings.maxPixels = effective_limit(options->maxPixels, kMaxPicturePixels);
    call->maxInputBytes = effective_limit(options->maxInputBytes, kMaxFileSize);
    call->settings.threads = options->threads;
    return 0;
}

}  // namespace

extern "C" void ifsdecode_options_init(ifsdecode_options *options) {
    if (!options) return;
    memset(options, 0, sizeof(*options));
    options->structSize = sizeof(*options);
}

int begin_memory_call(const uint8_t *data, uint64_t size, const ifsdecode_options *options, EmbedCall *call) {
    int code = read_options(options, nullptr, call);
    if (code != 0) return code;
    if (!data && size != 0) return IFSDECODE_ERR_ARGUMENT;
    if (size > call->maxInputBytes) return IFSDECODE_ERR_TOO_LARGE;
    // Empty input: a valid pointer all the same, as for a loaded empty file.
    static const uint8_t kNoBytes[1] = {0};
    call->data = data ? data : kNoBytes;
    call->size = size;
    call->kind = classify_file(call->data, size);
    return 0;
}

int begin_file_call(const char *path, const ifsdecode_options *options, EmbedCall *call) {
    if (!path || !*path) return IFSDECODE_ERR_ARGUMENT;
    int code = read_options(options, path, call);
    if (code != 0) return code;
    LoadedFile file;
    code = load_input_file(path, &file, call->maxInputBytes);
    if (code != 0) return code;
    call->loaded.reset(file.data);
    call->data = file.data;
    call->size = file.size;
    call->kind = classify_file(file.data, file.size);
    return 0;
}
