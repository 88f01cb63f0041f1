// What every embedder function does first: read the caller's options, take
// the input (bytes in memory, or a file of any name read whole) within the
// caller's limits, and classify it.
//
// begin_memory_call / begin_file_call return 0 with the call filled, or -1
// (options or arguments), -3 (file cannot be read), -9 or -10 (input above
// the limit). The call owns a file it has read and releases it when it ends.
#ifndef IFSDECODE_EMBED_CALL_H
#define IFSDECODE_EMBED_CALL_H

#include <cstdint>

#include "dispatch.h"
#include "heap.h"
#include "ifsdecode.h"
#include "load.h"

struct EmbedCall {
    DecodeSettings settings = {};
    uint64_t maxInputBytes = 0;
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    FormatKind kind = kKindUnclassified;
    HeapArray<uint8_t> loaded;  // the file's bytes when read from a path

    // The input is no longer needed (before PNG encoding or copying out).
    void release_input() {
        loaded.reset();
        data = nullptr;
        size = 0;
    }
};

int begin_memory_call(const uint8_t *data, uint64_t size, const ifsdecode_options *options, EmbedCall *call);
int begin_file_call(const char *path, const ifsdecode_options *options, EmbedCall *call);

#endif
