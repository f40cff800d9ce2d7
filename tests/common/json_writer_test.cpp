/*
 * Tests the append-style writers in common::json. It covers string escaping, replacement of
 * invalid UTF-8, and unsigned, boolean and key output, each appended to a caller's string.
 */
#include "common/json_writer.hpp"

#include "common/utf8.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Writes text as a quoted, escaped JSON string into a fresh buffer.
std::string escaped(std::string_view text) {
    std::string out;
    common::json::string(out, text);
    return out;
}

TEST(JsonWriter, EscapingTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b", R"("\u000b")"},
        // Slash, DEL and non-ASCII pass through untouched.
        {"a/b\x7f\xC3\xA9\xF0\x9F\x98\x80", "\"a/b\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
        {"say \"hi\"\\\t\x01!", R"("say \"hi\"\\\t\u0001!")"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(escaped(input), expected);
}

TEST(JsonWriter, InvalidUtf8BecomesOneReplacementPerMaximalSequence) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    // Truncated sequences such as \xE2\x82 get one replacement, while bytes that can never start a
    // valid sequence, as in \xC0\xAF or \xED\xA0\x80, get one each.
    const std::pair<std::string, std::string> cases[] = {
        // A parser quoting a character cut in half: "1\xc3".
        {"near \"1\xC3\"", "\"near \\\"1" + fffd + "\\\"\""},
        {"\xFF", "\"" + fffd + "\""},
        {"a\xC3", "\"a" + fffd + "\""},
        {"\xE2\x82", "\"" + fffd + "\""},
        {"\xE2\x82x", "\"" + fffd + "x\""},
        {"\xF0\x9F\x98", "\"" + fffd + "\""},
        {"\xC0\xAF", "\"" + fffd + fffd + "\""},
        {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
        {"\x80\x80\"", "\"" + fffd + fffd + "\\\"\""},
        {"\xC3\xA9\xC3\n", "\"\xC3\xA9" + fffd + "\\n\""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(escaped(input), expected);
        // The writer replaces bad bytes exactly as lossy_utf8 does, so converting first changes
        // nothing.
        EXPECT_EQ(escaped(input), escaped(common::lossy_utf8(input)));
    }
}

TEST(JsonWriter, NumbersBooleansKeysAppend) {
    std::string out = "[";
    common::json::uint(out, 0);
    out.push_back(',');
    common::json::uint(out, std::numeric_limits<std::uint64_t>::max());
    out.push_back(',');
    common::json::boolean(out, true);
    out.push_back(',');
    common::json::boolean(out, false);
    out.push_back(',');
    // key writes the escaped name followed by a colon.
    common::json::key(out, "k\"");
    out.push_back(']');
    EXPECT_EQ(out, R"([0,18446744073709551615,true,false,"k\"":])");
}

}  // namespace
