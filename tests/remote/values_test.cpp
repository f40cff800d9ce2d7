/*
 * Tests how raw server values become typed cells for PostgreSQL and MySQL result rows. Each table
 * case builds a one-column row from a column description and the server's text. It runs the row
 * through pg_cells or mysql_cells and checks either the single cell's kind and value or the row's
 * error message. Two wrappers turn the fill-a-vector interface into a returned result, so one
 * Outcome table and one expect helper serve both dialects. Whole-row tests cover NULLs, one bad
 * value failing its row under its column's name, and reuse of one cells vector across rows.
 */
#include "remote/values.hpp"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mysql.h>

namespace {

using records::Cell;
using Kind = records::Cell::Kind;

// The expected outcome of one value: a cell, or the row's message.
struct Outcome {
    // Null with an empty value is the default, so failure() sets only the message.
    Kind kind = Kind::Null;
    std::string value;
    std::string error;
};

Outcome cell(Kind kind, std::string value) { return {kind, std::move(value), {}}; }
Outcome failure(std::string message) { return {Kind::Null, {}, std::move(message)}; }

template <class Result>
void expect(const Result& got, const Outcome& want, const std::string& label) {
    // A non-empty error marks an expected failure. No cell checks run then, because a failed row
    // returns no cells.
    if (!want.error.empty()) {
        ASSERT_FALSE(got) << label;
        EXPECT_EQ(got.error(), want.error) << label;
        return;
    }
    // gtest evaluates the streamed error only when the assertion fails, which shows the unexpected
    // message.
    ASSERT_TRUE(got) << label << ": " << got.error();
    // Every case describes a one-column row, so exactly one cell is expected.
    ASSERT_EQ(got->size(), 1u) << label;
    EXPECT_EQ(got->front().kind, want.kind) << label;
    EXPECT_EQ(got->front().value, want.value) << label;
}

// One row through a fresh cells vector: its cells, or its message.
common::Result<std::vector<Cell>> pg_row(std::span<const remote::PgColumn> columns,
                                         std::span<const remote::RawValue> values) {
    std::vector<Cell> cells;
    // pg_cells writes into a vector the caller owns and reports only success or a message. Passing
    // that message to common::fail gives one result that expect can read.
    if (auto ok = remote::pg_cells(columns, values, cells); !ok) return common::fail(ok.error());
    return cells;
}

common::Result<std::vector<Cell>> mysql_row(std::span<const remote::MysqlColumn> columns,
                                            std::span<const remote::RawValue> values) {
    std::vector<Cell> cells;
    // This is the MySQL counterpart, built the same way around mysql_cells.
    if (auto ok = remote::mysql_cells(columns, values, cells); !ok) return common::fail(ok.error());
    return cells;
}

struct PgCase {
    // The server's type number for the column. Its meaning is taken from the error messages, not
    // from this table.
    std::uint32_t oid;
    std::string text;
    Outcome want;
};

TEST(PgCells, ConvertsEachTypeFromItsText) {
    // Integers are range-checked against their column's width: the boundary value passes, and one
    // past it fails with the type named. Floats print without an exponent, so 1e-45 spells out 45
    // decimal places and 1e+21 spells out 22 digits. NaN keeps its spelling, while infinities
    // become inf and -inf. Numeric, padded char and JSON texts are kept byte for byte. UUIDs are
    // lowercased but must keep their hyphens. Both the hex and the escape form of binary data
    // become Blob cells, and an empty hex value gives an empty blob.
    const PgCase cases[] = {
        {16, "t", cell(Kind::Text, "true")},
        {16, "f", cell(Kind::Text, "false")},
        {21, "-32768", cell(Kind::Integer, "-32768")},
        {21, "32768", failure("Column c: invalid INT2 value \"32768\"")},
        {23, "2147483647", cell(Kind::Integer, "2147483647")},
        {20, "-9223372036854775808", cell(Kind::Integer, "-9223372036854775808")},
        {700, "0.1", cell(Kind::Real, "0.1")},
        {700, "3.4028235e+38", cell(Kind::Real, "340282350000000000000000000000000000000")},
        {700, "1e-45", cell(Kind::Real, "0.000000000000000000000000000000000000000000001")},
        {700, "NaN", cell(Kind::Real, "NaN")},
        {700, "-Infinity", cell(Kind::Real, "-inf")},
        {701, "1e+21", cell(Kind::Real, "1000000000000000000000")},
        {701, "0.30000000000000004", cell(Kind::Real, "0.30000000000000004")},
        {701, "Infinity", cell(Kind::Real, "inf")},
        {1700, "12.50", cell(Kind::Text, "12.50")},
        {1700, "NaN", cell(Kind::Text, "NaN")},
        {25, "h\xC3\xA9llo \"q\"", cell(Kind::Text, "h\xC3\xA9llo \"q\"")},
        {25, "ab\xFF", failure("Column c: invalid utf-8 sequence of 1 bytes from index 2")},
        {19, "pg_class", cell(Kind::Text, "pg_class")},
        {1042, "ab  ", cell(Kind::Text, "ab  ")},
        {705, "lit", cell(Kind::Text, "lit")},
        {3802, "{\"a\": [1, 2]}", cell(Kind::Text, "{\"a\": [1, 2]}")},
        {17, "\\x48656c6c6f", cell(Kind::Blob, "SGVsbG8=")},
        {17, "abc\\000", cell(Kind::Blob, "YWJjAA==")},  // bytea_output = escape
        {17, "\\x", cell(Kind::Blob, "")},
        {2950, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", cell(Kind::Text, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
        {2950, "a0eebc999c0b4ef8bb6d6bb9bd380a11", failure("Column c: invalid UUID value \"a0eebc999c0b4ef8bb6d6bb9bd380a11\"")},
        {1082, "2024-05-01", cell(Kind::Text, "2024-05-01")},
        {1082, "2024-02-29", cell(Kind::Text, "2024-02-29")},
        {1082, "infinity", failure("Column c: invalid DATE value \"infinity\"")},
        {1082, "0044-03-15 BC", failure("Column c: invalid DATE value \"0044-03-15 BC\"")},
        {1083, "12:34:56", cell(Kind::Text, "12:34:56")},
        {1083, "12:34:56.5", cell(Kind::Text, "12:34:56.500")},
        {1083, "12:34:56.1234", cell(Kind::Text, "12:34:56.123400")},
        {1083, "12:34:56.000000", cell(Kind::Text, "12:34:56")},
        {1083, "24:00:00", failure("Column c: invalid TIME value \"24:00:00\"")},
        {1114, "2024-05-01 12:34:56.123456", cell(Kind::Text, "2024-05-01 12:34:56.123456")},
        {1114, "-infinity", failure("Column c: invalid TIMESTAMP value \"-infinity\"")},
        {1114, "0001-01-01 00:00:00 BC", failure("Column c: invalid TIMESTAMP value \"0001-01-01 00:00:00 BC\"")},
        {1184, "2024-05-01 01:30:00+02", cell(Kind::Text, "2024-04-30 23:30:00 UTC")},
        {1184, "2024-05-01 12:00:00.25+05:30", cell(Kind::Text, "2024-05-01 06:30:00.250 UTC")},
        {1184, "2024-12-31 23:00:00-01", cell(Kind::Text, "2025-01-01 00:00:00 UTC")},
        {1184, "2024-03-01 00:30:00+01", cell(Kind::Text, "2024-02-29 23:30:00 UTC")},
        {1184, "1900-01-01 00:00:00-00:01:15", cell(Kind::Text, "1900-01-01 00:01:15 UTC")},
        {1184, "infinity", failure("Column c: invalid TIMESTAMPTZ value \"infinity\"")},
        {1184, "2024-05-01 12:00:00", failure("Column c: invalid TIMESTAMPTZ value \"2024-05-01 12:00:00\"")},
        // Types without a conversion of their own keep the server's text: interval, int4[].
        {1186, "1 day 02:00:00", cell(Kind::Text, "1 day 02:00:00")},
        {1007, "{1,2,NULL}", cell(Kind::Text, "{1,2,NULL}")},
    };
    for (const auto& c : cases) {
        // Every case gets a column named c, so each expected message begins "Column c". The third
        // field stays false; it is the one the binary case sets.
        const remote::PgColumn columns[] = {{"c", c.oid, false}};
        const remote::RawValue values[] = {std::string_view(c.text)};
        // The label pairs the type number with the input text, so a failing case can be
        // identified.
        expect(pg_row(columns, values), c.want, std::to_string(c.oid) + " " + c.text);
    }
}

TEST(PgCells, NullsBinaryValuesAndWholeRows) {
    const std::vector<remote::PgColumn> columns = {{"id", 23, false}, {"note", 25, false}, {"at", 1184, false}};
    // A NULL gives a Null cell whatever the column's type, even for a type whose text would fail.
    auto row = pg_row(columns, std::vector<remote::RawValue>{"7", std::nullopt, std::nullopt});
    ASSERT_TRUE(row) << row.error();
    ASSERT_EQ(row->size(), 3u);
    EXPECT_EQ((*row)[0].kind, Kind::Integer);
    EXPECT_EQ((*row)[1].kind, Kind::Null);
    EXPECT_EQ((*row)[2].kind, Kind::Null);

    // One bad value fails the whole row and names its column.
    auto bad = pg_row(columns, std::vector<remote::RawValue>{"7", "x", "infinity"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Column at: invalid TIMESTAMPTZ value \"infinity\"");

    // A stream passes one cells vector for every row: nothing of a row stays in the next.
    const std::vector<remote::PgColumn> mixed = {
        {"n", 701, false}, {"t", 25, false}, {"at", 1114, false}, {"ok", 16, false}};
    // The first row fills every column, including a text long enough to need heap storage. The
    // later rows put NULLs where earlier rows had values.
    const std::vector<std::vector<remote::RawValue>> rows = {
        {"142857.14285714287", "a long text that needs the heap, twice over", "2024-01-01 00:00:01.25", "t"},
        {std::nullopt, "x", std::nullopt, "f"},
        {"-0.5", std::nullopt, "0999-12-31 23:59:59", std::nullopt},
    };
    // reused is never cleared here. Each comparison with a fresh vector per row checks that
    // pg_cells resets it so nothing of an earlier row remains.
    std::vector<Cell> reused;
    for (const auto& values : rows) {
        ASSERT_TRUE(remote::pg_cells(mixed, values, reused));
        auto fresh = pg_row(mixed, values);
        ASSERT_TRUE(fresh);
        ASSERT_EQ(reused.size(), fresh->size());
        for (std::size_t i = 0; i < reused.size(); ++i) {
            EXPECT_EQ(reused[i].kind, (*fresh)[i].kind) << i;
            EXPECT_EQ(reused[i].value, (*fresh)[i].value) << i;
        }
    }
    // After the loop, reused holds the last row. Its NULL text cell has an empty value, and a year
    // below 1000 keeps its leading zero.
    EXPECT_EQ(reused[0].value, "-0.5");
    EXPECT_EQ(reused[1].kind, Kind::Null);
    EXPECT_EQ(reused[1].value, "");
    EXPECT_EQ(reused[2].value, "0999-12-31 23:59:59");

    // true marks the value as binary format. This type has no binary conversion, so the row is
    // refused with a hint to cast it.
    const remote::PgColumn point[] = {{"p", 600, true}};
    auto binary = pg_row(point, std::vector<remote::RawValue>{"\x01\x02"});
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error(), "Column p has unsupported binary PostgreSQL type OID 600. Cast it to text in your query.");
}

struct MysqlCase {
    unsigned type;
    unsigned flags;
    unsigned charset;
    // The column's declared display length. For TINY it separates the length-1 boolean column from
    // ordinary tiny integers.
    unsigned long length;
    std::string text;
    Outcome want;
};

// String cases pair kBinary with BINARY_FLAG and kUtf8 without it.
constexpr unsigned kUtf8 = 45;
constexpr unsigned kBinary = 63;

TEST(MysqlCells, ConvertsEachTypeFromItsText) {
    // Signed and unsigned ranges are checked per width: BIGINT UNSIGNED accepts its maximum and
    // refuses -1. YEAR pads to four digits, so "0" becomes "0000". Zero dates, days that do not
    // exist in their month, and negative or 24-hour-and-over times are refused. A TIMESTAMP
    // fraction of .120000 shortens to .120. Invalid or truncated UTF-8 fails with its byte index.
    // Binary strings, blobs, geometry and BIT become Blob cells, while ENUM and SET stay text.
    const MysqlCase cases[] = {
        {MYSQL_TYPE_TINY, 0, kBinary, 4, "-128", cell(Kind::Integer, "-128")},
        {MYSQL_TYPE_TINY, 0, kBinary, 4, "128", failure("Column c: invalid TINYINT value \"128\"")},
        {MYSQL_TYPE_TINY, UNSIGNED_FLAG, kBinary, 3, "255", cell(Kind::Integer, "255")},
        // TINYINT(1) is the boolean column: signed unless flagged UNSIGNED.
        {MYSQL_TYPE_TINY, 0, kBinary, 1, "1", cell(Kind::Integer, "1")},
        {MYSQL_TYPE_TINY, 0, kBinary, 1, "-5", cell(Kind::Integer, "-5")},
        {MYSQL_TYPE_TINY, 0, kBinary, 1, "200", failure("Column c: invalid BOOLEAN value \"200\"")},
        {MYSQL_TYPE_TINY, UNSIGNED_FLAG, kBinary, 1, "200", cell(Kind::Integer, "200")},
        {MYSQL_TYPE_SHORT, 0, kBinary, 6, "-32768", cell(Kind::Integer, "-32768")},
        {MYSQL_TYPE_INT24, 0, kBinary, 9, "-8388608", cell(Kind::Integer, "-8388608")},
        {MYSQL_TYPE_LONG, 0, kBinary, 11, "2147483648", failure("Column c: invalid INT value \"2147483648\"")},
        {MYSQL_TYPE_LONG, UNSIGNED_FLAG, kBinary, 10, "4294967295", cell(Kind::Integer, "4294967295")},
        {MYSQL_TYPE_LONGLONG, 0, kBinary, 20, "-9223372036854775808", cell(Kind::Integer, "-9223372036854775808")},
        {MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, kBinary, 20, "18446744073709551615",
         cell(Kind::Integer, "18446744073709551615")},
        {MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, kBinary, 20, "-1",
         failure("Column c: invalid BIGINT UNSIGNED value \"-1\"")},
        {MYSQL_TYPE_YEAR, UNSIGNED_FLAG, kBinary, 4, "0000", cell(Kind::Text, "0000")},
        {MYSQL_TYPE_YEAR, UNSIGNED_FLAG, kBinary, 4, "0", cell(Kind::Text, "0000")},
        {MYSQL_TYPE_YEAR, UNSIGNED_FLAG, kBinary, 4, "2024", cell(Kind::Text, "2024")},
        {MYSQL_TYPE_FLOAT, 0, kBinary, 12, "3.14159", cell(Kind::Real, "3.14159")},
        {MYSQL_TYPE_FLOAT, 0, kBinary, 12, "1e-45", cell(Kind::Real, "0.000000000000000000000000000000000000000000001")},
        {MYSQL_TYPE_DOUBLE, 0, kBinary, 22, "1e21", cell(Kind::Real, "1000000000000000000000")},
        {MYSQL_TYPE_DOUBLE, 0, kBinary, 22, "-0.5", cell(Kind::Real, "-0.5")},
        {MYSQL_TYPE_NEWDECIMAL, 0, kBinary, 12, "12.50", cell(Kind::Text, "12.50")},
        {MYSQL_TYPE_NEWDECIMAL, 0, kBinary, 40, "-123456789012345678901234567890.1234567890",
         cell(Kind::Text, "-123456789012345678901234567890.1234567890")},
        {MYSQL_TYPE_DATE, 0, kBinary, 10, "2024-05-01", cell(Kind::Text, "2024-05-01")},
        {MYSQL_TYPE_DATE, 0, kBinary, 10, "0000-00-00", failure("Column c: invalid DATE value \"0000-00-00\"")},
        {MYSQL_TYPE_DATE, 0, kBinary, 10, "2023-02-29", failure("Column c: invalid DATE value \"2023-02-29\"")},
        {MYSQL_TYPE_TIME, 0, kBinary, 10, "08:05:00", cell(Kind::Text, "08:05:00")},
        {MYSQL_TYPE_TIME, 0, kBinary, 17, "12:00:00.000100", cell(Kind::Text, "12:00:00.000100")},
        {MYSQL_TYPE_TIME, 0, kBinary, 10, "-01:00:00", failure("Column c: invalid TIME value \"-01:00:00\"")},
        {MYSQL_TYPE_TIME, 0, kBinary, 10, "838:59:59", failure("Column c: invalid TIME value \"838:59:59\"")},
        {MYSQL_TYPE_DATETIME, 0, kBinary, 19, "2024-05-01 12:34:56", cell(Kind::Text, "2024-05-01 12:34:56")},
        {MYSQL_TYPE_DATETIME, 0, kBinary, 19, "0000-00-00 00:00:00",
         failure("Column c: invalid DATETIME value \"0000-00-00 00:00:00\"")},
        {MYSQL_TYPE_TIMESTAMP, 0, kBinary, 26, "2024-05-01 12:34:56.120000", cell(Kind::Text, "2024-05-01 12:34:56.120")},
        {MYSQL_TYPE_VAR_STRING, 0, kUtf8, 80, "h\xC3\xA9llo", cell(Kind::Text, "h\xC3\xA9llo")},
        {MYSQL_TYPE_VAR_STRING, 0, kUtf8, 80, "\xC3", failure("Column c: incomplete utf-8 byte sequence from index 0")},
        {MYSQL_TYPE_VAR_STRING, BINARY_FLAG, kBinary, 20, std::string("\x00\xFF", 2), cell(Kind::Blob, "AP8=")},
        {MYSQL_TYPE_STRING, 0, kUtf8, 4, "ab", cell(Kind::Text, "ab")},
        {MYSQL_TYPE_STRING, BINARY_FLAG, kBinary, 4, std::string("ab\0\0", 4), cell(Kind::Blob, "YWIAAA==")},
        {MYSQL_TYPE_STRING, ENUM_FLAG, kUtf8, 4, "red", cell(Kind::Text, "red")},
        {MYSQL_TYPE_STRING, SET_FLAG, kUtf8, 12, "a,b", cell(Kind::Text, "a,b")},
        {MYSQL_TYPE_BLOB, 0, kUtf8, 65535, "long text", cell(Kind::Text, "long text")},
        {MYSQL_TYPE_BLOB, BINARY_FLAG, kBinary, 65535, std::string("\x00\x01", 2), cell(Kind::Blob, "AAE=")},
        {MYSQL_TYPE_LONG_BLOB, BINARY_FLAG, kBinary, 4294967295, "abc", cell(Kind::Blob, "YWJj")},
        // MySQL reports JSON with the binary charset; it is still text.
        {MYSQL_TYPE_JSON, BINARY_FLAG, kBinary, 4294967295, "{\"a\": 1}", cell(Kind::Text, "{\"a\": 1}")},
        {MYSQL_TYPE_BIT, UNSIGNED_FLAG, kBinary, 3, "\x05", cell(Kind::Blob, "BQ==")},
        // A BIT expression sends the decimal number; the cell holds the bytes its column would.
        {MYSQL_TYPE_BIT, UNSIGNED_FLAG | BINARY_FLAG, kBinary, 10, "682", cell(Kind::Blob, "Aqo=")},
        {MYSQL_TYPE_BIT, UNSIGNED_FLAG | BINARY_FLAG, kBinary, 10, "0", cell(Kind::Blob, "AAA=")},
        {MYSQL_TYPE_BIT, UNSIGNED_FLAG | BINARY_FLAG, kBinary, 1, "1", cell(Kind::Blob, "AQ==")},
        {MYSQL_TYPE_BIT, UNSIGNED_FLAG | BINARY_FLAG, kBinary, 64, "18446744073709551615",
         cell(Kind::Blob, "//////////8=")},
        {MYSQL_TYPE_GEOMETRY, BINARY_FLAG, kBinary, 4294967295, std::string("\0\0\0\0\x01", 5), cell(Kind::Blob, "AAAAAAE=")},
        {MYSQL_TYPE_NULL, BINARY_FLAG, kBinary, 0, "x",
         failure("Column c has unsupported MySQL type NULL. Cast it to CHAR in your query.")},
    };
    for (const auto& c : cases) {
        // The column fields follow the case's order: name, type, flags, charset and length.
        const remote::MysqlColumn columns[] = {{"c", c.type, c.flags, c.charset, c.length}};
        const remote::RawValue values[] = {std::string_view(c.text)};
        expect(mysql_row(columns, values), c.want, std::to_string(c.type) + " " + c.text);
    }
}

TEST(MysqlCells, NullsOfAnyTypeAndTheFailingColumnOfARow) {
    const std::vector<remote::MysqlColumn> columns = {
        {"id", MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, kBinary, 20},
        {"nothing", MYSQL_TYPE_NULL, BINARY_FLAG, kBinary, 0},
        {"made", MYSQL_TYPE_DATETIME, 0, kBinary, 19},
    };
    // A NULL value is accepted even in the NULL-type column that refuses any actual value.
    auto row = mysql_row(columns, std::vector<remote::RawValue>{"1", std::nullopt, std::nullopt});
    ASSERT_TRUE(row) << row.error();
    ASSERT_EQ(row->size(), 3u);
    EXPECT_EQ((*row)[0].value, "1");
    EXPECT_EQ((*row)[1].kind, Kind::Null);
    EXPECT_EQ((*row)[2].kind, Kind::Null);

    // The zero datetime fails the row even though the other values are fine, and the message names
    // that column.
    auto zero = mysql_row(columns, std::vector<remote::RawValue>{"1", std::nullopt, "0000-00-00 00:00:00"});
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), "Column made: invalid DATETIME value \"0000-00-00 00:00:00\"");
}

}  // namespace
