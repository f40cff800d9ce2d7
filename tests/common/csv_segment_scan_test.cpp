// The segment scan against reading every record in turn. Segments as small as one or a few
// 64-byte blocks put their edges at every offset of each awkward spot; after the scan, a reader
// continuing where it stopped must give exactly the records, positions and failure that plain
// reading gives from there.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/csv_reader.hpp"
#include "common/csv_segment_scan.hpp"
#include "common/csv_writer.hpp"
#include "support/no_threads.hpp"
#include "support/temp_dir.hpp"

using common::CsvReader;
using common::CsvRecord;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Where each data record read from `start` on ends, and the first failure with its record's
// number counted from the file's first data record.
struct Reading {
    std::vector<std::uint64_t> ends;
    std::string failure;
};

void read_on(CsvReader& reader, std::uint64_t number, Reading& out) {
    CsvRecord record;
    for (;;) {
        auto got = reader.next(record);
        if (!got) {
            out.failure = "record " + std::to_string(number + 1) + ": " + got.error();
            return;
        }
        if (!*got) return;
        ++number;
        out.ends.push_back(reader.position());
    }
}

struct Scan {
    std::size_t segment_bytes;
    unsigned threads;
    std::uint64_t limit;
};

// Scans from after the header, then reads on; the whole must equal plain reading.
void expect_scan_agrees(const std::filesystem::path& path, char delimiter, const Scan& scan, bool regular,
                        const std::string& label) {
    auto plain = CsvReader::open(path, delimiter, true);
    ASSERT_TRUE(plain && plain->headers()) << label;
    const std::uint64_t from = plain->position();
    Reading whole;
    read_on(*plain, 0, whole);

    auto reader = CsvReader::open(path, delimiter, true);
    ASSERT_TRUE(reader);
    auto header = reader->headers();
    ASSERT_TRUE(header) << label;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto end_of = [&](std::uint64_t records) { return records == 0 ? from : whole.ends[records - 1]; };
    // Where the record after the first `records` begins: right after them, or after blank lines
    // skipped there.
    const std::string content = testing_support::read_file(path);
    auto begins_next = [&](std::uint64_t offset, std::uint64_t records) {
        const std::uint64_t end = end_of(records);
        return offset >= end && offset <= content.size() &&
               content.find_first_not_of("\r\n", end) >= offset;
    };
    std::uint64_t heard = 0;
    const common::CsvSegmentsScanned scanned = common::scan_segments(
        {.fd = fd,
         .from = from,
         .file_size = std::filesystem::file_size(path),
         .width = (*header)->size(),
         .delimiter = delimiter,
         .limit = scan.limit,
         .segment_bytes = scan.segment_bytes,
         .threads = scan.threads},
        [&](std::uint64_t records, std::uint64_t offset) {
            // Each place heard of is where plain reading stands after that many records.
            EXPECT_GE(records, heard) << label;
            heard = records;
            ASSERT_LE(records, whole.ends.size()) << label;
            EXPECT_TRUE(begins_next(offset, records)) << label << ", heard " << records << " at " << offset;
        });
    ::close(fd);
    ASSERT_LE(scanned.records, std::min<std::uint64_t>(scan.limit, whole.ends.size())) << label;
    ASSERT_TRUE(begins_next(scanned.offset, scanned.records)) << label << ", passed " << scanned.records;
    if (regular && scan.limit == UINT64_MAX) {
        // Nothing to stop at: the scan reaches the last whole segment.
        EXPECT_GE(scanned.offset + 2 * scan.segment_bytes, std::filesystem::file_size(path)) << label;
    }

    Reading rest;
    if (scanned.records) {
        ASSERT_TRUE(reader->seek(scanned.offset)) << label;
    }
    read_on(*reader, scanned.records, rest);
    EXPECT_EQ(rest.failure, whole.failure) << label;
    ASSERT_EQ(rest.ends.size(), whole.ends.size() - scanned.records) << label;
    EXPECT_TRUE(std::equal(rest.ends.begin(), rest.ends.end(), whole.ends.begin() + scanned.records)) << label;
}

void expect_scans_agree(const std::filesystem::path& path, char delimiter, bool regular, const std::string& label) {
    for (const Scan& scan : {Scan{64, 1, UINT64_MAX}, Scan{64, 3, UINT64_MAX}, Scan{192, 2, UINT64_MAX},
                             Scan{64, 3, 7}, Scan{128, 2, 20}}) {
        expect_scan_agrees(path, delimiter, scan, regular,
                           label + ", segment " + std::to_string(scan.segment_bytes) + ", threads " +
                               std::to_string(scan.threads) + ", limit " + std::to_string(scan.limit));
    }
}

std::string with_delimiter(std::string text, char delimiter) {
    std::replace(text.begin(), text.end(), ',', delimiter);
    return text;
}

}  // namespace

// One spot among plain records, moved along so that segment edges fall at each of its bytes.
TEST(CsvSegmentScan, AgreesWithReadingAtEverySegmentEdge) {
    TempDir dir;
    struct Spot {
        const char* name;
        std::size_t width;
        std::string line;  // ',' stands for the delimiter
        bool regular;      // nothing the scan has to leave to the parser
    };
    const std::vector<Spot> spots = {
        {"quoted delimiter and line breaks", 3, "\"a,b\",\"c\nd\r\ne\",f", true},
        {"doubled quotes", 3, "\"\"\"\",\"x\"\"y\",\"\"", true},
        {"CR and CRLF ends", 3, "a,b,c\r\nd,e,f\rg,h,i\r", true},
        {"characters of two to four bytes", 3, "\xC3\xA9,\xE6\x97\xA5\xE6\x97\xA5,\xF0\x9D\x84\x9E", true},
        {"blank lines", 3, "\n\n\r\n\r", true},
        {"invalid byte", 3, "x\xff,y,z", false},
        {"character cut off by a delimiter", 3, "\xE6\x97,y,z", false},
        {"one field too few", 3, "a,b", false},
        {"one field too many", 3, "a,b,c,d", false},
        {"stray quote kept as text", 3, "5\",y,z", true},
        {"stray quotes beside a quoted field", 3, "12\" box,\"a,b\",1\"\"2", true},
        {"quotes that were text, then one after them", 3, "x\"\"\",y\"\"\"\",z", true},
        {"text after a closing quote", 3, "\"a\"x,y,z", true},
        {"quotes after a closing quote", 3, "\"a\"x\"y,\"b\"\"\"c\",\"c\"\"\"", true},
        {"character split by a closing quote", 3, "\"\xC3\"\xA9,y,z", false},
        {"quote never closed", 3, "\"open,y,z", false},
        {"one column: blank lines are records", 1, "\n\r\n", true},
        {"one column: quoted line break", 1, "\"a\nb\"", true},
        {"one column: a delimiter", 1, "a,b", false},
    };
    for (char delimiter : {',', ';', '\t', '|'}) {
        for (const Spot& spot : spots) {
            const std::string record = spot.width == 1 ? "p" : with_delimiter("p,q,r", delimiter);
            const std::string header = spot.width == 1 ? "h" : with_delimiter("h,i,j", delimiter);
            for (std::size_t shift = 0; shift < 66; ++shift) {
                std::string content = header + "\n" + std::string(shift, 'p') + record + "\n";
                for (int i = 0; i < 12; ++i) content += record + "\n";
                content += with_delimiter(spot.line, delimiter) + "\n";
                for (int i = 0; i < 30; ++i) content += record + "\n";
                const auto path = dir / "spot.csv";
                write_file(path, content);
                // A first record longer than a segment is the parser's to read.
                expect_scans_agree(path, delimiter, spot.regular && shift < 48,
                                   std::string(spot.name) + ", delimiter " + std::to_string(int(delimiter)) +
                                       ", shift " + std::to_string(shift));
            }
        }
    }
}

// Files the scan must leave whole or partly to the reader: one shorter than a segment, a CR as
// the very last byte, a byte-order mark, a record longer than a segment.
TEST(CsvSegmentScan, AgreesWithReadingAtTheFilesEdges) {
    TempDir dir;
    std::string many;
    for (int i = 0; i < 40; ++i) many += "p,q\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"shorter than a segment", "a,b\n1,2\n3,4\n"},
        {"CR as the last byte", "a,b\n" + many + "1,2\r"},
        {"byte-order mark", std::string(common::kUtf8ByteOrderMark) + "a,b\n" + many},
        {"record longer than a segment", "a,b\n" + many + std::string(300, 'x') + ",y\n" + many},
        {"quoted field longer than a segment", "a,b\n" + many + "\"" + std::string(300, ',') + "\",y\n" + many},
    };
    for (const auto& [name, content] : files) {
        const auto path = dir / "edge.csv";
        write_file(path, content);
        expect_scans_agree(path, ',', false, name);
    }
}

// Random records of every form the writer produces (quotes, delimiters and line breaks inside
// quotes, multi-byte text), with blank lines, quotes that are text after a field's start or its
// closing quote, and now and then a faulty record.
TEST(CsvSegmentScan, AgreesWithReadingOnRandomRecords) {
    TempDir dir;
    std::mt19937 random(17);
    const std::vector<std::string> pieces = {"a", "7", " ", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9D\x84\x9E", ",",
                                             "\t", "\"", "\r", "\n", "\r\n", "|", ";"};
    const std::vector<std::string> text_quotes = {"x\"", "12\" box", "a\"\"b\"", "\xC3\xA9\""};
    const std::vector<std::string> line_ends = {"\n", "\r\n", "\r"};
    for (char delimiter : {',', ';', '\t', '|'}) {
        for (std::size_t width : {1, 2, 5}) {
            for (int round = 0; round < 12; ++round) {
                common::CsvWriter writer(delimiter);
                std::string content;
                for (int n = 0; n < 300; ++n) {
                    const std::string& end = line_ends[random() % line_ends.size()];
                    if (n > 0 && random() % 30 == 0) content += end;  // a blank line
                    std::vector<std::string> fields(random() % 200 == 0 ? width + 1 : width);
                    for (auto& field : fields) {
                        const std::size_t length = random() % 10;
                        while (field.size() < length) field += pieces[random() % pieces.size()];
                    }
                    std::string line;
                    writer.record(line, fields);
                    line.pop_back();
                    if (random() % 6 == 0) line += text_quotes[random() % text_quotes.size()];
                    content += line + end;
                }
                if (round % 4 == 0) content += "x\xff" + line_ends[random() % 3];
                const auto path = dir / "random.csv";
                write_file(path, content);
                expect_scans_agree(path, delimiter, false,
                                   "delimiter " + std::to_string(int(delimiter)) + ", width " +
                                       std::to_string(width) + ", round " + std::to_string(round));
            }
        }
    }
}

namespace {

std::size_t threads_running() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

// Every worker has ended when the scan returns, also when it stops early with workers ahead of
// the join; where no thread can start, the scan passes nothing and the reader goes on alone.
TEST(CsvSegmentScan, WorkersEndBeforeItReturns) {
    TempDir dir;
    std::string content = "a,b\n";
    for (int i = 0; i < 400; ++i) content += i == 20 ? "wrong\n" : "p,q\n";
    const auto path = dir / "stop.csv";
    write_file(path, content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const common::CsvSegmentScanInput in{
        .fd = fd, .from = 4, .file_size = content.size(), .width = 2, .limit = UINT64_MAX, .segment_bytes = 64};
    const std::size_t before = threads_running();
    const auto stopped = common::scan_segments(in, [](std::uint64_t, std::uint64_t) {});
    EXPECT_EQ(threads_running(), before);
    EXPECT_EQ(stopped.records, 20u);
    EXPECT_EQ(stopped.offset, 4u + 20 * 4);
    {
        testing_support::NoNewThreads no_threads;
        const auto alone = common::scan_segments(in, [](std::uint64_t, std::uint64_t) {});
        EXPECT_EQ(alone.records, 0u);
        EXPECT_EQ(alone.offset, 4u);
    }
    ::close(fd);
}
