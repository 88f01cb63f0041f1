// Prints the digest table of the corpus seeds and samples (see
// tests/support/corpus_digest.h). Used by scripts/update_golden_digests.sh.
//
//   corpus_digests <source dir>
#include <cstdio>
#include <exception>

#include "support/corpus_digest.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: corpus_digests <source dir>\n");
        return 64;
    }
    try {
        printf("# file, then per modus: code, payload bytes, CRC-32 of the payload\n");
        for (const auto &line : corpus_digest_lines(argv[1])) printf("%s\n", line.c_str());
    } catch (const std::exception &e) {
        fprintf(stderr, "corpus_digests: %s\n", e.what());
        return 1;
    }
    return 0;
}
