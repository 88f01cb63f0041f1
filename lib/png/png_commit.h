// Commit of a finished PNG stream to its file name (see png_commit.cpp for
// what happens to each kind of target).
#ifndef IFSDECODE_PNG_COMMIT_H
#define IFSDECODE_PNG_COMMIT_H

#include <cstdint>

#include "grow_buffer.h"

// How the commit creates the file it renames over the target: unnamed where
// the file system allows it (the default), or named from the start (only
// tests ask for that, to run the path taken where unnamed files are refused).
enum class PngTemporaryFile { kUnnamedFirst, kNamedOnly };

// Commits the stream to pngPath by what the name refers to: a new or regular
// file (also through symbolic links) is replaced through a temporary file and
// a rename; a character device or named pipe is written into directly, and
// then *streamed (when given) is set. Returns 0, IFSDECODE_ERR_MEMORY or
// IFSDECODE_ERR_WRITE.
int png_commit_file(const GrowBuffer *stream, const char *pngPath, bool *streamed = nullptr,
                    PngTemporaryFile temporaryFile = PngTemporaryFile::kUnnamedFirst);

// One stretch of a file image that is held in several blocks.
struct PngSpan {
    const uint8_t *data;
    uint64_t length;
};

// The same commit for a file image held as `count` spans, written in their
// order (a span may be empty) without being put together first: each write
// request hands the system as many of them as it takes at once.
int png_commit_spans(const PngSpan *spans, uint64_t count, const char *pngPath, bool *streamed = nullptr,
                     PngTemporaryFile temporaryFile = PngTemporaryFile::kUnnamedFirst);

#endif
