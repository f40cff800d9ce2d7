#include "engine/csv_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "engine/csv_page_index.hpp"

#include "engine/csv_options.hpp"
#include "support/csv_workspace.hpp"
#include "support/eventually.hpp"
#include "support/long_record.hpp"
#include "support/proc_status.hpp"

using engine::CsvOptions;
using engine::CsvPreview;
using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

namespace {

constexpr const char* kTooWide =
    "CSV preview supports up to 200 columns and 32 KiB per cell. Import the file into SQLite to query a narrower "
    "selection.";

std::string numbered_records(int count) {
    std::string content = "n,label\n";
    for (int i = 1; i <= count; ++i) content += std::to_string(i) + ",r" + std::to_string(i) + "\n";
    return content;
}

// What this process has read through read(2) so far, from /proc.
std::uint64_t bytes_read() {
    constexpr std::string_view kField = "rchar: ";
    std::istringstream in(testing_support::read_file("/proc/self/io"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(kField)) return std::stoull(line.substr(kField.size()));
    ADD_FAILURE() << kField << " not in /proc/self/io";
    return 0;
}

}  // namespace

class CsvPreviewTest : public testing_support::CsvWorkspaceTest {
protected:
    common::Result<CsvPreview> preview(const std::string& id, std::uint64_t offset = 0, bool header = true,
                                       const char* delimiter = "auto") {
        return ws->preview(id, CsvOptions{delimiter, header}, offset);
    }
};

TEST_F(CsvPreviewTest, PageWithNamesTypesDelimiterAndFingerprint) {
    auto id = open_file("data.tsv", "id\tprice\tname\n1\t1.5\tx\n2\t2\t\n");
    auto page = preview(id);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->columns, (Texts{"id", "price", "name"}));
    EXPECT_EQ(page->rows, (Rows{{"1", "1.5", "x"}, {"2", "2", ""}}));
    EXPECT_EQ(page->inferred_types, (Texts{"INTEGER", "REAL", "TEXT"}));
    EXPECT_FALSE(page->has_more);
    EXPECT_EQ(page->delimiter, "\t");
    EXPECT_EQ(page->fingerprint, engine::fingerprint(dir / "data.tsv").value());
    EXPECT_EQ(records::to_json(*page),
              R"({"columns":["id","price","name"],"rows":[["1","1.5","x"],["2","2",""]],)"
              R"("inferredTypes":["INTEGER","REAL","TEXT"],"hasMore":false,"delimiter":"\t","fingerprint":")" +
                  page->fingerprint + "\"}");

    // "auto" compares the extension case-sensitively.
    auto upper = open_file("upper.TSV", "a,b\n1,2\n");
    EXPECT_EQ(preview(upper)->delimiter, ",");
    EXPECT_EQ(preview(upper)->columns, (Texts{"a", "b"}));
}

TEST_F(CsvPreviewTest, WithoutHeaderTheFirstRecordIsDataRowOne) {
    auto id = open_file("plain.csv", "a,b\n1,2,3\n");
    auto page = preview(id, 0, false);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(),
              "CSV row 2: record has 3 fields, but the first record has 2. Check delimiter/header options.");
    id = open_file("ok.csv", "a,b\n1,2\n");
    page = preview(id, 1, false);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->columns, (Texts{"column_1", "column_2"}));
    EXPECT_EQ(page->rows, (Rows{{"1", "2"}}));

    page = preview(open_file("marked.csv", "\xEF\xBB\xBF\"Name\",city\n"), 0, false);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->rows, (Rows{{"Name", "city"}}));
}

// A blank first line, as some exporters write, is no record of a file of several columns; the
// rows are still numbered by records.
TEST_F(CsvPreviewTest, ABlankFirstLineIsSkipped) {
    for (const std::string end : {"\n", "\r\n"}) {
        auto id = open_file("blank.csv", end + "id,name" + end + "1,a" + end);
        auto named = preview(id);
        ASSERT_TRUE(named) << named.error();
        EXPECT_EQ(named->columns, (Texts{"id", "name"}));
        EXPECT_EQ(named->rows, (Rows{{"1", "a"}}));
        auto plain = preview(id, 0, false);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(plain->columns, (Texts{"column_1", "column_2"}));
        EXPECT_EQ(plain->rows, (Rows{{"id", "name"}, {"1", "a"}}));

        auto broken = preview(open_file("broken.csv", end + "id,name" + end + "1,a" + end + "2" + end));
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error(),
                  "CSV row 2: record has 1 fields, but the first record has 2. Check delimiter/header options.");
        ASSERT_TRUE(ws->close(id));
    }
}

TEST_F(CsvPreviewTest, EmptyAndHeaderOnlyFiles) {
    auto page = preview(open_file("empty.csv", ""));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->columns.empty());
    EXPECT_TRUE(page->rows.empty());
    EXPECT_TRUE(page->inferred_types.empty());
    EXPECT_FALSE(page->has_more);

    page = preview(open_file("head.csv", "a,b\n"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->columns, (Texts{"a", "b"}));
    EXPECT_TRUE(page->rows.empty());
    EXPECT_EQ(page->inferred_types, (Texts{"TEXT", "TEXT"}));
}

TEST_F(CsvPreviewTest, PageBoundaries) {
    struct Case {
        int records;
        std::uint64_t offset;
        std::size_t rows;
        bool has_more;
        std::string first;
    };
    const std::vector<Case> cases = {
        {200, 0, 200, false, "1"}, {201, 0, 200, true, "1"}, {201, 200, 1, false, "201"},
        {201, 201, 0, false, ""},  {201, 5000, 0, false, ""}, {450, 200, 200, true, "201"},
    };
    for (const auto& c : cases) {
        auto id = open_file("n" + std::to_string(c.records) + ".csv", numbered_records(c.records));
        auto page = preview(id, c.offset);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->rows.size(), c.rows) << c.records << "@" << c.offset;
        EXPECT_EQ(page->has_more, c.has_more) << c.records << "@" << c.offset;
        if (c.rows) {
            EXPECT_EQ(page->rows.front().front(), c.first);
        }
        const Texts types = c.rows ? Texts{"INTEGER", "TEXT"} : Texts{"TEXT", "TEXT"};
        EXPECT_EQ(page->inferred_types, types);
    }
}

TEST_F(CsvPreviewTest, FieldAndColumnLimits) {
    auto at_limit = preview(open_file("32k.csv", "a\n" + std::string(32768, 'x') + "\n"));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->rows[0][0].size(), 32768u);

    auto over = preview(open_file("32k1.csv", "a\n" + std::string(32769, 'x') + "\n"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), kTooWide);

    std::string wide_header;
    for (int i = 0; i < 250; ++i) wide_header += (i ? ",h" : "h") + std::to_string(i);
    auto names_only = preview(open_file("wide.csv", wide_header + "\n"));
    ASSERT_TRUE(names_only);
    EXPECT_EQ(names_only->columns.size(), 250u);
    auto with_data = preview(open_file("wide_data.csv", wide_header + "\n" + std::string(249, ',') + "\n"));
    ASSERT_FALSE(with_data);
    EXPECT_EQ(with_data.error(), kTooWide);

    // Oversized records before the offset are never checked against the page limits.
    auto skipped = preview(open_file("skip.csv", "a\n" + std::string(40000, 'x') + "\nok\n"), 1);
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(skipped->rows, (Rows{{"ok"}}));
}

// A page record stops being read at its first oversized cell; a skipped one at the reader's own
// bound. Neither is ever held whole.
TEST_F(CsvPreviewTest, AGigabyteRecordIsRefusedWithoutBeingRead) {
    testing_support::write_long_record_csv(dir / "long.csv");
    auto id = ws->open(dir / "long.csv", false);
    ASSERT_TRUE(id) << id.error();
    auto page = preview(id->id);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), kTooWide);
    auto later = preview(id->id, 2);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "CSV row 2: record is larger than 64 MiB. Check delimiter/header options.");
    // As the first record it is held to the cell bound, header or not.
    testing_support::write_with_hole(dir / "first.csv", "", testing_support::kGigabyte, ",x\n1,2\n");
    auto first_id = ws->open(dir / "first.csv", false);
    ASSERT_TRUE(first_id) << first_id.error();
    EXPECT_EQ(preview(first_id->id, 0, false).error(), kTooWide);
    EXPECT_EQ(preview(first_id->id, 0, true).error(), kTooWide);
    // After a full page, a record longer than the read buffer only tells that there is more.
    auto full = open_file("after.csv", numbered_records(200) + "201," + std::string(300'000, 'x') + "\n");
    auto first = preview(full);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->rows.size(), 200u);
    EXPECT_TRUE(first->has_more);
    auto next = preview(full, 200);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), kTooWide);
}

// The first record is held for the whole reading, so a header cell has the page's bound too,
// and one of 30 MiB is refused at that bound without ever being held.
TEST_F(CsvPreviewTest, AHugeHeaderCellIsRefusedWithFlatMemory) {
    constexpr std::uint64_t kHeaderBytes = 30 << 20;
    testing_support::write_with_hole(dir / "head.csv", "", kHeaderBytes, ",b\n1,2\n");
    auto info = ws->open(dir / "head.csv", false);
    ASSERT_TRUE(info) << info.error();
    for (const bool header : {true, false}) {
        for (const std::uint64_t offset : {0u, 1u}) {
            testing_support::write_file("/proc/self/clear_refs", "5");
            const std::size_t before = testing_support::status_kib(::getpid(), "VmRSS");
            auto page = preview(info->id, offset, header);
            const std::size_t peak = testing_support::status_kib(::getpid(), "VmHWM");
            ASSERT_FALSE(page) << header << "@" << offset;
            EXPECT_EQ(page.error(), kTooWide) << header << "@" << offset;
            EXPECT_LT(peak - before, 8u << 10) << header << "@" << offset;
        }
    }
    // The bound is the cell's, as on any other record, whether the header comes back from the
    // reader's buffer whole (many records follow it) or in pieces (it reaches the buffer's end).
    struct Case {
        std::size_t cell;
        std::string after;
        bool header;
    };
    const std::string many = numbered_records(1000).substr(8);
    const Case cases[] = {{32768, many, true}, {32768, "1,2\n", true}, {32769, many, true},
                          {32769, "1,2\n", true}, {32769, many, false}, {32769, "1,2\n", false}};
    int n = 0;
    for (const auto& c : cases) {
        auto page = preview(open_file("bound" + std::to_string(n++) + ".csv",
                                      "n," + std::string(c.cell, 'h') + "\n" + c.after),
                            0, c.header);
        const std::string name = std::to_string(c.cell) + "+" + std::to_string(c.after.size());
        if (c.cell <= 32768) {
            ASSERT_TRUE(page) << name << ": " << page.error();
            EXPECT_EQ(page->columns[1].size(), c.cell) << name;
        } else {
            ASSERT_FALSE(page) << name;
            EXPECT_EQ(page.error(), kTooWide) << name;
        }
    }
}

TEST_F(CsvPreviewTest, PageCostStopsBeforeTheRecordThatWouldPassTwoMebibytes) {
    std::string content = "a\n";
    for (int i = 0; i < 100; ++i) content += std::string(30000, 'x') + "\n";
    auto page = preview(open_file("big.csv", content));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->rows.size(), 2097152u / 30008u);
    EXPECT_TRUE(page->has_more);
}

TEST_F(CsvPreviewTest, BrokenRecordsFailTheWholePageWhereverTheyAre) {
    const std::string good = numbered_records(300);
    struct Case {
        std::string content;
        std::uint64_t offset;
        std::string message;
    };
    const std::vector<Case> cases = {
        // before the offset
        {"a,b\n1,2\n3\n" + good.substr(8), 100,
         "CSV row 2: record has 1 fields, but the first record has 2. Check delimiter/header options."},
        // the 201st record of the page is still read
        {numbered_records(200) + "x\xff,y\n", 0,
         "CSV row 201: invalid utf-8 sequence of 1 bytes from index 1 in field 1. Check delimiter/header options."},
        {"a,b\n1,\"open\n", 0,
         "CSV row 1: a quoted field is not closed before the end of the file. Check delimiter/header options."},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto page = preview(open_file("bad" + std::to_string(n++) + ".csv", c.content), c.offset);
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error(), c.message);
    }
    // A broken header is the reader's own text.
    auto header = preview(open_file("badhead.csv", "\xff,b\n1,2\n"));
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), "invalid utf-8 sequence of 1 bytes from index 0 in field 1");
}

TEST_F(CsvPreviewTest, RefusalsBeforeAnyRead) {
    auto csv = open_file("a.csv", "a\n1\n");
    auto unsupported = ws->preview(csv, CsvOptions{":", true}, 0);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), "Choose a supported CSV delimiter.");

    auto sql = open_file("q.sql", "select 1;");
    auto not_csv = preview(sql);
    ASSERT_FALSE(not_csv);
    EXPECT_EQ(not_csv.error(), "Choose a CSV or TSV file.");

    auto closed = preview("000000000000000000000000");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "This source is not open. Open it again from Explorer.");

    std::filesystem::remove(dir / "a.csv");
    auto gone = preview(csv);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

TEST_F(CsvPreviewTest, AFileChangedWhileItsPageIsReadIsRefused) {
    std::string rows = "a,b\n";
    for (int i = 0; i < 4'000'000; ++i) rows += "1,2\n";
    testing_support::ChangesWhileRead changing(dir / "moving.csv", rows);
    auto info = ws->open(dir / "moving.csv", false);
    ASSERT_TRUE(info) << info.error();
    // A page past the last record reads the whole file.
    auto page = preview(info->id, 5'000'000);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "The CSV changed while reading its preview. Refresh to read the current file.");
}

// A later page starts where earlier pages of the unchanged file reached: it reads little more
// than the index's spacing of the file, where a first reading, or one with other options, reads
// everything before the page.
TEST_F(CsvPreviewTest, LaterPagesStartWhereEarlierPagesReached) {
    constexpr int kRecords = 300'000;  // about 4 MiB, several of the places remembered
    const std::string content = numbered_records(kRecords);
    auto id = open_file("long.csv", content);
    std::uint64_t read_before = bytes_read();
    auto last = preview(id, kRecords - 10);
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->rows.front().front(), std::to_string(kRecords - 9));
    EXPECT_GE(bytes_read() - read_before, content.size());

    auto fresh = engine::Workspace::create_new(dir / "fresh");
    ASSERT_TRUE(fresh) << fresh.error();
    auto fresh_id = (*fresh)->open(dir / "long.csv", false);
    ASSERT_TRUE(fresh_id) << fresh_id.error();
    for (std::uint64_t offset : {1u, 199u, 100'000u, 150'001u, 299'990u, 400'000u}) {
        auto known = preview(id, offset);
        auto unknown = (*fresh)->preview(fresh_id->id, CsvOptions{"auto", true}, offset);
        ASSERT_TRUE(known && unknown) << offset;
        EXPECT_EQ(known->rows, unknown->rows) << offset;
        EXPECT_EQ(known->has_more, unknown->has_more) << offset;
    }

    struct Case {
        bool header;
        const char* delimiter;
        bool from_the_start;
    };
    const Case cases[] = {{true, "auto", false}, {false, "auto", true}, {false, ",", false}, {true, ",", true}};
    for (const auto& c : cases) {
        read_before = bytes_read();
        auto page = preview(id, 290'000, c.header, c.delimiter);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->rows.front().front(), std::to_string(c.header ? 290'001 : 290'000));
        const std::uint64_t read = bytes_read() - read_before;
        if (c.from_the_start) {
            EXPECT_GE(read, content.find("\n290000,")) << c.header << c.delimiter;
        } else {
            EXPECT_LT(read, 2 * engine::CsvPageIndex::kSpacing) << c.header << c.delimiter;
        }
    }
}

// Far enough into a large file, the records before a page are passed by several threads. The
// pages, the failures with their row numbers, and the places a later page starts from are the
// ones reading every record gives.
TEST_F(CsvPreviewTest, PagesDeepInALargeFileAgreeWithReadingEveryRecord) {
    constexpr int kRecords = 600'000;  // about 14 MiB
    // Every third record quotes a delimiter, a line break and a doubled quote; every fifth holds
    // non-ASCII text. With `quotes_as_text`, every seventh holds quotes the reader keeps as text:
    // an inch mark, or quotes after a field's closing quote.
    auto label = [](int i, bool quotes_as_text) -> std::string {
        if (quotes_as_text && i % 7 == 1) return i / 7 % 2 ? "a \"b\" c d\"" : "12\" pizza box";
        if (i % 3 == 0) return "r, \"" + std::to_string(i) + "\"\nend";
        return i % 5 == 0 ? "Besan\xC3\xA7on" : "plain";
    };
    auto record = [&](int i, bool quotes_as_text) {
        const std::string n = std::to_string(i) + ",";
        if (quotes_as_text && i % 7 == 1) return n + (i / 7 % 2 ? "\"a \"\"b\"\" c\" d\"\n" : "12\" pizza box\n");
        if (i % 3 != 0) return n + label(i, false) + "\n";
        return n + "\"r, \"\"" + std::to_string(i) + "\"\"\nend\"\n";
    };
    struct Case {
        const char* name;
        bool quotes_as_text;
        int at;            // the record replaced
        std::string line;  // by this one
        std::string message;
    };
    const std::vector<Case> cases = {
        {"regular", false, 0, "", ""},
        {"stray quote kept as text", false, 300'000, "300000,5\"\n", ""},
        {"one field too few", false, 400'000, "400000\n",
         "CSV row 400000: record has 1 fields, but the first record has 2. Check delimiter/header options."},
        {"invalid byte", false, 450'000, "450000,x\xff\n",
         "CSV row 450000: invalid utf-8 sequence of 1 bytes from index 1 in field 2. Check delimiter/header options."},
        {"quotes as text all through", true, 0, "", ""},
        {"quotes as text all through, then one field too many", true, 500'000, "500000,a,b\"\n",
         "CSV row 500000: record has 3 fields, but the first record has 2. Check delimiter/header options."},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string content = "n,label\n";
        for (int i = 1; i <= kRecords; ++i) content += i == c.at ? c.line : record(i, c.quotes_as_text);
        auto id = open_file("large" + std::to_string(n++) + ".csv", content);
        auto last = preview(id, kRecords - 10);
        if (!c.message.empty()) {
            ASSERT_FALSE(last) << c.name;
            EXPECT_EQ(last.error(), c.message);
            continue;
        }
        ASSERT_TRUE(last) << c.name << ": " << last.error();
        ASSERT_EQ(last->rows.size(), 10u) << c.name;
        for (int i = 0; i < 10; ++i) {
            const int number = kRecords - 9 + i;
            EXPECT_EQ(last->rows[i], (Texts{std::to_string(number), label(number, c.quotes_as_text)})) << c.name;
        }
        // Later pages start from places learnt along the way.
        for (int offset : {299'990, 450'002, 123'456}) {
            const std::uint64_t read_before = bytes_read();
            auto page = preview(id, offset);
            ASSERT_TRUE(page) << c.name << ": " << page.error();
            EXPECT_EQ(page->rows.front(), (Texts{std::to_string(offset + 1), label(offset + 1, c.quotes_as_text)}))
                << c.name;
            EXPECT_EQ(page->rows.back().front(), std::to_string(offset + 200)) << c.name;
            EXPECT_LT(bytes_read() - read_before, 2 * engine::CsvPageIndex::kSpacing) << c.name << " @" << offset;
        }
    }
}

// A rewrite that keeps the size and sets the modification time back keeps the fingerprint, yet
// the next page reads the file as it is now, never from places learnt in the old one.
TEST_F(CsvPreviewTest, ARewriteWithItsTimeSetBackIsReadAfresh) {
    constexpr int kRecords = 300'000;
    const std::string content = numbered_records(kRecords);
    // The same size, with records of other lengths: three-digit labels, padded to the old end.
    std::string rewritten = "n,label\n";
    for (int i = 1; rewritten.size() < content.size() - 16; ++i) rewritten += std::to_string(i) + ",abc\n";
    rewritten += std::to_string(-1) + "," + std::string(content.size() - rewritten.size() - 4, 'z') + "\n";
    ASSERT_EQ(rewritten.size(), content.size());
    // A failure on the way throws, and ends the test with its message.
    auto expected = [&](std::uint64_t offset) {
        auto fresh = engine::Workspace::create_new(dir / ("fresh" + std::to_string(offset))).value();
        const auto info = fresh->open(dir / "long.csv", false).value();
        return fresh->preview(info.id, CsvOptions{"auto", true}, offset).value().rows;
    };

    struct Case {
        const char* name;
        bool replaced;  // a new file renamed over the old one, or the old one written over
    };
    for (const Case c : {Case{"written over", false}, Case{"replaced", true}}) {
        const auto path = dir / "long.csv";
        auto id = open_file("long.csv", content);
        ASSERT_TRUE(preview(id, 250'000)) << c.name;
        struct stat old {};
        ASSERT_EQ(::stat(path.c_str(), &old), 0);
        const std::string fingerprint = engine::fingerprint(path).value();
        // The kernel stamps change times from a coarse clock: the rewrite must come after a tick.
        ASSERT_TRUE(testing_support::eventually([&] {
            testing_support::write_file(dir / "tick", "");
            struct stat now {};
            return ::stat((dir / "tick").c_str(), &now) == 0 &&
                   (now.st_ctim.tv_sec != old.st_ctim.tv_sec || now.st_ctim.tv_nsec != old.st_ctim.tv_nsec);
        }));
        const auto written = c.replaced ? dir / "new.csv" : path;
        testing_support::write_file(written, rewritten);
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
        if (c.replaced) std::filesystem::rename(written, path);
        ASSERT_EQ(engine::fingerprint(path).value(), fingerprint) << c.name;

        for (std::uint64_t offset : {250'000u, 100'000u}) {
            auto page = preview(id, offset);
            ASSERT_TRUE(page) << c.name << ": " << page.error();
            EXPECT_EQ(page->rows, expected(offset)) << c.name << " @" << offset;
        }
        ASSERT_TRUE(ws->close(id));
    }
}

// However many places a huge file passes, the index keeps a bounded number, and the one it
// answers still lies at or before the record asked for.
TEST(CsvPageIndex, StaysBoundedAndAnswersAPlaceBeforeTheRecord) {
    const engine::CsvFileState file{"10:20", 7, 30};
    const engine::CsvPageKey key{file, ',', true};
    engine::CsvPageIndex index;
    constexpr std::uint64_t kPlaces = 3 * engine::CsvPageIndex::kMaxPlaces;
    for (std::uint64_t batch = 0; batch < 3; ++batch) {
        engine::CsvPlaces places(0);
        for (std::uint64_t i = batch; i < kPlaces; i += 3) {
            places.reached((i + 1) * 10, (i + 1) * engine::CsvPageIndex::kSpacing);
        }
        index.learn(key, places);
    }
    EXPECT_FALSE(index.nearest(key, 9));
    for (std::uint64_t records : {10u, 11u, 5'000u, 77'777u, 122'880u, 1'000'000u}) {
        auto place = index.nearest(key, records);
        ASSERT_TRUE(place) << records;
        EXPECT_LE(place->records, records);
        EXPECT_EQ(place->offset, place->records / 10 * engine::CsvPageIndex::kSpacing);
        EXPECT_LE(records - place->records, records > kPlaces * 10 ? records : 40u) << records;
    }
    const engine::CsvPageKey others[] = {
        {{"10:21", 7, 30}, ',', true}, {{"10:20", 8, 30}, ',', true}, {{"10:20", 7, 31}, ',', true},
        {file, ';', true},             {file, ',', false},
    };
    for (const auto& other : others) EXPECT_FALSE(index.nearest(other, 5'000)) << other.file.fingerprint;
}
