// Fractal video files: header, frame record scan and information report.
#ifndef IFSDECODE_VIDEO_REPORT_H
#define IFSDECODE_VIDEO_REPORT_H

#include <cstdint>

#include "grow_buffer.h"

// compactAffine: 0 for the P.OEM kind (FormatKind 4), 1 for FJF (FormatKind 5).
void describe_video_file(GrowBuffer *report, const uint8_t *data, uint64_t size, int compactAffine);

#endif
