#include "common/unicode.hpp"

#include <string>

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
