// Fractal video files: header, frame record scan and information report.
//
// read_video_report_fields reads what the report shows, once, for both
// renderings: the report lines (describe_video_file) and the JSON members
// (video_file_json). Values are as stored.
#ifndef IFSDECODE_VIDEO_REPORT_H
#define IFSDECODE_VIDEO_REPORT_H

#include <cstdint>

#include "grow_buffer.h"

struct VideoScanTotals {
    uint64_t frames;
    uint64_t keyFrames;
    uint64_t paletteUpdates;
    uint64_t deltaFrames;
    uint64_t smallest;  // 0 until the first record is counted
    uint64_t largest;
    uint64_t sum;
    uint64_t position;  // where the scan stopped
};

struct VideoReportFields {
    uint64_t size;
    bool compactAffine;  // FJF (kind 5) rather than P.OEM (kind 4)
    bool complete;       // the 66 header bytes are present; nothing below is read otherwise
    const uint8_t *versionBytes;  // 4 bytes
    bool planar;
    uint64_t width, height;
    const uint8_t *title;  // text field of titleLength bytes
    uint64_t titleLength;
    uint64_t framesPerSecond;
    const uint8_t *workspace;  // 16 bytes
    uint32_t encoderField;
    uint32_t terminalFrame, framesExpected;  // FJF only
    uint64_t blocksPerFrame;
    VideoScanTotals totals;
};

VideoReportFields read_video_report_fields(const uint8_t *data, uint64_t size, int compactAffine);

const char *video_format_text(int compactAffine);
const char *video_layout_text(bool planar);

// compactAffine: 0 for the P.OEM kind (FormatKind 4), 1 for FJF (FormatKind 5).
void describe_video_file(GrowBuffer *report, const uint8_t *data, uint64_t size, int compactAffine);

#endif
