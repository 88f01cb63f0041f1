// Where a region file's template picture comes from: the directory of the
// input file (the command line's lookup), a directory the caller names, a
// caller's function that hands over the file's bytes, or nowhere.
//
// load_template returns 0 with image filled (and *fileBuffer owned by the
// caller when the bytes were read from a file, else null), -7 when the bytes
// found do not match the reference, -8 when no template can be had (source
// "none", nothing found, or the callback declined or failed) and -9 when
// memory runs out. The callback is called at most once, with the stored name.
#ifndef IFSDECODE_TEMPLATE_SOURCE_H
#define IFSDECODE_TEMPLATE_SOURCE_H

#include <cstdint>

#include "engine/yuv_plane.h"
#include "ifsdecode.h"
#include "region/region_layout.h"

enum TemplateSourceKind {
    kTemplatesBesideInput = 0,  // `path` is the input file's name
    kTemplatesNone = 1,
    kTemplatesInDirectory = 2,  // `path` is the directory
    kTemplatesFromCallback = 3,
};

struct TemplateSource {
    TemplateSourceKind kind;
    const char *path;
    ifsdecode_template_fn callback;
    void *user;
};

int load_template(const TemplateSource *source, const TemplateRef *reference, TemplateImage *image,
                  uint8_t **fileBuffer);

#endif
