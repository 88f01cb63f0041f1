// Fixed still-image profile information report.
#ifndef IFSDECODE_FIXED_REPORT_H
#define IFSDECODE_FIXED_REPORT_H

#include <cstdint>

#include "grow_buffer.h"

void describe_fixed_profile(GrowBuffer *report, const uint8_t *data, uint64_t size);

#endif
