// The information document: the report's fields as one JSON object.
//
// write_info_document writes the document of a loaded and classified file
// whose decode (with statistics) gave `code` and, for code 0, a picture of
// width x height. Common members first ("variant", "width", "height",
// "decodable", "code", "codeText", "fileSize", "format"), then the kind's
// own members, then the decoding outcome ("reconstruction", "statistics").
// It cannot fail; a failed append is the buffer's sticky flag.
#ifndef IFSDECODE_INFO_DOCUMENT_H
#define IFSDECODE_INFO_DOCUMENT_H

#include <cstdint>

#include "decode_stats.h"
#include "grow_buffer.h"
#include "load.h"

struct DecodeOutcome {
    int code;
    int32_t width, height;  // of the picture, when code is 0
    const DecodeStats *stats;
};

void write_info_document(GrowBuffer *out, const uint8_t *data, uint64_t size, FormatKind kind,
                         const DecodeOutcome *outcome);

#endif
