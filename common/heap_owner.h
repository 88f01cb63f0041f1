// Owners of heap blocks, shared by the library and the command-line tool.
//
// Every block the library takes comes from malloc or calloc, and every record
// it hands out is released with free(); a HeapArray or HeapRecord releases its
// block with free when it goes out of scope, so every path releases it.
// release() hands the block over to an owner that frees it itself.
#ifndef IFSDECODE_COMMON_HEAP_OWNER_H
#define IFSDECODE_COMMON_HEAP_OWNER_H

#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// One heap record: a struct too large for the stack, or a record handed out
// by the library.
template <typename T>
using HeapRecord = std::unique_ptr<T, FreeDeleter>;

#endif
