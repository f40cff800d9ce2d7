#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/csv_reader.hpp"
#include "common/csv_writer.hpp"
#include "support/temp_dir.hpp"

using common::CsvReader;
using common::CsvRecord;
using common::CsvWriter;
using testing_support::TempDir;
using testing_support::write_file;
using Records = std::vector<std::vector<std::string>>;

namespace {

std::vector<std::string> fields(const CsvRecord& record) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < record.size(); ++i) out.emplace_back(record[i]);
    return out;
}

// Every record of `content` (header off), or the first error.
common::Result<Records> read_all(std::string_view content, char delimiter = ',') {
    TempDir dir;
    write_file(dir / "in.csv", content);
    auto reader = CsvReader::open(dir / "in.csv", delimiter, false);
    if (!reader) return common::fail(reader.error());
    Records out;
    CsvRecord record;
    for (;;) {
        auto got = reader->next(record);
        if (!got) return common::fail(got.error());
        if (!*got) return out;
        out.push_back(fields(record));
    }
}

std::string write_all(const Records& records, char delimiter = ',') {
    std::string out;
    CsvWriter writer(delimiter);
    for (const auto& record : records) writer.record(out, record);
    return out;
}

}  // namespace

TEST(CsvReader, ConformanceTable) {
    struct Case {
        const char* name;
        std::string input;
        char delimiter;
        Records expected;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<Case> cases = {
        {"lf", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
        {"no final line end", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
        {"crlf", "a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
        {"cr", "a,b\r1,2\r", ',', {{"a", "b"}, {"1", "2"}}},
        {"mixed ends", "a,b\r\n1,2\r3,4\n5,6", ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}, {"5", "6"}}},
        {"quoted delimiter and line breaks", "\"x,y\",\"l1\nl2\r\nl3\rl4\"\n", ',', {{"x,y", "l1\nl2\r\nl3\rl4"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", ',', {{"say \"hi\"", "\""}}},
        {"empty quoted and unquoted fields", "\"\",b\n,\n", ',', {{"", "b"}, {"", ""}}},
        {"trailing delimiter", "a,\n,b", ',', {{"a", ""}, {"", "b"}}},
        {"quote inside an unquoted field is text", "ab\"c,d\"\n", ',', {{"ab\"c", "d\""}}},
        {"text after a closing quote is kept", "\"ab\"c,d\n", ',', {{"abc", "d"}}},
        {"fields are not trimmed", " a , b \n", ',', {{" a ", " b "}}},
        {"blank lines skipped when records have several fields", "a,b\n\n1,2\n\r\n\r\r\n", ',',
         {{"a", "b"}, {"1", "2"}}},
        {"blank lines are records in a one-column file", "a\n\nb\r\n\r\n", ',', {{"a"}, {""}, {"b"}, {""}}},
        {"leading byte-order mark dropped before a quote", bom + "\"id\",n\n", ',', {{"id", "n"}}},
        {"only the file's first mark is dropped", bom + bom + "id\n" + bom + "x\n", ',', {{bom + "id"}, {bom + "x"}}},
        {"a mark alone is an empty file", bom, ',', {}},
        {"tab delimiter", "a\tb,c\n\"x\ty\"\tz\n", '\t', {{"a", "b,c"}, {"x\ty", "z"}}},
        {"semicolon delimiter", "a;b,c\n", ';', {{"a", "b,c"}}},
        {"utf-8 text", "é,日本\n", ',', {{"é", "日本"}}},
        {"empty file", "", ',', {}},
    };
    for (const auto& c : cases) {
        auto got = read_all(c.input, c.delimiter);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(CsvReader, MalformedInputFailsWithItsMessage) {
    struct Case {
        std::string input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a,b\n1,2,3\n", "record has 3 fields, but the first record has 2"},
        {"a,b\n1\n", "record has 1 fields, but the first record has 2"},
        {"a,b\n\"open,2\n3,4\n", "a quoted field is not closed before the end of the file"},
        {"a,b\n1,x\xff\n", "invalid utf-8 sequence of 1 bytes from index 1 in field 2"},
        {"a,b\n1,\xC3\n", "incomplete utf-8 byte sequence from index 0 in field 2"},
        {"\xEF\xBB,b\n", "incomplete utf-8 byte sequence from index 0 in field 1"},  // a cut-off mark is text
        // The first line decides the width, blank or not.
        {"\na,b\n", "record has 2 fields, but the first record has 1"},
    };
    for (const auto& c : cases) {
        auto got = read_all(c.input);
        ASSERT_FALSE(got) << c.input;
        EXPECT_EQ(got.error(), c.message) << c.input;
    }
}

TEST(CsvReader, HeaderFlagDecidesWhetherTheFirstRecordIsData) {
    TempDir dir;
    write_file(dir / "h.csv", "name,qty\nx,1\n");
    for (bool header : {true, false}) {
        auto reader = CsvReader::open(dir / "h.csv", ',', header);
        ASSERT_TRUE(reader);
        auto head = reader->headers();
        ASSERT_TRUE(head);
        EXPECT_EQ(fields(**head), (std::vector<std::string>{"name", "qty"}));
        CsvRecord record;
        Records data;
        while (*reader->next(record)) data.push_back(fields(record));
        Records expected = {{"x", "1"}};
        if (!header) expected.insert(expected.begin(), {"name", "qty"});
        EXPECT_EQ(data, expected) << header;
    }
    write_file(dir / "empty.csv", "");
    auto reader = CsvReader::open(dir / "empty.csv", ',', true);
    ASSERT_TRUE(reader);
    EXPECT_TRUE((*reader->headers())->empty());
    CsvRecord record;
    EXPECT_FALSE(*reader->next(record));
}

TEST(CsvReader, OpeningAMissingFileGivesTheOsText) {
    TempDir dir;
    auto reader = CsvReader::open(dir / "missing.csv", ',', true);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), "No such file or directory (os error 2)");
}

TEST(CsvWriter, QuotesOnlyWhenNeeded) {
    struct Case {
        std::string field;
        char delimiter;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"plain", ',', "plain"},
        {"", ',', ""},
        {" spaced ", ',', " spaced "},
        {"a,b", ',', "\"a,b\""},
        {"a\"b", ',', "\"a\"\"b\""},
        {"a\nb", ',', "\"a\nb\""},
        {"a\rb", ',', "\"a\rb\""},
        {"a,b", '\t', "a,b"},
        {"a\tb", '\t', "\"a\tb\""},
        {"a;b", ';', "\"a;b\""},
        {"a|b", '|', "\"a|b\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_all({{c.field}}, c.delimiter), c.written + "\n") << c.field;
    }
    EXPECT_EQ(write_all({{"a", "", "c"}, {"1", "2", "3"}}), "a,,c\n1,2,3\n");
}

// Records with every awkward character, long enough that fields, doubled quotes and CR LF
// pairs straddle the reader's buffer refills at many different offsets.
TEST(CsvReaderWriter, RoundTripAcrossBufferBoundaries) {
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {"a", "b", ",", "\"", "\r", "\n", "\t", ";", "|", "é", " "};
    for (char delimiter : {',', '\t', ';', '|'}) {
        Records records;
        std::size_t bytes = 0;
        while (bytes < 1'500'000) {
            std::vector<std::string> record;
            for (int f = 0; f < 4; ++f) {
                std::string field;
                std::size_t length = random() % (random() % 8 == 0 ? 3000 : 12);
                while (field.size() < length) field += pieces[random() % pieces.size()];
                bytes += field.size();
                record.push_back(std::move(field));
            }
            records.push_back(std::move(record));
        }
        auto read = read_all(write_all(records, delimiter), delimiter);
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->size(), records.size());
        EXPECT_TRUE(*read == records) << "delimiter " << int(delimiter);
    }
}

TEST(CsvReaderWriter, OneColumnFileWithEmptyFieldsRoundTrips) {
    Records records = {{"x"}, {""}, {""}, {"y"}, {""}};
    auto written = write_all(records);
    EXPECT_EQ(written, "x\n\n\ny\n\n");
    auto read = read_all(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, records);
}
