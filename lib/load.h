// Input file name check, loading and classification.
//
// The file is opened once and read whole in one request into one heap block
// (1 byte for an empty file, so the pointer is never null). Only regular files
// of at most 1 GiB are loaded: -3 when the file cannot be opened, is not a
// regular file, cannot be measured or reads short; -10 above 1 GiB (nothing is
// allocated or read); -9 when the block cannot be allocated. Classification
// looks at the first eight bytes only and cannot fail.
#ifndef IFSDECODE_LOAD_H
#define IFSDECODE_LOAD_H

#include <cstdint>

#include "ascii_text.h"  // has_fif_extension, shared with the tool
#include "grow_buffer.h"

enum FormatKind {
    kKindUnclassified = 0,
    kKindFixedProfile = 1,
    kKindRegionProfile = 2,
    kKindProgressive = 3,
    kKindVideoPoem = 4,
    kKindVideoFjf = 5,
    kKindUnsupportedFtc = 6,
    kKindUnknown = 7,
};

constexpr uint64_t kMaxFileSize = 0x40000000;     // 1 GiB
constexpr uint64_t kMaxPicturePixels = 0x8000000;  // 2^27

struct LoadedFile {
    uint8_t *data;  // never null after a successful load (1 byte for an empty file)
    uint64_t size;
};

// Returns 0 and fills file, or -3, -9 or -10 (a file above maxSize). The
// caller frees file->data.
int load_input_file(const char *path, LoadedFile *file, uint64_t maxSize = kMaxFileSize);

FormatKind classify_file(const uint8_t *data, uint64_t size);

// Report lines for kinds 6 and 7.
void describe_unsupported_ftc(GrowBuffer *report, const uint8_t *data, uint64_t size);
void describe_unknown_file(GrowBuffer *report, const uint8_t *data, uint64_t size);

#endif
