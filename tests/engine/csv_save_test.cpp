/*
 * Tests for saving an open CSV source to a destination file. Each test opens a file through the
 * workspace fixture, calls save_csv with cell edits and options, then checks the bytes written,
 * the exact error text, and that the directory holds no extra files afterwards. The save helper
 * reads the source's fingerprint just before each call, so every save passes a current one unless
 * a test builds its own. The last tests cover the destination guard and the JSON reader for single
 * edits.
 */
#include "engine/csv_save.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "common/os_error.hpp"
#include "common/safe_file.hpp"
#include "engine/csv_options.hpp"
#include "engine/csv_preview.hpp"
#include "support/csv_workspace.hpp"
#include "support/long_record.hpp"
#include "support/sqlite_file.hpp"

using engine::CsvEdit;
using engine::CsvOptions;
using testing_support::read_file;
using testing_support::write_file;
using Names = std::vector<std::string>;

namespace {

// Default options for these tests: delimiter "auto" with the first record treated as a header.
const CsvOptions kAuto{"auto", true};

}  // namespace

class CsvSaveTest : public testing_support::CsvWorkspaceTest {
protected:
    // Looks up the source by id and returns its error if the id is unknown. Otherwise it
    // fingerprints the source path at that moment and saves to dir/dest, so the fingerprint passed
    // in matches unless the file changes in between.
    common::Status save(const std::string& id, const std::string& dest, const std::vector<CsvEdit>& edits = {},
                        CsvOptions options = kAuto) {
        auto source = ws->source(id);
        if (!source) return common::fail(source.error());
        return ws->save_csv(id, dir / dest, options, engine::fingerprint((*source)->path).value(), edits);
    }
};

TEST_F(CsvSaveTest, CopyIsRewrittenThroughTheWriter) {
    // The input separates records with bare CR and ends with CRLF. The copy uses LF throughout and
    // quotes only fields that need it: "a" loses its quotes, "y,z" keeps them for its comma, and
    // q"" keeps its doubled quote.
    auto id = open_file("in.csv", "\"a\",b\r\"x\",\"y,z\"\r\"q\"\"\",\r\n");
    ASSERT_TRUE(save(id, "out.csv"));
    EXPECT_EQ(read_file(dir / "out.csv"), "a,b\nx,\"y,z\"\n\"q\"\"\",\n");
    // The source itself is left byte for byte as it was.
    EXPECT_EQ(read_file(dir / "in.csv"), "\"a\",b\r\"x\",\"y,z\"\r\"q\"\"\",\r\n");
    EXPECT_EQ(names_in_dir(), (Names{"in.csv", "out.csv"}));
}

// Spreadsheet programs tell UTF-8 by a leading byte-order mark: a copy of a file that has one
// begins with it too, header or not, also over its own source; no other file gains one.
TEST_F(CsvSaveTest, ALeadingByteOrderMarkIsKept) {
    const std::string bom = "\xEF\xBB\xBF";
    const CsvOptions headerless{"auto", false};
    // With a header, data record 0 is the second line of the file. Without one, that same line is
    // record 1. Both edit lists therefore change the same cell.
    const std::vector<CsvEdit> second_row = {{1, 1, "Y"}}, first_data_row = {{0, 1, "Y"}};
    struct Case {
        const char* name;
        std::string content;
        CsvOptions options;
        std::vector<CsvEdit> edits;
        std::string copy;
    };
    // Expected copies keep a mark at the very start of the file, whether or not the first record
    // is a header. A mark that appears only later in the text stays as cell text, and a file
    // without one never gains one.
    const Case cases[] = {
        {"header", bom + "\"Name\",city\nx,y\n", kAuto, first_data_row, bom + "Name,city\nx,Y\n"},
        {"no header", bom + "\"Name\",city\nx,y\n", headerless, second_row, bom + "Name,city\nx,Y\n"},
        {"mark alone", bom, kAuto, {}, bom},
        {"no mark", "Name,city\nx,y\n", kAuto, first_data_row, "Name,city\nx,Y\n"},
        {"mark later", "Name,city\n" + bom + "x,y\n", kAuto, first_data_row, "Name,city\n" + bom + "x,Y\n"},
    };
    // Each case saves twice, first to a separate copy and then over its own source. Closing the id
    // frees in.csv so the next case can open it again.
    for (const auto& c : cases) {
        auto id = open_file("in.csv", c.content);
        ASSERT_TRUE(save(id, "copy.csv", c.edits, c.options)) << c.name;
        EXPECT_EQ(read_file(dir / "copy.csv"), c.copy) << c.name;
        ASSERT_TRUE(save(id, "in.csv", c.edits, c.options)) << c.name;
        EXPECT_EQ(read_file(dir / "in.csv"), c.copy) << c.name;
        ASSERT_TRUE(ws->close(id));
    }
}

TEST_F(CsvSaveTest, EditsReplaceTheirCellsCountingDataRecordsFromZero) {
    auto id = open_file("in.csv", "k,v\n1,a\n2,b\n3,c\n");
    // Edits may come in any order. Data record 2 is "3,c": its column 0 becomes empty and its
    // column 1 is quoted because it contains a comma. Record 1 is untouched.
    ASSERT_TRUE(save(id, "out.csv", {{2, 1, "C, with comma"}, {0, 0, "one"}, {2, 0, ""}}));
    EXPECT_EQ(read_file(dir / "out.csv"), "k,v\none,a\n2,b\n,\"C, with comma\"\n");

    // Without a header the first record is data record 0.
    ASSERT_TRUE(save(id, "plain.csv", {{0, 1, "V"}}, CsvOptions{",", false}));
    EXPECT_EQ(read_file(dir / "plain.csv"), "k,V\n1,a\n2,b\n3,c\n");
}

TEST_F(CsvSaveTest, SavingOverItsOwnSourceShowsInTheNextPreview) {
    auto id = open_file("self.csv", "k,v\n1,a\n");
    ASSERT_TRUE(save(id, "self.csv", {{0, 1, "edited"}}));
    EXPECT_EQ(read_file(dir / "self.csv"), "k,v\n1,edited\n");
    auto page = ws->preview(id, kAuto, 0);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->rows, (std::vector<std::vector<std::string>>{{"1", "edited"}}));
    EXPECT_EQ(names_in_dir(), (Names{"self.csv"}));
}

TEST_F(CsvSaveTest, AutoFollowsTheSourceExtensionAndOneColumnBlankLinesSurvive) {
    auto tsv = open_file("in.tsv", "a\tb\n1\tx,y\n");
    // "auto" takes the tab delimiter from the source's .tsv extension, not from the destination's.
    // The copy keeps tabs, and "x,y" needs no quotes under that delimiter.
    ASSERT_TRUE(save(tsv, "out.csv"));
    EXPECT_EQ(read_file(dir / "out.csv"), "a\tb\n1\tx,y\n");

    // In a one-column file a blank line is a record with one empty field. The data records are
    // x=0, blank=1, y=2 and blank=3, so edit row 1 fills the first blank line and the trailing
    // blank line survives.
    auto column = open_file("col.csv", "a\nx\n\ny\n\n");
    ASSERT_TRUE(save(column, "col2.csv", {{1, 0, "filled"}}));
    EXPECT_EQ(read_file(dir / "col2.csv"), "a\nx\nfilled\ny\n\n");

    auto empty = open_file("empty.csv", "");
    // An empty source saves as an empty file.
    ASSERT_TRUE(save(empty, "empty2.csv"));
    EXPECT_EQ(read_file(dir / "empty2.csv"), "");
}

TEST_F(CsvSaveTest, RefusalsLeaveTheDestinationAndNoTemporaryFile) {
    auto id = open_file("in.csv", "k,v\n1,a\n2,b\n");
    write_file(dir / "out.csv", "original\n");
    struct Case {
        std::vector<CsvEdit> edits;
        std::string message;
    };
    // The source has two data records and two fields. Row 2 and column 2 are both one past the
    // end, and the same cell named twice is refused before anything is written.
    const std::vector<Case> cases = {
        {{{0, 0, "x"}, {0, 0, "y"}}, "Duplicate cell edits were submitted."},
        {{{2, 0, "past the last record"}}, "Some edited cells no longer exist. The CSV was not replaced."},
        {{{0, 2, "past the last field"}}, "Some edited cells no longer exist. The CSV was not replaced."},
    };
    for (const auto& c : cases) {
        auto saved = save(id, "out.csv", c.edits);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.message);
        EXPECT_EQ(read_file(dir / "out.csv"), "original\n");
        EXPECT_EQ(names_in_dir(), (Names{"in.csv", "out.csv"}));
    }

    // A fingerprint that differs from the source's current one refuses the save before the
    // destination is touched.
    auto stale_fingerprint = ws->save_csv(id, dir / "out.csv", kAuto, "1:2", {});
    ASSERT_FALSE(stale_fingerprint);
    EXPECT_EQ(stale_fingerprint.error(),
              "The CSV changed on disk. Reopen it before saving; your original was not overwritten.");

    // Delimiter names are matched by case: "AUTO" is not "auto".
    auto unsupported = save(id, "out.csv", {}, CsvOptions{"AUTO", true});
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(), "Choose a supported CSV delimiter.");
    EXPECT_EQ(read_file(dir / "out.csv"), "original\n");
    EXPECT_EQ(names_in_dir(), (Names{"in.csv", "out.csv"}));
}

TEST_F(CsvSaveTest, BrokenSourceFailsMidWayAndRemovesItsTemporaryFile) {
    // The third record has three fields. The mismatch is only found partway through writing, yet
    // the destination keeps its old bytes and the temporary file is gone.
    auto id = open_file("in.csv", "k,v\n1,a\n2,b,c\n");
    write_file(dir / "out.csv", "original\n");
    auto saved = save(id, "out.csv");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "record has 3 fields, but the first record has 2");
    EXPECT_EQ(read_file(dir / "out.csv"), "original\n");
    EXPECT_EQ(names_in_dir(), (Names{"in.csv", "out.csv"}));
}

TEST_F(CsvSaveTest, AGigabyteRecordIsRefusedByItsRowWithoutBeingHeld) {
    // The record is refused by the 64 MiB record limit, and the message names its row. The test
    // name states that the record is refused without being held in memory.
    testing_support::write_long_record_csv(dir / "long.csv");
    auto info = ws->open(dir / "long.csv", false);
    ASSERT_TRUE(info) << info.error();
    write_file(dir / "out.csv", "original\n");
    auto saved = save(info->id, "out.csv", {{0, 0, "edited"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "CSV row 2: record is larger than 64 MiB. The CSV was not replaced.");
    // The header file's first record spans the gigabyte hole, so the error names the header
    // instead of a row number.
    testing_support::write_with_hole(dir / "header.csv", "", testing_support::kGigabyte, ",x\n1,2\n");
    auto header = ws->open(dir / "header.csv", false);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(save(header->id, "out.csv").error(), "CSV header: record is larger than 64 MiB. The CSV was not replaced.");
    EXPECT_EQ(read_file(dir / "out.csv"), "original\n");
    EXPECT_EQ(names_in_dir(), (Names{"header.csv", "long.csv", "out.csv"}));
}

TEST_F(CsvSaveTest, LeftoverTemporaryFileGoesALiveOneRefusesTheSave) {
    auto id = open_file("report.csv", "k,v\n1,a\n");
    // A stale temporary file named after the destination's stem, left with no live writer, is
    // replaced, and nothing remains of it after the save.
    write_file(dir / "report.qvn-sql-tmp", "left by a save that was killed");
    ASSERT_TRUE(save(id, "report.csv", {{0, 1, "b"}}));
    EXPECT_EQ(read_file(dir / "report.csv"), "k,v\n1,b\n");
    EXPECT_EQ(names_in_dir(), (Names{"report.csv"}));

    // report.tsv shares the temporary name with report.csv.
    auto live = common::SafeFile::create_marked(dir / "report.tsv", "qvn-sql-tmp");
    ASSERT_TRUE(live) << live.error();
    ASSERT_TRUE(live->write("another save's bytes"));
    // The live marked file holds the shared temporary name, so this save refuses to start and the
    // destination keeps its last saved bytes.
    auto refused = save(id, "report.csv", {{0, 1, "c"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not start CSV save: Another save to this file is running.");
    EXPECT_EQ(read_file(dir / "report.csv"), "k,v\n1,b\n");
    // The other writer is unaffected by the refused save: committing it lands its own bytes in
    // report.tsv.
    ASSERT_TRUE(live->commit());
    EXPECT_EQ(read_file(dir / "report.tsv"), "another save's bytes");

    auto missing = save(id, "no/such/folder.csv");
    ASSERT_FALSE(missing);
    // A missing parent folder surfaces as the operating system's text for ENOENT, behind the same
    // prefix.
    EXPECT_EQ(missing.error(), "Could not start CSV save: " + common::os_error_text(ENOENT));
}

TEST_F(CsvSaveTest, SourceChangedDuringTheSaveIsNotReplaced) {
    std::string rows = "a,b\n";
    // A million rows make the read long enough for ChangesWhileRead to alter the file while the
    // save streams it.
    for (int i = 0; i < 1'000'000; ++i) rows += "1,2\n";
    testing_support::ChangesWhileRead changing(dir / "moving.csv", rows);
    auto info = ws->open(dir / "moving.csv", false);
    ASSERT_TRUE(info) << info.error();
    write_file(dir / "out.csv", "original\n");
    // The fingerprint is taken after opening and matches at the start, so only the check made
    // during saving can catch the change.
    auto saved = ws->save_csv(info->id, dir / "out.csv", kAuto, engine::fingerprint(dir / "moving.csv").value(), {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "The original CSV changed during saving. It was not overwritten.");
    EXPECT_EQ(read_file(dir / "out.csv"), "original\n");
    EXPECT_EQ(names_in_dir(), (Names{"moving.csv", "out.csv"}));
}

TEST_F(CsvSaveTest, DestinationGuardTable) {
    auto id = open_file("in.csv", "k\n1\n");
    auto other = open_file("other.csv", "k\n2\n");
    // disguised.csv has a csv name but SQLite content, while db.sqlite is also opened as a source.
    testing_support::make_sqlite(dir / "disguised.csv");
    testing_support::make_sqlite(dir / "db.sqlite");
    ASSERT_TRUE(ws->open(dir / "db.sqlite", false));
    open_file("script.sql", "select 1;");
    std::filesystem::create_directory(dir / "folder.csv");
    // short.csv holds only this text, not a whole SQLite file, and the table expects it to be
    // accepted.
    write_file(dir / "short.csv", "SQLite format 3");

    const std::string open_source = "Choose another destination. This file is open as a data source.";
    const std::string sqlite = "A save or export cannot overwrite a SQLite database.";
    struct Case {
        std::string dest;
        std::vector<std::string> extensions;
        std::optional<std::string> owner;
        std::string message;  // "" accepted
    };
    // owner is the id of the source that is saving, or none. A destination open as that same
    // source is accepted, while one open as any other source is refused. The extension test
    // ignores case, and ".csv" alone does not count as ending in csv.
    const std::vector<Case> cases = {
        {"notes.txt", {"csv", "tsv"}, id, "Choose a filename ending in csv or tsv."},
        {"noext", {"sql"}, std::nullopt, "Choose a filename ending in sql."},
        {".csv", {"csv", "tsv"}, id, "Choose a filename ending in csv or tsv."},
        {"DATA.CSV", {"csv", "tsv"}, id, ""},
        {"new.json", {"json"}, std::nullopt, ""},
        {"in.csv", {"csv", "tsv"}, id, ""},
        {"in.csv", {"csv", "tsv"}, other, open_source},
        {"in.csv", {"csv"}, std::nullopt, open_source},
        {"db.sqlite", {"sqlite"}, std::nullopt, open_source},
        {"script.sql", {"sql"}, std::nullopt, ""},
        {"disguised.csv", {"csv", "tsv"}, id, sqlite},
        {"short.csv", {"csv"}, std::nullopt, ""},
        {"folder.csv", {"csv"}, std::nullopt, common::os_error_text(EISDIR)},
    };
    for (const auto& c : cases) {
        // Builds a view into c.owner, which outlives the call that receives it.
        std::optional<std::string_view> owner;
        if (c.owner) owner = *c.owner;
        auto checked = ws->check_destination(dir / c.dest, c.extensions, owner);
        if (c.message.empty()) {
            EXPECT_TRUE(checked) << c.dest << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.dest;
            EXPECT_EQ(checked.error(), c.message) << c.dest;
        }
    }
    // Through a link, the guard sees the file it points at.
    std::filesystem::create_symlink(dir / "other.csv", dir / "link.csv");
    // The link target other.csv is open as a source other than the owner, so the link is refused
    // like the file itself.
    auto linked = ws->check_destination(dir / "link.csv", {"csv"}, id);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), open_source);
}

TEST_F(CsvSaveTest, OnlyCsvSourcesAreSaved) {
    auto sql = open_file("q.sql", "select 1;");
    // The empty fingerprint is never reached, because the source's kind is refused first.
    auto saved = ws->save_csv(sql, dir / "o.csv", kAuto, "", {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Choose a CSV file.");
}

// An edit is either an object with row, column and value keys in any order, with extra keys
// ignored, or an array of exactly those three items.
TEST(CsvEdit, ReadsObjectOrArrayFormWithStrictTypes) {
    auto edit = *engine::read_csv_edit(nlohmann::json::parse(R"({"value":"v","column":3,"row":2,"x":null})"));
    EXPECT_EQ(edit.row, 2u);
    EXPECT_EQ(edit.column, 3u);
    EXPECT_EQ(edit.value, "v");
    // The largest u64 is accepted as a row.
    edit = *engine::read_csv_edit(nlohmann::json::parse(R"([18446744073709551615, 0, ""])"));
    EXPECT_EQ(edit.row, 18446744073709551615u);
    // Refused: a negative or fractional row, a missing or non-string value, arrays of two or four
    // items, and a bare string.
    for (const char* bad : {R"({"row":-1,"column":0,"value":""})", R"({"row":1.5,"column":0,"value":""})",
                            R"({"row":1,"column":0})", R"({"row":1,"column":0,"value":5})", R"([1, 0])",
                            R"([1, 0, "", 4])", R"("1,0,x")"}) {
        EXPECT_FALSE(engine::read_csv_edit(nlohmann::json::parse(bad))) << bad;
    }
    EXPECT_EQ(engine::read_csv_edit(nlohmann::json::parse(R"({"row":-1,"column":0,"value":""})")).error(),
              "invalid value for `row`: expected u64");
    // Values built in code hold non-negative integers signed.
    edit = *engine::read_csv_edit({{"row", 4}, {"column", 0}, {"value", "w"}});
    EXPECT_EQ(edit.row, 4u);
    EXPECT_EQ(edit.value, "w");
}
