// Placeholder until the fixed profile lands.
#include "fixed/fixed_profile.h"

void describe_fixed_profile(GrowBuffer *, const uint8_t *, uint64_t) {}
int decode_fixed_profile(const uint8_t *, uint64_t, DecodeStats *, RgbImage *) { return -6; }
