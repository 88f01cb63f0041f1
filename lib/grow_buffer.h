// GrowBuffer: a growable byte buffer with a sticky failure flag, and the
// reduced printf used for every report line.
//
// Growth: capacity starts at 4096 and doubles until the new bytes fit. A failed
// reallocation sets `failed`; from then on every operation does nothing. The
// owner releases `data` with buffer_release whether or not `failed` is set.
//
// A buffer given a BufferPieces list grows the same way until its block holds
// pieceBytes; a full block of that size is then handed to the list instead of
// being grown, and a new block of pieceBytes takes the next bytes. The bytes
// are never copied while they are written, and at most one piece of room is
// held beyond them. Their order: the list's pieces, then the buffer's block.
//
// Formatter conversions: %d %u %x %X %c %s %% with an optional "0" flag, a
// minimum width and an ignored "l". Every integer is taken as 32 bits (d as
// int32, u/x/X as uint32), whatever C++ type the caller passes.
#ifndef IFSDECODE_GROW_BUFFER_H
#define IFSDECODE_GROW_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct BufferPiece {
    uint8_t *data;
    uint64_t length;
};

struct BufferPieces {
    BufferPiece *list;  // the blocks handed over, oldest first
    uint64_t count;
    uint64_t capacity;    // entries of `list`
    uint64_t pieceBytes;  // size of a block that is handed over when full
};

struct GrowBuffer {
    uint8_t *data;
    uint64_t length;
    uint64_t capacity;
    int32_t failed;
    BufferPieces *pieces;  // null: the buffer stays one block
};

// Makes room for `count` more bytes; returns false (and sets `failed`) when
// that is impossible. Callers that write directly into data + length use it.
bool buffer_reserve(GrowBuffer *buffer, uint64_t count);
// The same, growing the block to exactly what is needed (never handing it
// over to a piece list).
bool buffer_reserve_exact(GrowBuffer *buffer, uint64_t count);
void buffer_append_bytes(GrowBuffer *buffer, const void *bytes, uint64_t count);
void buffer_append_char(GrowBuffer *buffer, int character);
void buffer_append_integer(GrowBuffer *buffer, uint32_t magnitude, int negative, int base,
                           int upperCase, int width, int zeroPad);
// Two-digit upper-case hex numbers separated by single blanks.
void buffer_append_hex_bytes(GrowBuffer *buffer, const uint8_t *bytes, uint64_t count);
// At most `maxCount` bytes of a NUL-padded text field; bytes outside 32..126 become '?'.
void buffer_append_field_text(GrowBuffer *buffer, const uint8_t *bytes, uint64_t maxCount);
// amount / perSecond (perSecond > 0) as seconds with two decimals, "S.HH":
// the hundredths rounded half up, a rounding that reaches 100 carried into
// the seconds.
void buffer_append_seconds(GrowBuffer *buffer, uint64_t amount, uint64_t perSecond);
void buffer_release(GrowBuffer *buffer);
// Releases the blocks of the list and the list itself; the list is empty then.
void buffer_pieces_release(BufferPieces *pieces);

struct FormatArg {
    int isText;
    int64_t integer;
    const char *text;
};

void buffer_format_args(GrowBuffer *buffer, const char *format, const FormatArg *args, size_t count);

inline FormatArg make_format_arg(const char *text) { return FormatArg{1, 0, text}; }
inline FormatArg make_format_arg(char *text) { return FormatArg{1, 0, text}; }
template <typename T, typename = std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value>>
inline FormatArg make_format_arg(T value) {
    return FormatArg{0, static_cast<int64_t>(value), nullptr};
}

template <typename... T>
void buffer_format(GrowBuffer *buffer, const char *format, T... values) {
    const FormatArg args[sizeof...(T) + 1] = {make_format_arg(values)..., FormatArg{0, 0, nullptr}};
    buffer_format_args(buffer, format, args, sizeof...(T));
}

#endif
