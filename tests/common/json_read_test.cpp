/*
 * Tests parse_json and count_json. parse_json wraps nlohmann::json parsing with a 512-level
 * nesting cap, optional refusal of repeated object keys, and error messages ending in line and
 * column. count_json reports how many values the parser would build and, for a top-level array,
 * its element count.
 */
#include "common/json_read.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Builds depth opening brackets then as many closing ones, e.g. nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, NestingIsCappedAt512) {
    EXPECT_TRUE(common::parse_json(nested(512)));
    // The 513th bracket sits at column 513, which the error names.
    auto deep = common::parse_json(nested(513));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 513");
    // Brackets inside strings, escaped quotes included, are text, not nesting.
    EXPECT_TRUE(common::parse_json("[\"\\\"" + std::string(600, '[') + "\"]"));
}

TEST(ParseJson, RepeatedKeysRefusedOnlyWhenAsked) {
    // Only the second object repeats `a`; the `a` nested under `b` belongs to a different object.
    const char* text = R"([{"a":1,"b":{"a":2}},{"a":3,"a":4}])";
    // Without strict checking the later duplicate wins, giving 4.
    EXPECT_EQ((*common::parse_json(text))[1]["a"], 4);
    auto strict = common::parse_json(text, true);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "duplicate field `a`");
    // Under strict checking the same key is still allowed in nested or sibling objects.
    EXPECT_TRUE(common::parse_json(R"({"a":{"a":1},"b":[{"a":2}]})", true));
}

TEST(ParseJson, SyntaxErrorsEndWithLineAndColumn) {
    const std::pair<std::string, std::string> cases[] = {
        {"x", "syntax error while parsing value - invalid literal; last read: 'x' at line 1 column 1"},
        {"{\n  \"a\": 1,\n  }", "syntax error while parsing object key - unexpected '}'; expected string literal "
                                "at line 3 column 3"},
        {"[1, 2", "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 6"},
        {"\xEF\xBB\xBF{}", "syntax error while parsing value - unexpected byte-order mark; expected '[', '{', or a "
                          "literal at line 1 column 1"},
        {std::string("{}\0{\"x\":1}", 9), "syntax error while parsing value - unexpected NUL byte; expected end of "
                                          "input at line 1 column 3"},
        {std::string("[1]\n \0", 6), "syntax error while parsing value - unexpected NUL byte; expected end of input "
                                   "at line 2 column 2"},
        {"{} x", "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input at "
                 "line 1 column 4"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = common::parse_json(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), message);
    }
    // These must be refused whatever the exact wording: empty, unfinished and trailing-comma
    // input, invalid UTF-8, a second value, a byte-order mark after a value, and raw NULs in
    // several places.
    const std::vector<std::string> refused{"", "{", "[1,]", "\"\xff\"", "{}{}", "1 2", "[] ]", "\"a\" \xEF\xBB\xBF",
                                           std::string("\0{}", 3), std::string("[\"\0\"]", 5),
                                           std::string("[1\0]", 4)};
    for (const auto& text : refused) {
        auto parsed = common::parse_json(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with("syntax error")) << parsed.error();
        EXPECT_NE(parsed.error().find(" at line 1 column "), std::string::npos) << parsed.error();
        // Raw input bytes quoted in the message must not break the JSON that carries it.
        EXPECT_EQ(parsed.error().find('\xff'), std::string::npos) << parsed.error();
    }
}

TEST(ParseJson, WhiteSpaceAroundTheValueIsAllowed) {
    // Space, tab, CR and LF on both sides of the value are skipped.
    EXPECT_EQ(*common::parse_json(" \t\r\n{\"a\":[1]} \t\r\n"), nlohmann::json::parse(R"({"a":[1]})"));
    // An escaped NUL inside a string is accepted and decodes to a one-byte string, unlike a raw
    // NUL byte.
    EXPECT_EQ(*common::parse_json("\"\\u0000\""), std::string(1, '\0'));
}

}  // namespace

namespace {

// The counts match what the parser builds: every value, object keys included, and the outermost
// array's elements, whatever the strings and numbers hold.
TEST(CountJson, CountsWhatTheParserWouldBuild) {
    // The element count is expected only when the top-level value is an array.
    struct Case {
        const char* text;
        std::size_t values;
        std::optional<std::size_t> elements;
    };
    // For example {"id":1,"params":[1,2e3,"x"]} counts 8: the object, two keys, 1, the array and
    // its three items. It has no element count because the top is an object.
    const Case cases[] = {
        {"", 0, std::nullopt},
        {"  true ", 1, std::nullopt},
        {"-1.5e+10", 1, std::nullopt},
        {"[]", 1, 0},
        {"[{},{},[]]", 4, 3},
        {R"([1,"a",null,false])", 5, 4},
        {R"({"id":1,"params":[1,2e3,"x"]})", 8, std::nullopt},
        // Brackets, commas and words inside strings, escaped quotes included, are text.
        {R"(["[,\"{ true 1",  [ "]" , 7 ] ])", 5, 2},
        {R"({"a":[1,2],"b":{"c":null}})", 9, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto count = common::count_json(c.text);
        EXPECT_EQ(count.values, c.values) << c.text;
        EXPECT_EQ(count.elements, c.elements) << c.text;
    }
}

}  // namespace
