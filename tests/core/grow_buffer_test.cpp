// Growth rule, the formatter's conversions, the integer writer and the two
// report appenders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grow_buffer.h"

namespace {

std::string text_of(const GrowBuffer &buffer) {
    return std::string(reinterpret_cast<const char *>(buffer.data), static_cast<size_t>(buffer.length));
}

template <typename... T>
std::string formatted(const char *format, T... values) {
    GrowBuffer buffer = {};
    buffer_format(&buffer, format, values...);
    std::string result = text_of(buffer);
    buffer_release(&buffer);
    return result;
}

}  // namespace

TEST(GrowBuffer, CapacityStartsAt4096AndDoubles) {
    GrowBuffer buffer = {};
    buffer_append_char(&buffer, 'a');
    EXPECT_EQ(buffer.length, 1u);
    EXPECT_EQ(buffer.capacity, 4096u);
    std::string filler(4095, 'b');
    buffer_append_bytes(&buffer, filler.data(), filler.size());
    EXPECT_EQ(buffer.capacity, 4096u);
    buffer_append_char(&buffer, 'c');
    EXPECT_EQ(buffer.length, 4097u);
    EXPECT_EQ(buffer.capacity, 8192u);
    EXPECT_EQ(text_of(buffer), "a" + filler + "c");
    // One store that needs several doublings at once.
    std::string big(20000, 'd');
    buffer_append_bytes(&buffer, big.data(), big.size());
    EXPECT_EQ(buffer.capacity, 32768u);
    EXPECT_EQ(buffer.length, 24097u);
    EXPECT_EQ(buffer.failed, 0);
    buffer_release(&buffer);
    EXPECT_EQ(buffer.data, nullptr);

    GrowBuffer empty = {};
    buffer_append_bytes(&empty, "", 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.capacity, 0u);
}

TEST(GrowBuffer, PieceListTakesFullBlocksInsteadOfGrowingThem) {
    // Appends of assorted sizes (one larger than a piece): the pieces and the
    // last block together hold the bytes in order, a block is handed over
    // instead of growing beyond a piece, and the room held beyond the bytes
    // stays small.
    BufferPieces pieces = {nullptr, 0, 0, 16384};
    GrowBuffer buffer = {};
    buffer.pieces = &pieces;
    std::string expected;
    const size_t sizes[] = {1, 4095, 3000, 9000, 5000, 40000, 7, 16384, 12000};
    char next = 'a';
    for (size_t size : sizes) {
        std::string part(size, next++);
        buffer_append_bytes(&buffer, part.data(), part.size());
        expected += part;
        EXPECT_LE(buffer.capacity - buffer.length, 65536u - 40000u);
    }
    ASSERT_EQ(buffer.failed, 0);
    std::string joined;
    for (uint64_t i = 0; i < pieces.count; ++i) {
        joined.append(reinterpret_cast<const char *>(pieces.list[i].data), static_cast<size_t>(pieces.list[i].length));
    }
    joined += text_of(buffer);
    EXPECT_EQ(joined, expected);
    // The first block doubles from 4096 to a piece and is handed over when
    // "e" does not fit; "f" does not fit the next piece, whose block then
    // doubles to 65536 for it, and is handed over when "i" does not fit.
    std::vector<uint64_t> lengths;
    for (uint64_t i = 0; i < pieces.count; ++i) lengths.push_back(pieces.list[i].length);
    EXPECT_EQ(lengths, (std::vector<uint64_t>{1 + 4095 + 3000 + 9000, 5000, 40000 + 7 + 16384}));
    EXPECT_EQ(buffer.capacity, 16384u);
    buffer_release(&buffer);
    buffer_pieces_release(&pieces);
    EXPECT_EQ(pieces.list, nullptr);
    EXPECT_EQ(pieces.count, 0u);
}

TEST(GrowBuffer, FailedFlagStopsEveryOperation) {
    GrowBuffer buffer = {};
    buffer_append_bytes(&buffer, "abc", 3);
    buffer.failed = 1;
    buffer_append_char(&buffer, 'x');
    buffer_append_bytes(&buffer, "yz", 2);
    buffer_format(&buffer, "%d%s", 5, "text");
    buffer_append_integer(&buffer, 7, 0, 10, 0, 3, 0);
    const uint8_t bytes[2] = {1, 2};
    buffer_append_hex_bytes(&buffer, bytes, 2);
    buffer_append_field_text(&buffer, reinterpret_cast<const uint8_t *>("name"), 4);
    EXPECT_EQ(buffer.length, 3u);
    EXPECT_EQ(text_of(buffer), "abc");
    buffer_release(&buffer);
}

TEST(Formatter, Conversions) {
    EXPECT_EQ(formatted("plain text\n"), "plain text\n");
    EXPECT_EQ(formatted("%d|%d|%d", 0, 42, -42), "0|42|-42");
    EXPECT_EQ(formatted("%5d|%05d|%2d", -42, -42, -42), "  -42|-0042|-42");
    EXPECT_EQ(formatted("%d", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(formatted("%u|%lu|%ld", 4294967295u, 4294967295u, -7), "4294967295|4294967295|-7");
    EXPECT_EQ(formatted("%x|%X|%02X|%04X|%08lX", 0xBEEFu, 0xBEEFu, 10, 31, 4660), "beef|BEEF|0A|001F|00001234");
    EXPECT_EQ(formatted("%6u|%06x", 12, 255), "    12|0000ff");
    EXPECT_EQ(formatted("%c%c", 'A', 0x142), "AB");
    EXPECT_EQ(formatted("[%s][%8s][%s]", "abc", "de", static_cast<const char *>(nullptr)), "[abc][de][]");
    EXPECT_EQ(formatted("%5c|", 'x'), "x|");
    EXPECT_EQ(formatted("100%%"), "100%");
    // Unknown conversion characters stand for themselves; flag, width and "l" are dropped.
    EXPECT_EQ(formatted("%y|%05y|%lq|%ll"), "y|y|q|l");
    // The end of the format text ends the operation wherever it comes.
    EXPECT_EQ(formatted("ab%"), "ab");
    EXPECT_EQ(formatted("ab%0"), "ab");
    EXPECT_EQ(formatted("ab%12"), "ab");
    EXPECT_EQ(formatted("ab%l"), "ab");
    // Every integer is taken as 32 bits whatever its C++ type.
    EXPECT_EQ(formatted("%lu|%d|%u", uint64_t(0x100000005), int64_t(-1), -1), "5|-1|4294967295");
    // Values are taken in order, one per conversion that takes one.
    EXPECT_EQ(formatted("%d%%%y%s%d", 1, "two", 3), "1%ytwo3");
}

TEST(Formatter, IntegerAppend) {
    struct Case {
        uint32_t magnitude;
        int negative, base, upperCase, width, zeroPad;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, 0, 10, 0, 0, 0, "0"},
        {0, 1, 10, 0, 0, 0, "-0"},
        {42, 1, 10, 0, 5, 0, "  -42"},
        {42, 1, 10, 0, 5, 1, "-0042"},
        {42, 1, 10, 0, 1, 1, "-42"},
        {255, 0, 16, 1, 4, 1, "00FF"},
        {255, 0, 16, 0, 4, 0, "  ff"},
        {4294967295u, 0, 16, 1, 0, 0, "FFFFFFFF"},
        {4294967295u, 1, 10, 0, 12, 0, " -4294967295"},
    };
    for (const Case &c : cases) {
        GrowBuffer buffer = {};
        buffer_append_integer(&buffer, c.magnitude, c.negative, c.base, c.upperCase, c.width, c.zeroPad);
        EXPECT_EQ(text_of(buffer), c.text);
        buffer_release(&buffer);
    }
}

TEST(Formatter, HexDumpAndFieldText) {
    const uint8_t bytes[16] = {0x46, 0x54, 0x43, 0x00, 0x0A, 0xFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    GrowBuffer buffer = {};
    buffer_append_hex_bytes(&buffer, bytes, 0);
    EXPECT_EQ(buffer.length, 0u);
    buffer_append_hex_bytes(&buffer, bytes + 5, 1);
    EXPECT_EQ(text_of(buffer), "FF");
    buffer.length = 0;
    buffer_append_hex_bytes(&buffer, bytes, 16);
    EXPECT_EQ(text_of(buffer), "46 54 43 00 0A FF 06 07 08 09 0A 0B 0C 0D 0E 0F");

    const uint8_t field[8] = {'A', ' ', '~', 0x09, 0x7F, 0xE9, 0, 'Z'};
    buffer.length = 0;
    buffer_append_field_text(&buffer, field, 8);
    EXPECT_EQ(text_of(buffer), "A ~???");
    buffer.length = 0;
    buffer_append_field_text(&buffer, field, 2);
    EXPECT_EQ(text_of(buffer), "A ");
    buffer.length = 0;
    buffer_append_field_text(&buffer, field + 7, 1);
    EXPECT_EQ(text_of(buffer), "Z");
    buffer_release(&buffer);
}
