// Placeholder until colour conversion lands.
#include "engine/yuv_plane.h"

void convert_yuv420_to_rgb(const uint8_t *, int32_t, int32_t, int32_t, RgbImage *) {}
