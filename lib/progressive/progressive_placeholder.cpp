// Placeholder until the progressive variant lands.
#include "progressive/progressive.h"

void describe_progressive_file(GrowBuffer *, const uint8_t *, uint64_t) {}
int decode_progressive_file(const uint8_t *, uint64_t, RgbImage *) { return -6; }
