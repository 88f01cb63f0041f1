// Owning handles for the records of the embedder functions, and the options
// for each way of finding templates.
#ifndef IFSDECODE_TEST_EMBED_RECORDS_H
#define IFSDECODE_TEST_EMBED_RECORDS_H

#include <cstdlib>
#include <memory>
#include <string>

#include "ifsdecode.h"
#include "support/test_files.h"

struct FreeBlock {
    void operator()(void *block) const { free(block); }
};
using ImagePtr = std::unique_ptr<ifsdecode_image, FreeBlock>;
using ResultPtr = std::unique_ptr<ifsdecode_result, FreeBlock>;

inline ifsdecode_options options_with(uint32_t templateMode, const char *directory = nullptr) {
    ifsdecode_options options;
    ifsdecode_options_init(&options);
    options.templateMode = templateMode;
    options.templateDirectory = directory;
    return options;
}

// A template callback that hands out one file image (or declines, or
// fails) and records how it was called.
struct TemplateServer {
    Bytes file;
    int32_t answer = 1;        // returned to the library
    bool nullData = false;     // answer 1 but leave the pointer null
    int calls = 0;
    std::string lastName;

    static int32_t serve(void *user, const char *storedName, const uint8_t **data, uint64_t *size) {
        auto *self = static_cast<TemplateServer *>(user);
        ++self->calls;
        self->lastName = storedName;
        *data = self->nullData ? nullptr : self->file.data();
        *size = self->file.size();
        return self->answer;
    }

    ifsdecode_options options() {
        ifsdecode_options options = options_with(IFSDECODE_TEMPLATES_CALLBACK);
        options.templateCallback = &TemplateServer::serve;
        options.templateUser = this;
        return options;
    }
};

inline ImagePtr decode_bytes(const Bytes &file, const ifsdecode_options *options = nullptr) {
    return ImagePtr(ifsdecode_decode_memory(file.data(), file.size(), options));
}

inline Bytes pixels_of(const ifsdecode_image &image) {
    return image.pixels ? Bytes(image.pixels, image.pixels + image.size) : Bytes();
}

#endif
