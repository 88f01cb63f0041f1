// Report lines for the sound attached to a region profile file.
#ifndef IFSDECODE_SOUND_REPORT_H
#define IFSDECODE_SOUND_REPORT_H

#include <cstdint>

#include "grow_buffer.h"

// Describes `count` bytes of RIFF/WAVE data (format, channels, rate, bits,
// data size and duration). Lenient: it reads whatever chunk information lies
// inside the bytes and rejects nothing but a missing RIFF/WAVE signature.
void describe_attached_sound(GrowBuffer *report, const uint8_t *bytes, uint64_t count);

#endif
