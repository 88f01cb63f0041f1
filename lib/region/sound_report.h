// Report lines for the sound attached to a region profile file.
#ifndef IFSDECODE_SOUND_REPORT_H
#define IFSDECODE_SOUND_REPORT_H

#include <cstdint>

#include "grow_buffer.h"

// What the report shows of `count` bytes of RIFF/WAVE data. Lenient: it
// reads whatever chunk information lies inside the bytes and rejects
// nothing but a missing RIFF/WAVE signature (riffWave false, the rest 0).
struct SoundFields {
    bool riffWave;
    uint64_t size;
    uint32_t channels, sampleRate, byteRate, bitsPerSample, dataSize;
};

SoundFields read_sound_fields(const uint8_t *bytes, uint64_t count);

// Describes `count` bytes of RIFF/WAVE data (format, channels, rate, bits,
// data size and duration).
void describe_attached_sound(GrowBuffer *report, const uint8_t *bytes, uint64_t count);

#endif
