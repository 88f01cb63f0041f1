// The RIFF/WAVE sound a region-profile file of generation 3 or 4 may carry
// in its secondary section.
#ifndef IFSDECODE_ATTACHED_SOUND_H
#define IFSDECODE_ATTACHED_SOUND_H

#include <cstdint>

// Validates the whole layout first, so the bytes handed out are a checked
// PCM RIFF/WAVE file. Returns 0 with *offset and *length of the sound inside
// data, -13 when the file carries none (generation 1 or 2, or a secondary
// size of 0), -6 or -7 from the layout check, or -9.
int find_attached_sound(const uint8_t *data, uint64_t size, uint64_t *offset, uint64_t *length);

#endif
