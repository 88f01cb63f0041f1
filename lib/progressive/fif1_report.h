// Progressive (FIF1) information report.
#ifndef IFSDECODE_FIF1_REPORT_H
#define IFSDECODE_FIF1_REPORT_H

#include <cstdint>

#include "grow_buffer.h"

// Declares the report entry point, taking a GrowBuffer, file bytes and their size.
void describe_progressive_file(GrowBuffer *report, const uint8_t *data, uint64_t size);

#endif
