// Placeholder until the region profile report lands.
#include "region/region_profile.h"

void describe_region_profile(GrowBuffer *, const uint8_t *, uint64_t) {}
