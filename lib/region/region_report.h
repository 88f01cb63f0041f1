// Region profile information report.
#ifndef IFSDECODE_REGION_REPORT_H
#define IFSDECODE_REGION_REPORT_H

#include <cstdint>

#include "grow_buffer.h"

// Declares the report writer for a region profile given as bytes.
void describe_region_profile(GrowBuffer *report, const uint8_t *data, uint64_t size);

#endif
