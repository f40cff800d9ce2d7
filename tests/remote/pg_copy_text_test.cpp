// Rows of COPY's text form read back into the values a row-by-row client would have received.
#include "remote/pg_copy_text.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Values = std::vector<std::optional<std::string>>;

std::optional<Values> read(std::string_view line, std::size_t width) {
    std::string bytes = "kept";  // what earlier rows left stays as it was
    std::vector<remote::ValueSpan> spans(1);
    if (!remote::read_copy_row(line, width, bytes, spans)) {
        EXPECT_EQ(bytes, "kept");
        EXPECT_EQ(spans.size(), 1u);
        return std::nullopt;
    }
    Values values;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].length == remote::ValueSpan::kNullValue) values.emplace_back();
        else values.emplace_back(bytes.substr(spans[i].offset, spans[i].length));
    }
    return values;
}

TEST(CopyText, ValuesComeBackAsTheServerWroteThem) {
    struct Case {
        std::string line;
        std::size_t width;
        Values values;
    };
    const Case cases[] = {
        {"1\tab\n", 2, {"1", "ab"}},
        {"\\N\t\t\\\\N\n", 3, {std::nullopt, "", "\\N"}},  // null, empty, and the text \N
        {"a\\tb\\nc\\rd\\\\e\n", 1, {"a\tb\nc\rd\\e"}},
        {"\\b\\f\\v\x01\n", 1, {"\b\f\v\x01"}},
        {"\\x41\\x4a1\\xz\\101\\0\\7777\n", 1, {"AJ1xzA" + std::string(1, '\0') + "\xff" "7"}},
        {"\\q\\\"\\\n", 1, {"q\"\\"}},  // any other escaped character is itself; a last lone backslash stays
        {"\\\\x00ff\n", 1, {"\\x00ff"}},  // bytea's hex text
        {"caf\xc3\xa9\t\xe2\x82\xac\n", 2, {"caf\xc3\xa9", "\xe2\x82\xac"}},
        {"\n", 1, {""}},
        {"\n", 0, Values{}},
        {"no line end", 1, {"no line end"}},
    };
    for (const Case& c : cases) {
        auto got = read(c.line, c.width);
        ASSERT_TRUE(got) << c.line;
        EXPECT_EQ(*got, c.values) << c.line;
    }
}

TEST(CopyText, ARowOfAnotherWidthIsRefusedWhole) {
    for (auto [line, width] : {std::pair{"a\tb\n", 1}, {"a\tb\n", 3}, {"a\n", 0}, {"\t\n", 1}, {"\n", 2}})
        EXPECT_FALSE(read(line, static_cast<std::size_t>(width))) << line << " for " << width;
}

}  // namespace
