/*
 * Collects bytes and formatted text in a heap block that grows by doubling. The text helpers all
 * end in buffer_append_bytes, which gets its room from buffer_reserve. The first failure sets a
 * flag that turns later appends into no-ops, so callers can append freely and check once at the
 * end. A buffer with a piece list passes full blocks to that list instead of enlarging them, and
 * the whole content is then the pieces in order followed by the current block.
 */
#include "grow_buffer.h"

#include <cstring>

#include "heap.h"

namespace {

// Hands the full block over to the buffer's piece list; false (nothing
// changed) when the list cannot grow.
bool hand_over_block(GrowBuffer *buffer) {
    // The list grows before anything moves, so a failure leaves the block with the buffer.
    // Afterwards the list owns the block, and the zeroed fields make the next growth start a new
    // one.
    BufferPieces *pieces = buffer->pieces;
    if (pieces->count == pieces->capacity) {
        const uint64_t entries = pieces->capacity ? 2 * pieces->capacity : 16;
        void *grown = heap_resize_block(pieces->list, entries, sizeof(BufferPiece));
        if (!grown) return false;
        pieces->list = static_cast<BufferPiece *>(grown);
        pieces->capacity = entries;
    }
    pieces->list[pieces->count++] = BufferPiece{buffer->data, buffer->length};
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
    return true;
}

bool grow_to(GrowBuffer *buffer, uint64_t capacity) {
    void *grown = heap_resize_block(buffer->data, capacity, 1);
    // The old block stays in data on failure, so buffer_release still frees it.
    if (!grown) {
        buffer->failed = 1;
        return false;
    }
    buffer->data = static_cast<uint8_t *>(grown);
    buffer->capacity = capacity;
    return true;
}

}  // namespace

bool buffer_reserve(GrowBuffer *buffer, uint64_t count) {
    if (buffer->failed) return false;
    // Length never exceeds capacity, so the subtraction cannot wrap.
    if (count <= buffer->capacity - buffer->length) return true;
    // Keeping the total within a quarter of the 64-bit range means the doubling below cannot
    // overflow.
    if (count > UINT64_MAX / 4 - buffer->length) {
        buffer->failed = 1;
        return false;
    }
    uint64_t first = 4096;
    if (buffer->pieces) {
        const uint64_t pieceBytes = buffer->pieces->pieceBytes;
        // Only a block that has reached pieceBytes is handed over; smaller ones keep doubling. The
        // handover resets length to 0, so offsets taken earlier no longer refer to the current
        // block.
        if (buffer->length > 0 && buffer->capacity >= pieceBytes && !hand_over_block(buffer)) {
            buffer->failed = 1;
            return false;
        }
        if (buffer->pieces->count > 0) first = pieceBytes;
    }
    const uint64_t needed = buffer->length + count;
    // With capacity 4096, length 4000 and count 5000, 9000 bytes are needed and the capacity
    // becomes 16384.
    uint64_t capacity = buffer->capacity ? buffer->capacity : first;
    while (capacity < needed) capacity *= 2;
    return grow_to(buffer, capacity);
}

// Grows to just the size needed and never hands a block over, so the content stays contiguous;
// repeated small calls would resize each time.
bool buffer_reserve_exact(GrowBuffer *buffer, uint64_t count) {
    if (buffer->failed) return false;
    if (count <= buffer->capacity - buffer->length) return true;
    if (count > UINT64_MAX / 4 - buffer->length) {
        buffer->failed = 1;
        return false;
    }
    return grow_to(buffer, buffer->length + count);
}

// The source must not lie in the buffer's own block, which reserving may move.
void buffer_append_bytes(GrowBuffer *buffer, const void *bytes, uint64_t count) {
    if (buffer->failed || count == 0) return;
    if (!buffer_reserve(buffer, count)) return;
    memcpy(buffer->data + buffer->length, bytes, static_cast<size_t>(count));
    buffer->length += count;
}

void buffer_append_char(GrowBuffer *buffer, int character) {
    uint8_t byte = static_cast<uint8_t>(character);
    buffer_append_bytes(buffer, &byte, 1);
}

void buffer_append_integer(GrowBuffer *buffer, uint32_t magnitude, int negative, int base,
                           int upperCase, int width, int zeroPad) {
    if (buffer->failed) return;
    const char *digitSet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[40];
    int count = 0;
    // Digits come out lowest first and are appended in reverse; the do loop lets zero yield one
    // digit.
    do {
        digits[count++] = digitSet[magnitude % static_cast<uint32_t>(base)];
        magnitude /= static_cast<uint32_t>(base);
    } while (magnitude != 0 && count < 40);
    int signInDigits = 0;
    if (negative) {
        // With zero padding the sign goes before the zeros, otherwise after the spaces: -5 in
        // width 4 gives "-005" or two spaces and "-5".
        if (zeroPad) {
            buffer_append_char(buffer, '-');
            width -= 1;
        } else {
            signInDigits = 1;
        }
    }
    for (int used = count + signInDigits; width > used; --width) buffer_append_char(buffer, zeroPad ? '0' : ' ');
    if (signInDigits) buffer_append_char(buffer, '-');
    while (count > 0) buffer_append_char(buffer, digits[--count]);
}

void buffer_append_hex_bytes(GrowBuffer *buffer, const uint8_t *bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (i != 0) buffer_append_char(buffer, ' ');
        buffer_append_integer(buffer, bytes[i], 0, 16, 1, 2, 1);
    }
}

// The field needs no terminator if it fills all maxCount bytes.
void buffer_append_field_text(GrowBuffer *buffer, const uint8_t *bytes, uint64_t maxCount) {
    for (uint64_t i = 0; i < maxCount && bytes[i] != 0; ++i) {
        uint8_t c = bytes[i];
        buffer_append_char(buffer, (c >= 32 && c <= 126) ? c : '?');
    }
}

void buffer_append_seconds(GrowBuffer *buffer, uint64_t amount, uint64_t perSecond) {
    uint64_t seconds = amount / perSecond;
    const uint64_t rest = amount % perSecond;
    // Rounds to the nearest hundredth, halves up. 1999 at 1000 per second leaves 999, which rounds
    // to 100 hundredths and carries, giving 2.00. perSecond must not be 0.
    uint64_t hundredths = (200 * rest + perSecond) / (2 * perSecond);
    if (hundredths >= 100) {
        seconds += 1;
        hundredths -= 100;
    }
    buffer_format(buffer, "%lu.%02lu", seconds, hundredths);
}

// The failed flag and any piece list are left alone; buffer_pieces_release frees the pieces.
void buffer_release(GrowBuffer *buffer) {
    HeapArray<uint8_t> released(buffer->data);
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
}

void buffer_pieces_release(BufferPieces *pieces) {
    // The blocks go first, because their addresses are stored in the list.
    for (uint64_t i = 0; i < pieces->count; ++i) HeapArray<uint8_t> released(pieces->list[i].data);
    HeapArray<BufferPiece> list(pieces->list);
    pieces->list = nullptr;
    pieces->count = 0;
    pieces->capacity = 0;
}

void buffer_format_args(GrowBuffer *buffer, const char *format, const FormatArg *args, size_t count) {
    size_t next = 0;
    // Missing arguments read as zero or null text instead of running past the array.
    auto take = [&]() -> FormatArg { return next < count ? args[next++] : FormatArg{0, 0, nullptr}; };
    const char *p = format;
    while (*p) {
        if (buffer->failed) return;
        if (*p != '%') {
            buffer_append_char(buffer, *p++);
            continue;
        }
        ++p;
        int zeroPad = 0;
        int width = 0;
        if (*p == '0') {
            zeroPad = 1;
            ++p;
        }
        while (*p >= '0' && *p <= '9') {
            // The cap keeps a long digit run from overflowing int.
            if (width < 1000000) width = width * 10 + (*p - '0');
            ++p;
        }
        // The l changes nothing: the integer conversions print 32 bits either way.
        if (*p == 'l') ++p;
        char conversion = *p;
        if (conversion == '\0') return;
        ++p;
        switch (conversion) {
        case 'd': {
            int32_t v = static_cast<int32_t>(take().integer);
            // Negating as unsigned also handles the lowest value, giving 2147483648.
            uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            buffer_append_integer(buffer, magnitude, v < 0, 10, 0, width, zeroPad);
            break;
        }
        case 'u':
            buffer_append_integer(buffer, static_cast<uint32_t>(take().integer), 0, 10, 0, width, zeroPad);
            break;
        case 'x':
            buffer_append_integer(buffer, static_cast<uint32_t>(take().integer), 0, 16, 0, width, zeroPad);
            break;
        case 'X':
            buffer_append_integer(buffer, static_cast<uint32_t>(take().integer), 0, 16, 1, width, zeroPad);
            break;
        case 'c':
            buffer_append_char(buffer, static_cast<int>(take().integer & 0xFF));
            break;
        case 's': {
            FormatArg a = take();
            // Width is ignored for text, and a number passed here prints nothing.
            if (a.isText && a.text) buffer_append_bytes(buffer, a.text, strlen(a.text));
            break;
        }
        default:
            // This also turns %% into a single percent sign, without using up an argument.
            buffer_append_char(buffer, conversion);
            break;
        }
    }
}
