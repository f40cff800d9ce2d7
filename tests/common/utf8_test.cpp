/*
 * Runs a table of byte strings through validate_utf8 and lossy_utf8. It checks the exact error
 * text for each invalid input and the lossy output, in which each refused sequence becomes one
 * copy of r.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    std::string bytes;
    std::string error;  // "" when valid
    std::string lossy;
};

TEST(Utf8, ErrorTextsAndLossyDecoding) {
    const std::string r = "\xEF\xBF\xBD";
    // The error gives the length of the maximal refused prefix. For example, a lead byte of a
    // four-byte sequence with two good continuation bytes and then x is one sequence of 3 bytes,
    // replaced by a single r. A lead byte refused at its second byte counts as 1 byte, so each
    // byte after it becomes its own r. Input that ends in the middle of a sequence is reported as
    // incomplete instead.
    const Utf8Case cases[] = {
        {"", "", ""},
        {"plain ascii", "", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2", "ab" + r},
        {"\xFFx", "invalid utf-8 sequence of 1 bytes from index 0", r + "x"},
        // A lead byte with one good continuation then a bad byte: one maximal sequence of 2.
        {"a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1", "a" + r + "x"},
        // Overlong and surrogate forms are refused at their second byte.
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r},
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r + r},
        {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0", r + "x"},
        {"ok\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2", "ok" + r},
        {"\xC3", "incomplete utf-8 byte sequence from index 0", r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto status = common::validate_utf8(c.bytes);
        // An empty error means validation must succeed; otherwise the error text must match word
        // for word.
        if (c.error.empty())
            EXPECT_TRUE(status.has_value());
        else
            EXPECT_EQ(status.error(), c.error);
        EXPECT_EQ(common::lossy_utf8(c.bytes), c.lossy);
    }
}

}  // namespace
