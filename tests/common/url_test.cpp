/*
 * Checks two decoders. percent_decode turns only complete %XX escapes into bytes and keeps
 * everything else, plus signs included, as written. form_decode splits on & and on the first =,
 * turns + into a space before decoding escapes, and skips empty fields.
 */
#include "common/url.hpp"

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
    EXPECT_EQ(common::percent_decode("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(common::percent_decode("%e2%82%ac"), "\xe2\x82\xac");
    EXPECT_EQ(common::percent_decode("100%"), "100%");
    EXPECT_EQ(common::percent_decode("%zz%4"), "%zz%4");
    // The first % has no two hex digits after it, so it stays as written; the %41 that follows
    // still decodes.
    EXPECT_EQ(common::percent_decode("%%41"), "%A");
    EXPECT_EQ(common::percent_decode("a+b"), "a+b");
}

TEST(FormDecode, PlusIsASpaceAndEscapesDecodeAfterIt) {
    EXPECT_EQ(common::form_decode("code=a+b%2Bc&state=x%3Dy"), (Pairs{{"code", "a b+c"}, {"state", "x=y"}}));
    EXPECT_EQ(common::form_decode("&&a&=v&k=&c%6Fde=1=2&"), (Pairs{{"a", ""}, {"", "v"}, {"k", ""}, {"code", "1=2"}}));
    EXPECT_EQ(common::form_decode("k=%ff"), (Pairs{{"k", "\xef\xbf\xbd"}}));
    EXPECT_TRUE(common::form_decode("").empty());
}

}  // namespace
