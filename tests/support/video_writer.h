// Builds fractal video files for tests: the 66-byte header from its fields,
// followed by a chain of frame records.
#ifndef IFSDECODE_VIDEO_WRITER_H
#define IFSDECODE_VIDEO_WRITER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_files.h"

struct VideoHeaderFields {
    bool compactAffine = false;  // false: P.OEM kind, true: FJF kind
    std::array<uint8_t, 4> version = {1, 1, 2, 2};
    uint32_t width = 64;
    uint32_t height = 48;
    std::array<uint8_t, 16> workspace = {};
    std::string title;           // bytes as given, cut to the title field (36 or 32 bytes), zero-padded
    uint32_t terminalFrame = 0;  // FJF kind only
    uint32_t fps = 25;
    uint32_t encoderField = 0;
};

struct VideoRecord {
    uint32_t length;  // the stored length n; the record occupies 2 + n bytes
    uint32_t flags;   // the first two of the n bytes
};

Bytes video_header(const VideoHeaderFields &fields);
// Appends one record: u16 length, u16 flags, then filler up to length bytes
// (a length below 2 still writes the flag word, giving a deliberately bad record).
void append_video_record(Bytes &file, const VideoRecord &record);
Bytes video_file(const VideoHeaderFields &fields, const std::vector<VideoRecord> &records);

#endif
