/*
 * Tests the text forms of numbers and the reading of one SQLite result column into a
 * records::Cell. format_real, format_real32 and format_integer must give the shortest digits that
 * round-trip, written positionally with no exponent. read_cell maps each storage class to a Cell
 * kind and text: blobs are base64-encoded and invalid UTF-8 is replaced. It also cuts long values
 * at 32768 output bytes and raises its bool out-parameter when it does. The ReadCell fixture keeps
 * one in-memory database and finalizes the previous statement before preparing the next.
 */
#include "engine/cell.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "common/number_text.hpp"
#include "support/real_numbers.hpp"

namespace {

using records::Cell;
using common::format_real;

TEST(FormatReal, ShortestPositionalText) {
    struct Case {
        double value;
        const char* text;
    };
    // 1e21 is written with all its digits rather than an exponent, and -0.0 keeps its sign.
    const Case cases[] = {
        {3.0, "3"},
        {2.5, "2.5"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "-0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {-123.456, "-123.456"},
        {9007199254740993.0, "9007199254740992"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::format_real(c.value), c.text) << c.text;
    // The shared cases carry the SQL that produced each value, printed when one fails.
    for (const auto& c : testing_support::real_cases()) EXPECT_EQ(common::format_real(c.value), c.text) << c.sql;
    EXPECT_EQ(common::format_real(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

// Even the largest and smallest doubles, normal and subnormal, are written without an exponent and
// parse back to the same value.
TEST(FormatReal, ExtremesRoundTripWithoutExponent) {
    for (double value : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()}) {
        const std::string text = common::format_real(value);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        double back = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(parsed.ec, std::errc());
        EXPECT_EQ(back, value) << text;
    }
    // DBL_MAX is about 1.8e308, so its integer part alone takes 309 digits.
    EXPECT_EQ(common::format_real(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(FormatReal, ShortestTextOfTheFloat) {
    // The double nearest to 0.1f would need 17 digits; the float needs one.
    EXPECT_EQ(common::format_real32(0.1f), "0.1");
    // 16777217 is 2^24 + 1, which no float holds, so it is stored and written as 16777216.
    EXPECT_EQ(common::format_real32(16777217.0f), "16777216");
    // FLT_MAX has the shortest float digits 34028235, padded with zeros to its 39-digit integer
    // part.
    EXPECT_EQ(common::format_real32(std::numeric_limits<float>::max()), "340282350000000000000000000000000000000");
    EXPECT_EQ(common::format_real32(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(common::format_real32(std::numeric_limits<float>::quiet_NaN()), "NaN");
    EXPECT_EQ(common::format_real32(-0.0f), "-0");
}

TEST(FormatInteger, FullRange) {
    EXPECT_EQ(common::format_integer(0), "0");
    // The int64 minimum is included because its negation overflows.
    EXPECT_EQ(common::format_integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(common::format_integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

class ReadCell : public ::testing::Test {
protected:
    // An in-memory database, so no file is touched; each case's values come only from its SELECT.
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    void TearDown() override {
        sqlite3_finalize(statement_);
        sqlite3_close(db_);
    }

    // The first column of `sql`'s first row.
    records::Cell cell(const std::string& sql, bool& cut) {
        // Finalizing a null statement is a no-op in SQLite, so the first call needs no check.
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement_, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        EXPECT_EQ(sqlite3_step(statement_), SQLITE_ROW);
        // Reads column 0 of the row just stepped to, while the statement is still live.
        return engine::read_cell(statement_, 0, cut);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

TEST_F(ReadCell, KindsAndValues) {
    struct Case {
        const char* sql;
        records::Cell::Kind kind;
        std::string value;
    };
    // 2.0 reads as Real with the shortest text 2. 1e999 overflows to infinity when SQLite parses
    // it. CAST of the invalid byte gives text holding a three-byte replacement character in its
    // place. Blobs come back as base64, and an empty blob as empty text.
    const Case cases[] = {
        {"SELECT NULL", records::Cell::Kind::Null, ""},
        {"SELECT -9223372036854775808", records::Cell::Kind::Integer, "-9223372036854775808"},
        {"SELECT 2.0", records::Cell::Kind::Real, "2"},
        {"SELECT 1e999", records::Cell::Kind::Real, "inf"},
        {"SELECT ''", records::Cell::Kind::Text, ""},
        {"SELECT 'h\xC3\xA9'", records::Cell::Kind::Text, "h\xC3\xA9"},
        {"SELECT CAST(x'61FF62' AS TEXT)", records::Cell::Kind::Text, "a\xEF\xBF\xBD" "b"},
        {"SELECT x''", records::Cell::Kind::Blob, ""},
        {"SELECT x'00FF10'", records::Cell::Kind::Blob, "AP8Q"},
    };
    for (const auto& c : cases) {
        bool cut = false;
        const records::Cell got = cell(c.sql, cut);
        EXPECT_EQ(got.kind, c.kind) << c.sql;
        EXPECT_EQ(got.value, c.value) << c.sql;
        EXPECT_FALSE(cut) << c.sql;
    }
}

// The text limit is 32768 bytes: exactly that many is kept whole, and any more is cut.
TEST_F(ReadCell, LongValuesAreCutAtTheirLimits) {
    bool cut = false;
    records::Cell text = cell("SELECT printf('%.*c', 32768, 'a')", cut);
    EXPECT_EQ(text.value.size(), 32768u);
    EXPECT_FALSE(cut);

    // cut is not reset here, but it is still false from the uncut read above, so the true below
    // comes from this read.
    text = cell("SELECT printf('%.*c', 40000, 'a')", cut);
    EXPECT_EQ(text.value, std::string(32768, 'a'));
    EXPECT_TRUE(cut);

    cut = false;
    // Blobs are limited before encoding. 24576 bytes encode to exactly 32768 base64 characters
    // (24576 / 3 × 4), so they fit uncut.
    records::Cell blob = cell("SELECT zeroblob(24576)", cut);
    EXPECT_EQ(blob.value.size(), 32768u);
    EXPECT_FALSE(cut);

    // A 30000-byte blob is cut to its first 24576 bytes, the most whose encoding fits.
    blob = cell("SELECT zeroblob(30000)", cut);
    EXPECT_EQ(blob.value, common::base64(std::string(24576, '\0')));
    EXPECT_TRUE(cut);
}

TEST_F(ReadCell, CutEndsOnACharacterBoundary) {
    // A three-byte character straddling the limit: the partial bytes decode to one U+FFFD,
    // which is then cut away again.
    bool cut = false;
    // 32767 single-byte characters plus one three-byte character make 32770 bytes; the one byte
    // left under the limit is not a whole character.
    records::Cell text = cell("SELECT printf('%.*c', 32767, 'a') || '\xE2\x82\xAC'", cut);
    EXPECT_EQ(text.value, std::string(32767, 'a'));
    EXPECT_TRUE(cut);

    // Exactly 32,768 invalid bytes grow to three bytes each when decoded.
    cut = false;
    // 2 × 32768 hex digits make 32768 bytes, each decoding to three bytes. The cut keeps 10922
    // whole replacements, 32766 bytes, the largest multiple of three not above 32768.
    text = cell("SELECT CAST(x'" + std::string(2 * 32768, 'F') + "' AS TEXT)", cut);
    EXPECT_EQ(text.value.size(), 32766u);
    EXPECT_EQ(text.value.substr(0, 3), "\xEF\xBF\xBD");
    EXPECT_TRUE(cut);
}

}  // namespace
