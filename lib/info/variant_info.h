// The members of the information document that describe one kind of file,
// written into the document's open top-level object. Each reads the fields
// through the same record as the kind's text report, so the two renderings
// cannot drift apart; like the reports they never fail (a failed append is
// the buffer's sticky flag) and read only inside the file.
//
// Each also returns the picture size the file states (0 x 0 when the header
// is cut off), for the document's "width" and "height".
#ifndef IFSDECODE_VARIANT_INFO_H
#define IFSDECODE_VARIANT_INFO_H

#include <cstdint>

#include "info/json_writer.h"

struct StatedSize {
    uint64_t width;
    uint64_t height;
};

StatedSize fixed_profile_json(JsonWriter *json, const uint8_t *data, uint64_t size);
StatedSize region_profile_json(JsonWriter *json, const uint8_t *data, uint64_t size);
StatedSize progressive_file_json(JsonWriter *json, const uint8_t *data, uint64_t size);
// compactAffine: 0 for the P.OEM kind, 1 for FJF.
StatedSize video_file_json(JsonWriter *json, const uint8_t *data, uint64_t size, int compactAffine);

// Pairs used by several kinds: {"width":w,"height":h} and {"columns":c,"rows":r}.
void json_member_size(JsonWriter *json, const char *key, uint64_t width, uint64_t height);
void json_member_grid(JsonWriter *json, const char *key, uint64_t columns, uint64_t rows);

#endif
