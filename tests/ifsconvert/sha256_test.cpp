// The manifest's digests against the FIPS 180-4 example vectors, fed whole
// and in uneven pieces across the block boundaries.
#include <gtest/gtest.h>

#include <string>

#include "sha256.h"

namespace {

// Checks that one-shot hashing and init/update/final hashing both give the listed digest for each
// message. Every vector goes through both paths, so an error in carrying a partly filled 64-byte
// block from one update to the next shows up even when the whole-message digest is right.
struct Vector {
    std::string message;
    const char *digest;
};

TEST(Sha256, KnownVectors) {
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector &vector : vectors) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(vector.message.data());
        EXPECT_EQ(sha256_hex(bytes, vector.message.size()), vector.digest) << vector.message.size() << " bytes";
        // Pieces of 1, 2, ... 70 bytes.
        Sha256 hash;
        sha256_init(&hash);
        size_t at = 0;
        // The size runs 1 to 70 and wraps, so pieces end at shifting block offsets and the largest
        // exceed a block. "abc" is fed as 1 + 2 bytes; the empty message skips the loop and goes
        // straight to final.
        for (size_t piece = 1; at < vector.message.size(); piece = piece % 70 + 1) {
            const size_t take = std::min(piece, vector.message.size() - at);
            sha256_update(&hash, bytes + at, take);
            at += take;
        }
        uint8_t digest[32];
        sha256_final(&hash, digest);
        EXPECT_EQ(hex_digest(digest), vector.digest) << vector.message.size() << " bytes in pieces";
    }
}

}  // namespace
