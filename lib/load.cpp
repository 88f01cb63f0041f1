/*
 * Reads an input file into memory and tells its format from its first bytes. Loading refuses what
 * is not a regular file, measures the size, checks it against the limit and only then allocates
 * and reads. Classification works on the loaded bytes alone, and the two describe functions append
 * report lines for data it could not assign to a supported kind.
 */
#include "load.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "heap.h"
#include "ifsdecode.h"

namespace {

// Compares exactly four bytes, including the zero that ends "FTC\0", so the data must hold at
// least four.
bool starts_with(const uint8_t *data, const char *signature) { return memcmp(data, signature, 4) == 0; }

struct FileCloser {
    void operator()(FILE *stream) const { fclose(stream); }
};
using OpenFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace

int load_input_file(const char *path, LoadedFile *file, uint64_t maxSize) {
    file->data = nullptr;
    file->size = 0;
    // A named pipe would block the open itself, so anything that is not a
    // regular file is refused before opening.
    struct stat info;
    // A failing stat is not reported here; the open that follows decides.
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return IFSDECODE_ERR_OPEN;
    OpenFile stream(fopen(path, "rb"));
    if (!stream) return IFSDECODE_ERR_OPEN;
    // Checked again on the opened file: a directory or device opens fine but
    // is not an input file.
    if (fstat(fileno(stream.get()), &info) != 0 || !S_ISREG(info.st_mode)) return IFSDECODE_ERR_OPEN;
    if (fseek(stream.get(), 0, SEEK_END) != 0) return IFSDECODE_ERR_OPEN;
    const long end = ftell(stream.get());
    if (end < 0 || fseek(stream.get(), 0, SEEK_SET) != 0) return IFSDECODE_ERR_OPEN;
    const uint64_t size = static_cast<uint64_t>(end);
    if (size > maxSize) return IFSDECODE_ERR_TOO_LARGE;
    HeapArray<uint8_t> data = heap_array<uint8_t>(size);
    if (!data) return IFSDECODE_ERR_MEMORY;
    if (size != 0 && fread(data.get(), 1, static_cast<size_t>(size), stream.get()) != size) return IFSDECODE_ERR_OPEN;
    // Ownership passes to the caller only now; on the earlier returns the array frees itself and
    // file->data stays null.
    file->data = data.release();
    file->size = size;
    return 0;
}

FormatKind classify_file(const uint8_t *data, uint64_t size) {
    if (size < 6) return kKindUnknown;
    // Six or seven bytes are too few for the four version bytes of an FTC file, so only the FIF
    // signature is tried.
    if (size < 8) return starts_with(data, "FIF\x01") ? kKindProgressive : kKindUnknown;
    if (starts_with(data, "FTC\0")) {
        uint8_t b4 = data[4], b5 = data[5], b6 = data[6], b7 = data[7];
        if (b4 == 1 && b5 == 1 && b6 == 2 && b7 == 1) return kKindFixedProfile;
        // Differs from the fixed profile in the last byte: 1, 1, 2, 1 is fixed, 1, 1, 2, 2 is
        // video.
        if (b4 == 1 && b5 == 1 && (b6 == 1 || b6 == 2) && b7 == 2) return kKindVideoPoem;
        if (b4 == 2 && b5 == 2 && b6 == 2 && b7 == 2) return kKindVideoFjf;
        if (b4 >= 1 && b4 <= 4 && b5 == 3) return kKindRegionProfile;
        return kKindUnsupportedFtc;
    }
    if (starts_with(data, "FIF\x01")) return kKindProgressive;
    return kKindUnknown;
}

void describe_unsupported_ftc(GrowBuffer *report, const uint8_t *data, uint64_t size) {
    buffer_format(report, "Format: FTC with unsupported version/profile bytes ");
    if (size >= 8) buffer_append_hex_bytes(report, data + 4, 4);
    buffer_format(report, "\n");
}

void describe_unknown_file(GrowBuffer *report, const uint8_t *data, uint64_t size) {
    buffer_format(report, "Format: unknown (no FTC/FIF1 signature)\n");
    buffer_format(report, "First bytes: ");
    buffer_append_hex_bytes(report, data, size < 16 ? size : 16);
    buffer_format(report, "\n");
}
