// The JSON writer: documents that a JSON library parses back to the values
// written, and stored texts whose invalid UTF-8 bytes stand for their
// Latin-1 characters while the companion hex keeps every byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "info/json_writer.h"

namespace {

// Each test writes a document through a JsonWriter bound to a zeroed GrowBuffer, then passes the
// buffer to text_of, which copies it by length and releases it. The buffer must be complete by
// then, since text_of ends its use. The first test compares exact text and parsed values; the
// second runs a table of byte strings through json_stored_text and reads both members back.
std::string text_of(GrowBuffer *buffer) {
    std::string text(reinterpret_cast<const char *>(buffer->data), size_t(buffer->length));
    buffer_release(buffer);
    return text;
}

TEST(JsonWriter, NestingNumbersAndLiterals) {
    GrowBuffer buffer = {};
    JsonWriter json = json_writer(&buffer);
    json_begin_object(&json);
    json_member_uint(&json, "big", UINT64_MAX);
    json_member_int(&json, "negative", INT64_MIN);
    json_member_bool(&json, "yes", true);
    json_member_null(&json, "none");
    json_key(&json, "list");
    json_begin_array(&json);
    json_uint(&json, 0);
    json_begin_object(&json);
    json_end_object(&json);
    json_begin_array(&json);
    json_end_array(&json);
    // 105 / 100 prints as 1.05; 199 / 200 is 0.995, so two decimals must carry into the whole part
    // and give 1.00.
    json_seconds(&json, 105, 100);
    json_seconds(&json, 199, 200);  // rounds up into the next second
    json_end_array(&json);
    json_member_text(&json, "text", "a \"quoted\" \\ path");
    json_end_object(&json);
    const std::string text = text_of(&buffer);
    // The exact text pins what parsing would hide: member order, comma placement around empty
    // containers, and the trailing zeros of 1.00.
    EXPECT_EQ(text, "{\"big\":18446744073709551615,\"negative\":-9223372036854775808,\"yes\":true,\"none\":null,"
                    "\"list\":[0,{},[],1.05,1.00],\"text\":\"a \\\"quoted\\\" \\\\ path\"}");
    const nlohmann::json parsed = nlohmann::json::parse(text);
    // Both extremes need full 64-bit integers; a detour through double would round them.
    EXPECT_EQ(parsed["big"].get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(parsed["negative"].get<int64_t>(), INT64_MIN);
    EXPECT_EQ(parsed["list"][3].get<double>(), 1.05);
    EXPECT_EQ(parsed["text"], "a \"quoted\" \\ path");
}

TEST(JsonWriter, StoredTextsAsTextAndHex) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string text;  // as a JSON library reads it back
        std::string hex;
    };
    // A rejected byte becomes the two-byte UTF-8 form of its own value: E9 reads back as C3 A9
    // while the hex keeps e9.
    const Case cases[] = {
        {"ASCII", "Stone.FTT", "Stone.FTT", "53746f6e652e465454"},
        {"valid two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "c3a9e282acf09f8eb5"},
        {"Latin-1 byte", "caf\xE9", "caf\xC3\xA9", "636166e9"},
        {"overlong slash", "a\xC0\xAF", "a\xC3\x80\xC2\xAF", "61c0af"},
        {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "eda080"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", "f4908080"},
        {"cut sequence at the end", "ab\xE2\x82", "ab\xC3\xA2\xC2\x82", "6162e282"},
        {"control characters", "tab\there\x01\x7F", "tab\there\x01\x7F", "7461620968657265017f"},
        {"stops at the first zero byte", std::string("ab\0cd", 5), "ab", "6162"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GrowBuffer buffer = {};
        JsonWriter json = json_writer(&buffer);
        json_begin_object(&json);
        // The full size is passed, 5 for the last case, so stopping at the zero byte is the
        // writer's doing.
        json_stored_text(&json, "name", reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size());
        json_end_object(&json);
        const std::string text = text_of(&buffer);
        nlohmann::json parsed;
        // The parser throws on invalid UTF-8 and on unescaped control characters, so parsing is
        // itself a check.
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(text)) << text;
        EXPECT_EQ(parsed.size(), 2u);
        EXPECT_EQ(parsed["name"].get<std::string>(), c.text);
        EXPECT_EQ(parsed["nameHex"].get<std::string>(), c.hex);
    }
}

}  // namespace
