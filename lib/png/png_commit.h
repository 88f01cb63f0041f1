// Commit of a finished PNG stream to its file name (see png_commit.cpp for
// what happens to each kind of target).
#ifndef IFSDECODE_PNG_COMMIT_H
#define IFSDECODE_PNG_COMMIT_H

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

#endif
