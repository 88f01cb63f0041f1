// CRC-32 of PNG chunks and Adler-32 of zlib streams.
//
// crc32_update continues a CRC-32 register (reflected polynomial 0xEDB88320);
// start it at 0xFFFFFFFF and complement the final value. adler32_update
// continues an Adler-32 value (modulus 65521); start it at 1. Both accept a
// length of 0 and never fail. The _path forms run the given vector path (one
// that cpu_path_available accepts); every path gives the same value.
#ifndef IFSDECODE_PNG_CHECKSUMS_H
#define IFSDECODE_PNG_CHECKSUMS_H

#include <cstdint>

#include "cpu/cpu_features.h"

uint32_t crc32_update(uint32_t crc, const uint8_t *data, uint64_t length);
uint32_t crc32_update_path(uint32_t crc, const uint8_t *data, uint64_t length, CpuPath path);
uint32_t adler32_update(uint32_t adler, const uint8_t *data, uint64_t length);
uint32_t adler32_update_path(uint32_t adler, const uint8_t *data, uint64_t length, CpuPath path);

// The Adler-32 of two pieces one after the other, from the value of the first
// and that of the second (started at 1) and the second's length.
uint32_t adler32_combine(uint32_t first, uint32_t second, uint64_t secondLength);

#endif
