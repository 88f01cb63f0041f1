// External template (.ftt) files: finding, reading and verifying the grey
// template picture that a region file's first template reference names.
//
// Only the base name of the stored reference (after its last '/', '\' or ':')
// is used, joined to the directory of the input file, so a stored name can
// never reach outside that directory. Three spellings are tried in order: as
// stored, ASCII-lower-cased, ASCII-upper-cased.
//
// Returns 0 with *fileBuffer owned by the caller (release with free) and
// image->pixels pointing into it; -8 when no candidate can be opened and read
// whole (empty base name, missing, empty or 256 MiB-or-larger file, read
// buffer unavailable); -9 when the path buffer cannot be obtained; -7 when the
// file read does not match the reference.
#ifndef IFSDECODE_TEMPLATE_FILE_H
#define IFSDECODE_TEMPLATE_FILE_H

#include <cstddef>
#include <cstdint>

#include "engine/yuv_plane.h"
#include "region/region_layout.h"

constexpr uint64_t kTemplateHeaderSize = 26;
constexpr uint64_t kMaxTemplateFileSize = 0x0FFFFFFF;

int load_template_file(const char *fifPath, const TemplateRef *reference, TemplateImage *image,
                       uint8_t **fileBuffer);

// The same lookup in a given directory: the first directoryLength bytes of
// `directory`, followed by `separator` unless it is 0, then the base name.
int load_template_from_directory(const char *directory, size_t directoryLength, char separator,
                                 const TemplateRef *reference, TemplateImage *image, uint8_t **fileBuffer);

// Checks a whole template file image against the reference: 0 with image
// pointing into `file`, or -7.
int verify_template_bytes(const uint8_t *file, uint64_t size, const TemplateRef *reference, TemplateImage *image);

#endif
