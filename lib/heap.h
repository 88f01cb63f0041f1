// Heap blocks of the library: one way to take them and one way to own them.
//
// Every block comes from malloc or calloc (never operator new), so the
// allocation-failure tests, which wrap those functions at link time, see
// each one. heap_array / heap_array_zeroed take room for `count` elements of
// T, at least one, and return an empty HeapArray when count * sizeof(T) does
// not fit a size_t or the block cannot be had. A HeapArray releases its block
// with free when it goes out of scope, so every path releases it; release()
// hands the block over to a caller that frees it itself.
#ifndef IFSDECODE_HEAP_H
#define IFSDECODE_HEAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};

template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// One heap record (a struct too large for the stack), zero-filled.
template <typename T>
using HeapRecord = std::unique_ptr<T, FreeDeleter>;

// Bytes for `count` elements of `elementSize` bytes, at least one element;
// 0 when the product does not fit a size_t.
inline size_t heap_bytes(uint64_t count, size_t elementSize) {
    const uint64_t elements = count > 0 ? count : 1;
    if (elements > SIZE_MAX / elementSize) return 0;
    return static_cast<size_t>(elements) * elementSize;
}

// Uninitialised room for count elements.
template <typename T>
HeapArray<T> heap_array(uint64_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "heap blocks hold plain records");
    const size_t bytes = heap_bytes(count, sizeof(T));
    return HeapArray<T>(bytes ? static_cast<T *>(std::malloc(bytes)) : nullptr);
}

// Zero-filled room for count elements.
template <typename T>
HeapArray<T> heap_array_zeroed(uint64_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "heap blocks hold plain records");
    const size_t elements = heap_bytes(count, sizeof(T)) / sizeof(T);
    return HeapArray<T>(elements ? static_cast<T *>(std::calloc(elements, sizeof(T))) : nullptr);
}

template <typename T>
HeapRecord<T> heap_record_zeroed() {
    static_assert(std::is_trivially_copyable<T>::value, "heap blocks hold plain records");
    return HeapRecord<T>(static_cast<T *>(std::calloc(1, sizeof(T))));
}

#endif
