// Placeholder until the video report lands.
#include "video/video_report.h"

void describe_video_file(GrowBuffer *, const uint8_t *, uint64_t, int) {}
