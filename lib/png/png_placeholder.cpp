// Placeholder until the PNG encoder lands: every encode reports out of memory.
#include "png/png_encoder.h"

int png_encode_rgb(int32_t, int32_t, const uint8_t *, GrowBuffer *) { return -9; }
int png_commit_file(const GrowBuffer *, const char *) { return -11; }
