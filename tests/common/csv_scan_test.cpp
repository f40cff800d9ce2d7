// The AVX2 record scan against the portable one it replaces on CPUs that have it. The reader's
// own tests check the scan the program uses against reading every record; these check that both
// builds of the scan give the same answer for the same bytes, wherever they start and stop.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/csv_scan.hpp"

using common::CsvScanInput;

namespace {

void expect_same(const CsvScanInput& in, const std::string& label) {
    const auto portable = common::summarise_records_portable(in, {});
    const auto accelerated = common::summarise_records_accelerated(in, {});
    ASSERT_EQ(accelerated.records, portable.records) << label;
    ASSERT_EQ(accelerated.pos, portable.pos) << label;
}

// Every start in the first two blocks, each limit up to a few records past what the buffer holds.
void expect_same_everywhere(const std::string& buffer, std::size_t width, char delimiter, const std::string& label) {
    for (std::size_t pos = 0; pos < std::min<std::size_t>(buffer.size(), 130); ++pos) {
        for (std::uint64_t limit : {1, 2, 3, 5, 1000}) {
            expect_same({buffer, pos, width, delimiter, limit},
                        label + ", start " + std::to_string(pos) + ", limit " + std::to_string(limit));
        }
    }
}

}  // namespace

TEST(CsvScan, AcceleratedAgreesWithPortable) {
    if (!common::accelerated_scan_supported()) GTEST_SKIP() << "this CPU has no AVX2 scan";
    // Pieces that land on every side of a block edge: quotes opening, doubled and stray; CR,
    // LF and CRLF, also split across blocks; blank lines; characters of two to four bytes and
    // invalid ones; every delimiter and the others as plain text.
    const std::vector<std::string> pieces = {
        "a", "7", " ", "\"", "\"\"", "\r", "\n", "\r\n", "\n\n", "\xC3\xA9", "\xE6\x97\xA5",
        "\xF0\x9D\x84\x9E", "\xE6\x97", "\xFF", ",", "\t", ";", "|", "\"x,y\"", "p\"q"};
    std::mt19937 random(7);
    for (char delimiter : {',', '\t', ';', '|'}) {
        for (std::size_t width : {1, 2, 4}) {
            for (int round = 0; round < 40; ++round) {
                std::string buffer;
                const std::size_t size = 64 + random() % 400;
                // Mostly plain records, so scans pass many of them before a piece stops them.
                while (buffer.size() < size) {
                    if (random() % 4 == 0) {
                        buffer += pieces[random() % pieces.size()];
                    } else {
                        for (std::size_t f = 0; f < width; ++f) {
                            buffer += std::string(random() % 9, 'a' + static_cast<char>(random() % 26));
                            if (f + 1 < width) buffer += delimiter;
                        }
                        buffer += random() % 5 == 0 ? "\r\n" : "\n";
                    }
                }
                expect_same_everywhere(buffer, width, delimiter,
                                       "delimiter " + std::to_string(int(delimiter)) + ", width " +
                                           std::to_string(width) + ", round " + std::to_string(round));
            }
        }
    }
}

// Blocks the fast path takes whole (no quote, no CR), next to blocks that need the quote
// parity: a CR ending one block with its LF opening the next, and a quoted line break there.
TEST(CsvScan, AcceleratedAgreesAcrossBlockEdges) {
    if (!common::accelerated_scan_supported()) GTEST_SKIP() << "this CPU has no AVX2 scan";
    const std::vector<std::string> spots = {"\r\n", "\"a\r\nb\",c\n", "\n\n", "\"\"\"\",c\n", "\xE2\x82\xAC,c\n",
                                            "x\",c\n"};
    for (const std::string& spot : spots) {
        for (std::size_t shift = 0; shift < 70; ++shift) {
            std::string buffer = std::string(shift, 'p') + ",q\n" + spot;
            for (int i = 0; i < 40; ++i) buffer += "p,q\n";
            expect_same_everywhere(buffer, 2, ',', "shift " + std::to_string(shift));
        }
    }
}

// A scan that begins inside a record, from every entry the bytes before it can leave: both
// builds give the same summary.
TEST(CsvScan, AcceleratedAgreesWithPortableFromAnyEntry) {
    if (!common::accelerated_scan_supported()) GTEST_SKIP() << "this CPU has no AVX2 scan";
    // Text that the block check of UTF-8 must judge as the character-at-a-time one does: the
    // edges of each sequence length, and overlong, surrogate, too large and cut-off forms.
    const std::vector<std::string> pieces = {
        "a", "\"", "\"\"", "\r", "\n", "\r\n", ",", "\xC3\xA9", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80",
        "\xEF\xBF\xBF", "\xED\x9F\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xA9", "\xFF", "\xC0\x80",
        "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80",
        "\xE6\x97", "\xF0\x9D\x84"};
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
        std::string buffer;
        const std::string plain = round % 2 ? "\xC3\xA9,q\n" : "p,q\n";
        while (buffer.size() < 200) buffer += random() % 3 ? plain : pieces[random() % pieces.size()];
        const std::size_t width = 1 + random() % 3;
        for (unsigned bits = 0; bits < 32; ++bits) {
            const common::CsvScanEntry entry{
                .at_record_start = false,
                .inside_quotes = (bits & 1) != 0,
                .follows_separator = (bits & 2) != 0,
                .follows_line_break = (bits & 4) != 0,
                .follows_cr = (bits & 8) != 0,
                .follows_closing_quote = (bits & 16) != 0,
                .checked = random() % 4,
            };
            const CsvScanInput in{buffer, random() % 8, width, ',', UINT64_MAX, 64 * (1 + random() % 3)};
            const auto portable = common::summarise_records_portable(in, entry);
            const auto accelerated = common::summarise_records_accelerated(in, entry);
            const std::string label = "round " + std::to_string(round) + ", entry " + std::to_string(bits);
            EXPECT_EQ(accelerated.head_ended, portable.head_ended) << label;
            EXPECT_EQ(accelerated.head_is_record, portable.head_is_record) << label;
            EXPECT_EQ(accelerated.head_delimiters, portable.head_delimiters) << label;
            EXPECT_EQ(accelerated.records, portable.records) << label;
            EXPECT_EQ(accelerated.pos, portable.pos) << label;
            EXPECT_EQ(accelerated.stopped, portable.stopped) << label;
            EXPECT_EQ(accelerated.open_delimiters, portable.open_delimiters) << label;
            EXPECT_EQ(accelerated.valid_to, portable.valid_to) << label;
            EXPECT_EQ(accelerated.inside_quotes, portable.inside_quotes) << label;
            EXPECT_EQ(accelerated.after_closing_quote, portable.after_closing_quote) << label;
        }
    }
}
