#include "common/json_read.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, NestingIsCappedAt512) {
    EXPECT_TRUE(common::parse_json(nested(512)));
    auto deep = common::parse_json(nested(513));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("recursion limit"), std::string::npos);
    // Brackets inside strings, escaped quotes included, are text, not nesting.
    EXPECT_TRUE(common::parse_json("[\"\\\"" + std::string(600, '[') + "\"]"));
}

TEST(ParseJson, RepeatedKeysRefusedOnlyWhenAsked) {
    const char* text = R"([{"a":1,"b":{"a":2}},{"a":3,"a":4}])";
    EXPECT_EQ((*common::parse_json(text))[1]["a"], 4);
    auto strict = common::parse_json(text, true);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "duplicate field `a`");
    EXPECT_TRUE(common::parse_json(R"({"a":{"a":1},"b":[{"a":2}]})", true));
}

TEST(ParseJson, MalformedInputAnswersTheParserMessage) {
    for (const char* text : {"", "{", "[1,]", "\"\xff\""}) {
        auto parsed = common::parse_json(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << parsed.error();
    }
}

}  // namespace
