#include "common/unicode.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(Unicode, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
    EXPECT_EQ(common::trim(" \t\r\n a b \v\f"), "a b");
    // NO-BREAK SPACE, EM SPACE and IDEOGRAPHIC SPACE are white space; the byte-order mark is not.
    EXPECT_EQ(common::trim("\u00A0\u2003x\u3000"), "x");
    EXPECT_EQ(common::trim("\uFEFF x "), "\uFEFF x");
    EXPECT_EQ(common::trim("   "), "");
    EXPECT_EQ(common::trim(""), "");
    EXPECT_EQ(common::trim(" \xff "), "\xff");
    EXPECT_EQ(common::trim("é"), "é");
}

TEST(Unicode, LowerUsesFullMappingWithoutLocaleRules) {
    EXPECT_EQ(common::unicode_lower("NAME Ünïcode ΣΑΣ"), "name ünïcode σας");
    // The root locale, not Turkish: I lowers to i, and İ to i with a combining dot.
    EXPECT_EQ(common::unicode_lower("I"), "i");
    EXPECT_EQ(common::unicode_lower("\u0130"), "i\u0307");
}

TEST(Unicode, TrimAndSplitUseUnicodeWhiteSpace) {
    EXPECT_EQ(common::trim(" \t\r\n a b \xc2\xa0\xe3\x80\x80"), "a b");
    EXPECT_EQ(common::trim("\xc2\x85"), "");
    EXPECT_EQ(common::trim("é"), "é");
    EXPECT_EQ(common::trim(""), "");
    const std::vector<std::string_view> pieces{"POST", "/mcp", "HTTP/1.1"};
    EXPECT_EQ(common::split_whitespace("  POST\t\x0b/mcp\xe2\x80\x83HTTP/1.1\r\n"), pieces);
    EXPECT_TRUE(common::split_whitespace(" \r\n").empty());
    // Not white space: zero-width space and a letter whose last byte looks like one.
    EXPECT_EQ(common::split_whitespace("a\xe2\x80\x8b" "b").size(), 1u);
    EXPECT_EQ(common::trim("\xc4\xa0"), "\xc4\xa0");
}
