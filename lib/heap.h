// Heap blocks of the library: one way to take them and one way to own them.
//
// Every block comes from malloc or calloc (never operator new), so the
// allocation-failure tests, which wrap those functions at link time, see
// each one. heap_array / heap_array_zeroed take room for `count` elements of
// T, at least one, and return an empty HeapArray when count * sizeof(T) does
// not fit a size_t or the block cannot be had. The owners (heap_owner.h)
// release their blocks with free. heap_resize grows a block in place of the
// one it held (realloc), for arrays that grow as they are filled.
#ifndef IFSDECODE_HEAP_H
#define IFSDECODE_HEAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "heap_owner.h"  // FreeDeleter, HeapArray, HeapRecord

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

// Moves `block` to room for count elements of elementSize bytes (at least one),
// keeping its contents. Returns the new block, or null when the size does not
// fit a size_t or the room cannot be had; `block` is then still valid and
// still the caller's.
inline void *heap_resize_block(void *block, uint64_t count, size_t elementSize) {
    const size_t bytes = heap_bytes(count, elementSize);
    return bytes ? std::realloc(block, bytes) : nullptr;
}

// Room for count elements in `array`, contents kept; false (array unchanged)
// when the room cannot be had.
template <typename T>
bool heap_resize(HeapArray<T> &array, uint64_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "heap blocks hold plain records");
    void *grown = heap_resize_block(array.get(), count, sizeof(T));
    if (!grown) return false;
    static_cast<void>(array.release());  // realloc has taken the old block over
    array.reset(static_cast<T *>(grown));
    return true;
}

// One zero-filled heap record.
template <typename T>
HeapRecord<T> heap_record_zeroed() {
    static_assert(std::is_trivially_copyable<T>::value, "heap blocks hold plain records");
    return HeapRecord<T>(static_cast<T *>(std::calloc(1, sizeof(T))));
}

#endif
