/*
 * Checks three pieces of CSV handling: building column names from a first record, choosing a
 * column's type from its values, and parsing single values as 64-bit integers or finite reals.
 * Names are read back through the real reader from a temporary file, so the reader's own handling
 * of quotes and of a leading mark shapes the expected names. Type inference and number parsing are
 * called directly on string views.
 */
#include "engine/csv_inference.hpp"

#include <gtest/gtest.h>

#include "common/csv_reader.hpp"
#include "engine/csv_numbers.hpp"
#include "support/temp_dir.hpp"

using testing_support::TempDir;
using testing_support::write_file;
using Names = std::vector<std::string>;

namespace {

// Writes the line to a fresh temporary file and opens it with a comma delimiter. The reader's
// first record then goes to column_names, so the result includes whatever the reader already did
// to the fields.
Names names_of(std::string_view first_line, bool header) {
    TempDir dir;
    write_file(dir / "h.csv", first_line);
    auto reader = common::CsvReader::open(dir / "h.csv", ',', header);
    auto first = reader->headers();
    EXPECT_TRUE(first) << first.error();
    return engine::column_names(**first, header);
}

}  // namespace

// Duplicates compare case-insensitively, non-ASCII letters included. The k-th use of a base name
// takes _k, or the next free number above it. In "a,a,a_3,a,A", the fourth field would be a_3,
// which is taken, so it becomes a_4, and A becomes A_5. Blank names become column_N unless a mark
// remains after trimming: the blank test comes before that mark is stripped.
TEST(CsvColumnNames, HeaderNamingTable) {
    struct Case {
        std::string line;
        bool header;
        Names expected;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<Case> cases = {
        {"Name,name,NAME", true, {"Name", "name_2", "NAME_3"}},
        {",  ,\t", true, {"column_1", "column_2", "column_3"}},
        {"a,b,c", false, {"column_1", "column_2", "column_3"}},
        {" id , qty\u00A0", true, {"id", "qty"}},
        {bom + "id,x", true, {"id", "x"}},
        {bom + "\"Name\",city", true, {"Name", "city"}},
        {bom + "\"Name\",city", false, {"column_1", "column_2"}},
        {bom + bom + "id,x", true, {"id", "x"}},
        {" " + bom + " id,x", true, {" id", "x"}},  // trimmed first, so the space after the mark stays
        {bom + ",x", true, {"column_1", "x"}},  // the reader drops the file's mark
        {bom + bom + ",x", true, {"", "x"}},
        {"a,a,a_2", true, {"a", "a_2", "a_2_2"}},
        {"column_2,", true, {"column_2", "column_2_2"}},
        {"ÄRGER,ärger,Σ,σ", true, {"ÄRGER", "ärger_2", "Σ", "σ_2"}},
        {"", true, {"column_1"}},
        {"a,a,a_3,a,A", true, {"a", "a_2", "a_3", "a_4", "A_5"}},
        {"A,a,a_2,A", true, {"A", "a_2", "a_2_2", "A_3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_of(c.line + "\n", c.header), c.expected) << c.line;

    // Thousands of repeats of one name each take the next free suffix.
    std::string repeated = "a";
    Names expected = {"a"};
    for (int n = 2; n <= 40000; ++n) {
        repeated += ",a";
        expected.push_back("a_" + std::to_string(n));
    }
    EXPECT_EQ(names_of(repeated + "\n", true), expected);
}

// Empty values are ignored, and a column with no non-empty value is TEXT. Underflow to zero still
// counts as REAL, as "1e-400" shows, while overflow, inf, nan, hex and surrounding spaces make the
// column TEXT.
TEST(CsvTypeInference, Table) {
    struct Case {
        std::vector<std::string_view> values;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{"1", "-2", "+3", ""}, "INTEGER"},
        {{"9223372036854775807", "-9223372036854775808"}, "INTEGER"},
        {{"1.5", "2", "1e3"}, "REAL"},
        {{"5.", ".5", "-.5E-3", "+1.5"}, "REAL"},
        {{"0.5"}, "REAL"},
        {{"0", "-07"}, "INTEGER"},
        {{"1", "007"}, "TEXT"},
        {{"00.5"}, "TEXT"},
        {{"0e5"}, "TEXT"},
        {{"-"}, "TEXT"},
        {{"+"}, "TEXT"},
        {{"+-5"}, "TEXT"},
        {{"9223372036854775808"}, "TEXT"},
        {{"1.5", "inf"}, "TEXT"},
        {{"1.5", "nan"}, "TEXT"},
        {{"1e400"}, "TEXT"},
        {{"1e-400"}, "REAL"},
        {{" 1"}, "TEXT"},
        {{"1 "}, "TEXT"},
        {{"1e"}, "TEXT"},
        {{"0x10"}, "TEXT"},
        {{"", ""}, "TEXT"},
        {{}, "TEXT"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto v : c.values) shown += std::string(v) + " ";
        EXPECT_EQ(engine::infer_type(c.values), c.expected) << shown;
    }
}

// parse_i64 refuses anything one past the int64 range, doubled signs and decimals.
// parse_finite_real turns an underflowing exponent into zero, even a huge negative one, but
// refuses an overflowing one.
TEST(CsvNumbers, SignsRangesAndUnderflow) {
    EXPECT_EQ(engine::parse_i64("+5"), 5);
    EXPECT_EQ(engine::parse_i64("-0"), 0);
    EXPECT_FALSE(engine::parse_i64("++5"));
    EXPECT_FALSE(engine::parse_i64("+-5"));
    EXPECT_FALSE(engine::parse_i64("1.0"));
    EXPECT_FALSE(engine::parse_i64(""));
    EXPECT_FALSE(engine::parse_i64("-9223372036854775809"));

    EXPECT_EQ(engine::parse_finite_real("1e3"), 1000.0);
    EXPECT_EQ(engine::parse_finite_real("+1.5"), 1.5);
    EXPECT_EQ(engine::parse_finite_real("5."), 5.0);
    EXPECT_EQ(engine::parse_finite_real(".5"), 0.5);
    EXPECT_EQ(engine::parse_finite_real("1e-400"), 0.0);
    EXPECT_EQ(engine::parse_finite_real("-1e-400"), 0.0);
    EXPECT_EQ(engine::parse_finite_real("0.0000001e-99999999999999999999999"), 0.0);
    for (const char* bad : {"inf", "-infinity", "nan", "1e400", "-1e400", "123456789e99999999999999999999", "+-1.5",
                            "1.5.", ".", "e5", "", "1,5", "0x1p3"}) {
        EXPECT_FALSE(engine::parse_finite_real(bad)) << bad;
    }
}
