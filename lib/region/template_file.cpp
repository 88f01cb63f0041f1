// External template (.ftt) file loading (see template_file.h).
#include "region/template_file.h"

#include <cstring>

#include "ascii_text.h"
#include "fields.h"
#include "heap.h"
#include "ifsdecode.h"
#include "load.h"

namespace {

// Finds an external template by name in a directory, loads it and checks it against the reference
// that asked for it. The name is tried as stored, then in lower case, then in upper case, and the
// first file that can be read ends the search. Its header and size must then match the reference
// before the image is filled in. The image points into the loaded buffer, which is handed to the
// caller through fileBuffer only on success.
enum Spelling { kAsStored = 0, kLower = 1, kUpper = 2 };

char respell(char c, int spelling) {
    if (spelling == kLower && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (spelling == kUpper && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c;
}

// The whole file at path, read as an input file is (regular files only, one
// read), or an empty array when it cannot be read, is empty or is too large
// for a template: the lookup then tries the next spelling.
HeapArray<uint8_t> read_candidate(const char *path, uint64_t *size) {
    LoadedFile file;
    if (load_input_file(path, &file, kMaxTemplateFileSize) != 0) return HeapArray<uint8_t>();
    // Takes over the loaded data before the size test, so that an empty file's buffer is released
    // too.
    HeapArray<uint8_t> bytes(file.data);
    if (file.size == 0) return HeapArray<uint8_t>();
    *size = file.size;
    return bytes;
}

bool matches_reference(const uint8_t *file, uint64_t size, const TemplateRef *reference) {
    if (size < kTemplateHeaderSize) return false;
    // Widened before multiplying so that the product is formed in 64 bits; the file must hold
    // exactly this many bytes after its header.
    const uint64_t pixels = uint64_t(reference->width) * reference->height;
    FieldReader in{file, size, 1};
    return in.equals(0, "FTT\0", 4) && in.u16(4) == 0 && in.u16(6) == 0x0101 && in.u16(8) == reference->width &&
           in.u16(10) == reference->height && in.u16(12) == 8 && in.u16(14) == 0 &&
           in.u16(16) == kTemplateHeaderSize && in.u32(18) == pixels && in.u32(22) == reference->identity &&
           size == kTemplateHeaderSize + pixels;
}

}  // namespace

int verify_template_bytes(const uint8_t *file, uint64_t size, const TemplateRef *reference, TemplateImage *image) {
    if (!matches_reference(file, size, reference)) return IFSDECODE_ERR_DAMAGED;
    // No copy is made: the pixels stay usable only as long as the file buffer does.
    image->pixels = file + kTemplateHeaderSize;
    image->width = static_cast<int32_t>(reference->width);
    image->height = static_cast<int32_t>(reference->height);
    return 0;
}

int load_template_from_directory(const char *directory, size_t directoryLength, char separator,
                                 const TemplateRef *reference, TemplateImage *image, uint8_t **fileBuffer) {
    *fileBuffer = nullptr;
    const char *name = reference->name;
    const size_t nameLength = strnlen(name, sizeof(reference->name) - 1);
    size_t baseStart = 0;
    // Drops any directory part of the stored name; a name that ends in a separator leaves nothing
    // and is reported as a template error.
    for (size_t i = 0; i < nameLength; ++i)
        if (is_name_separator(name[i])) baseStart = i + 1;
    const size_t baseLength = nameLength - baseStart;
    if (baseLength == 0) return IFSDECODE_ERR_TEMPLATE;

    const size_t prefixLength = directoryLength + (separator ? 1 : 0);
    HeapArray<char> path = heap_array<char>(uint64_t(prefixLength) + baseLength + 1);
    if (!path) return IFSDECODE_ERR_MEMORY;
    memcpy(path.get(), directory, directoryLength);
    if (separator) path[directoryLength] = separator;

    HeapArray<uint8_t> file;
    uint64_t size = 0;
    for (int spelling = kAsStored; spelling <= kUpper && !file; ++spelling) {
        // Each attempt starts again from the stored name and changes only the base name, never the
        // directory. Respelling keeps the length, so one path buffer serves all attempts.
        for (size_t i = 0; i < baseLength; ++i) path[prefixLength + i] = respell(name[baseStart + i], spelling);
        path[prefixLength + baseLength] = '\0';
        file = read_candidate(path.get(), &size);
    }
    path.reset();
    if (!file) return IFSDECODE_ERR_TEMPLATE;

    // A mismatch ends the lookup without trying another spelling, and fileBuffer stays null.
    if (verify_template_bytes(file.get(), size, reference, image) != 0) return IFSDECODE_ERR_DAMAGED;
    *fileBuffer = file.release();
    return 0;
}

int load_template_file(const char *fifPath, const TemplateRef *reference, TemplateImage *image,
                       uint8_t **fileBuffer) {
    const size_t pathLength = strlen(fifPath);
    size_t directoryLength = 0;
    // The prefix keeps its last separator, which is why 0 is passed below and none is added. A
    // path without a separator gives length 0, so the template name is opened on its own.
    for (size_t i = 0; i < pathLength; ++i)
        if (is_directory_separator(fifPath[i])) directoryLength = i + 1;
    return load_template_from_directory(fifPath, directoryLength, 0, reference, image, fileBuffer);
}
