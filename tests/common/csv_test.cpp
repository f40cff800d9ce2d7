#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/csv_reader.hpp"
#include "common/csv_writer.hpp"
#include "support/long_record.hpp"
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
        {"blank lines before a first record of several fields skipped", "\na,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
        {"crlf blank lines before the first record skipped", "\r\n\r\ra,b\r\n1,2\r\n", ',',
         {{"a", "b"}, {"1", "2"}}},
        {"blank line after a mark skipped", bom + "\n\"id\",n\n", ',', {{"id", "n"}}},
        {"blank lines first are records in a one-column file", "\r\n\na\n\nb", ',', {{""}, {""}, {"a"}, {""}, {"b"}}},
        {"blank lines alone are records", "\n\r\n", ',', {{""}, {""}}},
        {"blank lines first across read buffers", std::string(300'000, '\n') + "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
        {"a blank line before a one-column record longer than the read buffer", "\n" + std::string(300'000, 'x'), ',',
         {{""}, {std::string(300'000, 'x')}}},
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
        // The first record that is not a blank line decides the width.
        {"\n\na,b\n1\n", "record has 1 fields, but the first record has 2"},
    };
    for (const auto& c : cases) {
        auto got = read_all(c.input);
        ASSERT_FALSE(got) << c.input;
        EXPECT_EQ(got.error(), c.message) << c.input;
    }
}

// Each oversized record but the header sits after two valid ones, so the bound is met in the
// middle of a file.
TEST(CsvReader, ARecordPastTheBoundEndsTheReadWithoutBeingHeld) {
    const std::size_t past = common::kMaxCsvRecordBytes + 1;
    struct Case {
        const char* name;
        std::string head;
        std::size_t hole;  // zero bytes between head and tail
        std::string tail;
        std::size_t readable;  // the records before the oversized one
    };
    const Case cases[] = {
        {"unquoted field", "a,b\n1,2\n3,", past, "\n", 2},
        {"quoted field", "a,b\n1,2\n\"", past, "\",4\n", 2},
        {"endless fields", "a,b\n1,2\n" + std::string(past / 8, ','), 0, "\n", 2},
        {"endless header", "", past, "\n1\n", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testing_support::write_with_hole(dir / "in.csv", c.head, c.hole, c.tail);
        auto reader = CsvReader::open(dir / "in.csv", ',', false);
        ASSERT_TRUE(reader);
        CsvRecord record;
        common::Result<bool> got = true;
        std::size_t records = 0;
        while (got && *got) {
            got = reader->next(record);
            if (got && *got) ++records;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), "record is larger than 64 MiB") << c.name;
        EXPECT_EQ(reader->passed(), common::CsvBound::record) << c.name;
        EXPECT_EQ(records, c.readable) << c.name;
    }
}

// A field longer than the read buffer is read piece by piece, so the limit holds to the byte.
TEST(CsvReader, FieldLimitHoldsToTheByte) {
    constexpr std::size_t kLimit = 300'000;
    for (std::size_t length : {kLimit, kLimit + 1}) {
        for (bool quoted : {false, true}) {
            TempDir dir;
            const std::string field = std::string(length, 'y');
            write_file(dir / "in.csv", "a,b\n1," + (quoted ? "\"" + field + "\"" : field) + "\n");
            auto reader = CsvReader::open(dir / "in.csv", ',', true);
            ASSERT_TRUE(reader);
            ASSERT_TRUE(reader->headers());
            reader->limit_fields(kLimit);
            CsvRecord record;
            auto got = reader->next(record);
            if (length == kLimit) {
                ASSERT_TRUE(got && *got) << quoted;
                EXPECT_EQ(record[1].size(), kLimit);
            } else {
                ASSERT_FALSE(got) << quoted;
                EXPECT_EQ(got.error(), "a field is longer than 300000 bytes");
                EXPECT_EQ(reader->passed(), common::CsvBound::field);
            }
        }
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
        // Long fields are checked a word at a time: a special byte in the first, a later or
        // the last partial word, and bytes that sit next to the specials' values.
        {"0123456,89abcdefghij", ',', "\"0123456,89abcdefghij\""},
        {"0123456789abcdef\"", ',', "\"0123456789abcdef\"\"\""},
        {"0123456789abcdefghi\n", ',', "\"0123456789abcdefghi\n\""},
        {"\r0123456789abcdef", ',', "\"\r0123456789abcdef\""},
        {"+-!#\x0b\x0c\x0e\xc3\xa9\xff\x80+-!#\x0b\x0c", ',', "+-!#\x0b\x0c\x0e\xc3\xa9\xff\x80+-!#\x0b\x0c"},
        {"0123456789ab\tdef", '\t', "\"0123456789ab\tdef\""},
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

namespace {

// What a reader gives after passing over the first `skip` data records the fast way where it
// can: the records after them, then the first failure with its record's number.
struct Reading {
    Records records;
    std::string failure;
};

Reading read_after(const std::filesystem::path& path, char delimiter, std::uint64_t skip) {
    Reading out;
    auto reader = CsvReader::open(path, delimiter, true);
    auto head = reader->headers();
    if (!head) {
        out.failure = head.error();
        return out;
    }
    CsvRecord record;
    for (std::uint64_t number = 0;;) {
        if (number < skip) {
            if (const std::uint64_t passed = reader->skip_buffered(skip - number)) {
                number += passed;
                continue;
            }
        }
        auto got = reader->next(record);
        if (!got) {
            out.failure = "record " + std::to_string(number + 1) + ": " + got.error();
            return out;
        }
        if (!*got) return out;
        if (++number > skip) out.records.push_back(fields(record));
    }
}

// Skipping each count in `skips` gives what reading every record gives from there on.
void expect_skips_agree(const std::filesystem::path& path, char delimiter, std::vector<std::uint64_t> skips,
                        const std::string& label) {
    const Reading whole = read_after(path, delimiter, 0);
    const std::uint64_t total = whole.records.size();
    for (std::uint64_t skip : {total - 1, total, total + 1}) skips.push_back(skip);
    for (std::uint64_t skip : skips) {
        const Reading part = read_after(path, delimiter, skip);
        ASSERT_EQ(part.failure, whole.failure) << label << ", skip " << skip;
        const Records expected(whole.records.begin() + std::min(skip, total), whole.records.end());
        ASSERT_TRUE(part.records == expected) << label << ", skip " << skip;
    }
}

// Records that mix every form the parser knows: quoted and doubled quotes, delimiters and line
// breaks inside quotes, stray quotes in unquoted text, blank lines, three kinds of line end,
// multi-byte characters, and now and then a field longer than many blocks.
std::string mixed_records(std::mt19937& random, char delimiter, std::size_t width, std::size_t bytes) {
    const std::vector<std::string> pieces = {"a", "7", " ", "é", "日本", "\xF0\x9D\x84\x9E", ",", "\t", "\"",
                                             "\r", "\n", "\r\n", "|"};
    const std::vector<std::string> line_ends = {"\n", "\r\n", "\r"};
    CsvWriter writer(delimiter);
    std::string out;
    while (out.size() < bytes) {
        const std::string& end = line_ends[random() % line_ends.size()];
        if (!out.empty() && random() % 25 == 0) out += end;  // a blank line
        std::vector<std::string> record(width);
        std::string line;
        if (random() % 10 == 0) {  // a quote the parser keeps as text, which pairs with no other
            line = "5\"";
            for (std::size_t i = 1; i < width; ++i) line += std::string(1, delimiter) + "x";
        } else {
            for (auto& field : record) {
                const std::size_t length = random() % (random() % 60 == 0 ? 5000 : 12);
                while (field.size() < length) field += pieces[random() % pieces.size()];
            }
            writer.record(line, record);
            line.pop_back();
        }
        out += line + end;
    }
    return out;
}

}  // namespace

// Passing over records the fast way must agree with reading each of them: the same records
// after the skipped ones, and the same failure at the same record, wherever the skip ends.
TEST(CsvReader, SkippingAgreesWithReadingEveryRecord) {
    TempDir dir;
    std::mt19937 random(11);
    struct Fault {
        const char* name;
        std::string four_fields;  // the faulty record of a four-column file, then of a one-column one
        std::string one_field;
        bool fails;
    };
    const std::vector<Fault> faults = {
        {"none", "", "", false},
        {"invalid byte", "a,b\xff,c,d\n", "b\xff\n", true},
        {"cut-off character at a record's end", "a,b,c,\xE6\x97\n", "\xE6\x97\n", true},
        {"one field too many", "a,b,c,d,e\n", "a,b\n", true},
        {"one field too few", "a,b,c\n", "", true},
        // Invalid as raw bytes, valid once the quotes are gone: é.
        {"character split by a closing quote", "\"\xC3\"\xA9,z,z,z\n", "\"\xC3\"\xA9\n", false},
        {"quote never closed", "a,b,c,\"open\n", "\"open\n", true},
    };
    const std::string_view unclosed = "quote never closed";  // only at the end of the file
    for (char delimiter : {',', '\t'}) {
        for (std::size_t width : {1, 4}) {
            for (const Fault& fault : faults) {
                std::string fault_line = width == 1 ? fault.one_field : fault.four_fields;
                std::replace(fault_line.begin(), fault_line.end(), ',', delimiter);
                const std::string content =
                    mixed_records(random, delimiter, width, 400'000) + fault_line +
                    (fault.name == unclosed ? "" : mixed_records(random, delimiter, width, 400'000));
                const auto path = dir / "mixed.csv";
                write_file(path, content);

                const Reading whole = read_after(path, delimiter, 0);
                const std::string label = std::string(fault.name) + ", width " + std::to_string(width) +
                                          ", delimiter " + std::to_string(int(delimiter));
                EXPECT_EQ(!whole.failure.empty(), fault.fails && !fault_line.empty()) << label << ": " << whole.failure;
                const std::uint64_t total = whole.records.size();
                std::vector<std::uint64_t> skips = {1, 2, total / 3, total + 1000};
                for (int i = 0; i < 6; ++i) skips.push_back(random() % (total + 2));
                expect_skips_agree(path, delimiter, skips, label);
            }
        }
    }
}

// Each awkward spot at every offset of the fast pass's 64-byte blocks, including the bytes a
// character begun in one block takes from the next.
TEST(CsvReader, SkippingAgreesAtEveryBlockOffset) {
    TempDir dir;
    const std::vector<std::string> spots = {
        "x\xff,y",                 // invalid byte
        "\xE6\x97,y",               // character cut off by a delimiter
        "\xF0\x9D\x84\x9E,\xC3",     // valid 4-byte character, then one cut off at the line end
        "5\",y\r\nq\",r",           // two stray quotes that the parity alone would pair
        "\"a\"\"\",\"\xE2\x82\xAC\r\n\"",  // doubled quote; a character and a line end inside quotes
        "\"\xC3\"\xA9,y",             // invalid as raw bytes, é once the quotes are gone
    };
    const auto path = dir / "spot.csv";
    for (const std::string& spot : spots) {
        for (std::size_t shift = 0; shift < 70; ++shift) {
            std::string content = "a,b\n" + std::string(shift, 'p') + ",q\r\n" + spot + "\r";
            for (int i = 0; i < 20; ++i) content += "p,q\n";
            write_file(path, content);
            expect_skips_agree(path, ',', {1, 2, 3}, "shift " + std::to_string(shift) + " of " + spot);
        }
    }
}

// A CRLF whose LF opens a block of plain text (no quote, no CR), which the scan takes whole. A
// one-column file counts every line, so an LF read as a second line end shows there.
TEST(CsvReader, SkippingAgreesWhenACrlfSpansTwoBlocks) {
    TempDir dir;
    const auto path = dir / "crlf.csv";
    for (const std::string second_column : {"", ",q"}) {
        for (std::size_t shift = 0; shift < 70; ++shift) {
            std::string content = "a" + std::string(second_column.empty() ? "" : ",b") + "\n" +
                                  std::string(shift, 'p') + second_column + "\r\n";
            for (int i = 0; i < 6; ++i) content += std::string(40, 'p') + second_column + "\n";
            write_file(path, content);
            expect_skips_agree(path, ',', {1, 2, 3}, "shift " + std::to_string(shift) + " after " + second_column);
        }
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
