// SHA-256 (FIPS 180-4) of a byte string, for the manifest's output digests.
#ifndef IFSCONVERT_SHA256_H
#define IFSCONVERT_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
    uint32_t state[8];
    uint8_t block[64];
    uint64_t totalBytes;
    size_t blockBytes;
};

void sha256_init(Sha256 *hash);
void sha256_update(Sha256 *hash, const uint8_t *data, size_t size);
void sha256_final(Sha256 *hash, uint8_t digest[32]);

// Bytes as lower-case hexadecimal digits, two a byte.
std::string hex_text(const uint8_t *bytes, size_t count);
// The digest of data as 64 lower-case hexadecimal digits.
std::string sha256_hex(const uint8_t *data, size_t size);
std::string hex_digest(const uint8_t digest[32]);

#endif
