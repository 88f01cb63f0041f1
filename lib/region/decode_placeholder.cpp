// Placeholder until the region profile pipeline lands.
#include "region/region_profile.h"

int decode_region_profile(const uint8_t *, uint64_t, const char *, DecodeStats *, RgbImage *) { return -6; }
