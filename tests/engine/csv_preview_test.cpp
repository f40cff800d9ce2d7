#include "engine/csv_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/csv_page_index.hpp"

#include "engine/csv_options.hpp"
#include "support/csv_workspace.hpp"
#include "support/long_record.hpp"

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
    EXPECT_EQ(engine::to_json(*page),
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
    // As the first record it is the first row without a header, and a header past the bound with one.
    testing_support::write_with_hole(dir / "first.csv", "", testing_support::kGigabyte, ",x\n1,2\n");
    auto first_id = ws->open(dir / "first.csv", false);
    ASSERT_TRUE(first_id) << first_id.error();
    EXPECT_EQ(preview(first_id->id, 0, false).error(), kTooWide);
    EXPECT_EQ(preview(first_id->id, 0, true).error(), "record is larger than 64 MiB");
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

// A later page starts where earlier pages of the unchanged file reached. This is seen by
// changing an early record behind the fingerprint's back: the later page does not read it
// again, while the first page, other options and a new fingerprint do.
TEST_F(CsvPreviewTest, LaterPagesStartWhereEarlierPagesReached) {
    constexpr int kRecords = 300'000;  // about 4 MiB, several of the places remembered
    const std::string content = numbered_records(kRecords);
    auto id = open_file("long.csv", content);
    auto last = preview(id, kRecords - 10);
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->rows.front().front(), std::to_string(kRecords - 9));

    auto fresh = engine::Workspace::create_new(dir / "fresh");
    ASSERT_TRUE(fresh);
    auto fresh_id = (*fresh)->open(dir / "long.csv", false);
    ASSERT_TRUE(fresh_id);
    for (std::uint64_t offset : {1u, 199u, 100'000u, 150'001u, 299'990u, 400'000u}) {
        auto known = preview(id, offset);
        auto unknown = (*fresh)->preview(fresh_id->id, CsvOptions{"auto", true}, offset);
        ASSERT_TRUE(known && unknown) << offset;
        EXPECT_EQ(known->rows, unknown->rows) << offset;
        EXPECT_EQ(known->has_more, unknown->has_more) << offset;
    }

    const auto path = dir / "long.csv";
    const std::string before = engine::fingerprint(path).value();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const std::size_t fifth = content.find("\n5,r5\n") + 4;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "\xff", 1, static_cast<off_t>(fifth)), 1);
    ::close(fd);
    const timespec same[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), same, 0), 0);
    ASSERT_EQ(engine::fingerprint(path).value(), before);

    auto later = preview(id, 150'000);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->rows.front().front(), "150001");
    const std::string broken =
        "CSV row 5: invalid utf-8 sequence of 1 bytes from index 1 in field 2. Check delimiter/header options.";
    auto first = preview(id, 0);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), broken);
    auto headerless = preview(id, 150'000, false);
    ASSERT_FALSE(headerless);
    EXPECT_EQ(headerless.error(), "CSV row 6" + broken.substr(9));

    const timespec moved[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), moved, 0), 0);
    auto changed = preview(id, 150'000);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), broken);
}

// However many places a huge file passes, the index keeps a bounded number, and the one it
// answers still lies at or before the record asked for.
TEST(CsvPageIndex, StaysBoundedAndAnswersAPlaceBeforeTheRecord) {
    const engine::CsvPageKey key{"10:20", ',', true};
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
    EXPECT_FALSE(index.nearest(engine::CsvPageKey{"10:21", ',', true}, 5'000));
    EXPECT_FALSE(index.nearest(engine::CsvPageKey{"10:20", ';', true}, 5'000));
    EXPECT_FALSE(index.nearest(engine::CsvPageKey{"10:20", ',', false}, 5'000));
}
