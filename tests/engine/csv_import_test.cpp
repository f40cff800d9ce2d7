/*
 * Tests Workspace::import_csv, which copies chosen columns of an open CSV source into a new table
 * of a writable SQLite source. The copy runs in one transaction, rolled back on any failure so
 * neither a table nor a revision step remains. The fixture extends SqliteSourceTest, whose
 * destination is id_, and open_csv opens a CSV as a second source and keeps its fingerprint for
 * import to pass along. rows and tables read back through the destination's connection with
 * try_lock, so they fail at once if an import still holds it. ImportHook uses SQLite's update hook
 * to act at a known inserted row, letting the cancel, interrupt and file-change cases run without
 * depending on timing.
 */
#include "engine/csv_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/csv_options.hpp"
#include "engine/sqlite_source_fixture.hpp"
#include "support/long_record.hpp"

namespace {

using engine::CsvOptions;
using engine::ImportColumn;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::write_file;
using Rows = std::vector<std::vector<std::string>>;

// Refusal texts expected by several cases.
constexpr const char* kChooseImport = "Choose a CSV, table name, and at least one column.";
constexpr const char* kBadColumn = "Choose TEXT, INTEGER, or REAL and a non-empty column name.";
constexpr const char* kCancelled = "CSV import cancelled. No rows were committed.";

// The first field names the delimiter, with lowercase auto letting it be detected (tab for
// plain.tsv below); the second says whether the first record is a header.
const CsvOptions kHeader{"auto", true};
const CsvOptions kNoHeader{"auto", false};

class CsvImportTest : public testing_support::SqliteSourceTest {
protected:
    // A CSV file opened as a source; answers its id and keeps its fingerprint.
    std::string open_csv(std::string_view name, std::string_view content) {
        csv_path_ = dir_ / name;
        write_file(csv_path_, content);
        auto info = workspace_->open(csv_path_, false);
        EXPECT_TRUE(info) << info.error();
        auto taken = engine::fingerprint(csv_path_);
        EXPECT_TRUE(taken) << taken.error();
        // value_or keeps the case running after a failed fingerprint; the EXPECT above has already
        // recorded it.
        fingerprint_ = taken.value_or("");
        // An empty id on failure makes later calls fail by refusal rather than dereference an
        // error.
        return info ? info->id : std::string();
    }

    common::Result<std::uint64_t> import(std::string_view csv, std::string_view table,
                                         const std::vector<ImportColumn>& columns, const CsvOptions& options = kHeader) {
        // Always imports into id_, the fixture's SQLite source, with the fingerprint taken at
        // open.
        return workspace_->import_csv(csv, id_, options, table, columns, fingerprint_);
    }

    // A successful import raises this by exactly one; every failure below leaves it where it was.
    std::uint64_t revision() { return source(id_)->revision.load(); }

    // Every row of a query on the destination, each cell as "storage class:text".
    Rows rows(const std::string& sql) {
        // try_lock rather than a blocking lock: if an import still held the connection, the EXPECT
        // fails instead of hanging.
        auto connection = source(id_)->sqlite->connection.try_lock();
        EXPECT_TRUE(connection);
        if (!connection) return {};
        sqlite3* db = (*connection)->get();
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        Rows result;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // Indexed by sqlite3_column_type, whose codes run from 1 for SQLITE_INTEGER to 5
                // for SQLITE_NULL; slot 0 is never used.
                static constexpr const char* kTypes[] = {"", "integer", "real", "text", "blob", "null"};
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                row.push_back(std::string(kTypes[sqlite3_column_type(statement, i)]) + ":" + (text ? text : ""));
            }
            result.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return result;
    }

    std::vector<std::string> tables() {
        std::vector<std::string> names;
        for (auto& row : rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"))
            names.push_back(row[0].substr(5));
        return names;
    }

    std::filesystem::path csv_path_;
    std::string fingerprint_;
};

TEST_F(CsvImportTest, ImportsEveryTypeWithExactNames) {
    const auto csv = open_csv("people.csv",
                              "id,qty,price,name,note\r\n"
                              "1,+5,1e3,alice,\n"
                              "2,,2.5,\"b,\"\"ob\"\"\",x\n"
                              "3,-7,,,\"\"\n"
                              "4,9223372036854775807,-0.5,\xc3\xa9t\xc3\xa9,\"two\nlines\"\n");
    const std::uint64_t before = revision();
    const std::string table = " my \"t\" ";
    // Columns follow the order listed, not the file's order, and source column 0 feeds two columns
    // of different types. The table name keeps its spaces, and its quotes are doubled inside the
    // identifier.
    auto count = import(csv, table,
                        {{1, "qty", "INTEGER"},
                         {2, "price", "REAL"},
                         {3, "name", "TEXT"},
                         {4, "note", "TEXT"},
                         {0, "id", "INTEGER"},
                         {0, "id text", "TEXT"}});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 4u);
    EXPECT_EQ(revision(), before + 1);
    EXPECT_THAT(tables(), ElementsAre(table));
    EXPECT_EQ(rows("SELECT sql FROM sqlite_schema")[0][0],
              "text:CREATE TABLE \" my \"\"t\"\" \" (\"qty\" INTEGER,\"price\" REAL,\"name\" TEXT,\"note\" TEXT,"
              "\"id\" INTEGER,\"id text\" TEXT)");
    // +5 becomes 5 and 1e3 becomes real 1000.0. An empty INTEGER or REAL field becomes NULL while
    // an empty TEXT field stays empty text, and quoted fields keep commas, quotes and line breaks.
    EXPECT_EQ(rows("SELECT * FROM \" my \"\"t\"\" \""),
              (Rows{{"integer:5", "real:1000.0", "text:alice", "text:", "integer:1", "text:1"},
                    {"null:", "real:2.5", "text:b,\"ob\"", "text:x", "integer:2", "text:2"},
                    {"integer:-7", "null:", "text:", "text:", "integer:3", "text:3"},
                    {"integer:9223372036854775807", "real:-0.5", "text:\xc3\xa9t\xc3\xa9", "text:two\nlines",
                     "integer:4", "text:4"}}));
    // The transaction has ended, so the connection is back in autocommit mode.
    EXPECT_TRUE(source(id_)->sqlite->connection.try_lock().value()->autocommit());
}

TEST_F(CsvImportTest, HeaderOnlyAndHeaderlessFiles) {
    const auto empty = open_csv("empty.csv", "a,b\n");
    // A header with no records still creates the table and counts zero rows.
    auto none = import(empty, "empty", {{0, "a", "TEXT"}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, 0u);
    EXPECT_THAT(tables(), ElementsAre("empty"));

    const auto plain = open_csv("plain.tsv", "1\tx\n2\ty\n");
    // Without a header every record is data, so both lines are imported.
    auto two = import(plain, "plain", {{1, "b", "TEXT"}, {0, "a", "INTEGER"}}, kNoHeader);
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(*two, 2u);
    EXPECT_EQ(rows("SELECT * FROM plain"), (Rows{{"text:x", "integer:1"}, {"text:y", "integer:2"}}));

    // A spreadsheet's byte-order mark is not part of the first field, quoted or not.
    const auto marked = open_csv("marked.csv", "\xEF\xBB\xBF\"7\",x\n8,y\n");
    auto first = import(marked, "marked", {{0, "n", "INTEGER"}}, kNoHeader);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(rows("SELECT * FROM marked"), (Rows{{"integer:7"}, {"integer:8"}}));
}

TEST_F(CsvImportTest, ABlankFirstLineIsSkipped) {
    // A leading empty line, LF or CRLF, is skipped rather than read as an empty header, so id,name
    // is the header and one data row follows.
    for (const std::string end : {"\n", "\r\n"}) {
        const std::string table = end == "\n" ? "lf" : "crlf";
        const auto csv = open_csv(table + ".csv", end + "id,name" + end + "1,a" + end);
        auto count = import(csv, table, {{0, "id", "INTEGER"}, {1, "name", "TEXT"}});
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(*count, 1u);
        EXPECT_EQ(rows("SELECT * FROM " + table), (Rows{{"integer:1", "text:a"}}));
    }
}

// Failures met while reading records: the transaction is rolled back, so no table stays and
// the revision does not move.
TEST_F(CsvImportTest, RecordFailuresLeaveNothingBehind) {
    struct Case {
        const char* content;
        std::vector<ImportColumn> columns;
        const char* message;
    };
    // Rows count data records from 1 after the header. An INTEGER field must be digits with at
    // most one sign, no spaces, within int64, so 1.0 and 9223372036854775808 are refused. A REAL
    // field must be finite, and 1e400 overflows. A column past the record's end is reported
    // 1-based, and UINT64_MAX prints as 18446744073709551616, so adding one does not wrap.
    const Case cases[] = {
        {"id,qty\n1,1\n2,2\n3,1.0\n", {{1, "qty", "INTEGER"}}, "Row 3, qty is not an integer. Import rolled back."},
        {"q\n1 \n", {{0, "q q", "INTEGER"}}, "Row 1, q q is not an integer. Import rolled back."},
        {"q\n+-5\n", {{0, "q", "INTEGER"}}, "Row 1, q is not an integer. Import rolled back."},
        {"q\n9223372036854775808\n", {{0, "q", "INTEGER"}}, "Row 1, q is not an integer. Import rolled back."},
        {"p\n1.5\ninf\n", {{0, "p", "REAL"}}, "Row 2, p is not a finite number. Import rolled back."},
        {"p\nNaN\n", {{0, "p", "REAL"}}, "Row 1, p is not a finite number. Import rolled back."},
        {"p\n1e400\n", {{0, "p", "REAL"}}, "Row 1, p is not a finite number. Import rolled back."},
        {"a,b,c\n1,2,3\n", {{0, "a", "TEXT"}, {5, "f", "TEXT"}}, "Row 1 has no column 6."},
        {"a,b,c\n1,2,3\n", {{0, "a", "TEXT"}, {18446744073709551615u, "f", "TEXT"}},
         "Row 1 has no column 18446744073709551616."},
        {"a,b,c\n1,2,3\n", {{18446744073709551614u, "f", "TEXT"}}, "Row 1 has no column 18446744073709551615."},
        {"a,b,c\n1,2,3\n", {{99, "f", "TEXT"}}, "Row 1 has no column 100."},
    };
    for (const Case& c : cases) {
        const auto csv = open_csv("bad.csv", c.content);
        const std::uint64_t before = revision();
        auto result = import(csv, "t", c.columns);
        ASSERT_FALSE(result) << c.content;
        EXPECT_EQ(result.error(), c.message);
        EXPECT_TRUE(tables().empty()) << c.content;
        EXPECT_EQ(revision(), before);
        // Closing the CSV lets the next case write and reopen bad.csv with its own content and
        // fingerprint.
        ASSERT_TRUE(workspace_->close(csv));
    }

    // The second record has one field more than the header. The parser's text sits between the row
    // prefix and the rollback suffix, so only those and the field count are pinned.
    const auto wide = open_csv("wide.csv", "a,b\n1,2\n3,4,5\n");
    auto result = import(wide, "t", {{0, "a", "TEXT"}});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), StartsWith("CSV row 2: "));
    EXPECT_THAT(result.error(), HasSubstr("3 fields"));
    EXPECT_THAT(result.error(), testing::EndsWith(". Import rolled back."));
    EXPECT_TRUE(tables().empty());

    // The delimiter is judged when the file is opened, after the table was created.
    auto delimiter = import(wide, "t", {{0, "a", "TEXT"}}, CsvOptions{"AUTO", true});
    ASSERT_FALSE(delimiter);
    EXPECT_EQ(delimiter.error(), "Choose a supported CSV delimiter.");
    EXPECT_TRUE(tables().empty());
}

// write_long_record_csv writes a second record past the 64 MiB record limit; the refusal names
// that row and leaves no table.
TEST_F(CsvImportTest, AGigabyteRecordIsRefusedByItsRowWithoutBeingHeld) {
    csv_path_ = dir_ / "long.csv";
    testing_support::write_long_record_csv(csv_path_);
    auto info = workspace_->open(csv_path_, false);
    ASSERT_TRUE(info) << info.error();
    fingerprint_ = engine::fingerprint(csv_path_).value();
    // Passes info->id directly, since this case opens the source without open_csv.
    auto result = import(info->id, "t", {{0, "a", "TEXT"}, {1, "b", "TEXT"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "CSV row 2: record is larger than 64 MiB. Import rolled back.");
    EXPECT_TRUE(tables().empty());
}

TEST_F(CsvImportTest, UnderflowAndSignsAreNumbers) {
    // +0 and -0 are integer 0. 1e-400 underflows to 0.0 and is accepted, unlike overflow, and +.5
    // with no leading digit reads as 0.5.
    const auto csv = open_csv("n.csv", "i,r\n+0,1e-400\n-0,+.5\n");
    auto count = import(csv, "n", {{0, "i", "INTEGER"}, {1, "r", "REAL"}});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(rows("SELECT * FROM n"), (Rows{{"integer:0", "real:0.0"}, {"integer:0", "real:0.5"}}));
}

TEST_F(CsvImportTest, ExistingTablesAreNeverReplaced) {
    const auto csv = open_csv("a.csv", "a\nfirst\n");
    ASSERT_TRUE(import(csv, "t", {{0, "a", "TEXT"}}));
    const std::uint64_t before = revision();
    // The second import fails on CREATE TABLE with SQLite's message appended, leaving the first
    // rows and the revision as they were.
    auto again = import(csv, "t", {{0, "a", "TEXT"}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Could not create table. Existing tables are never replaced: table \"t\" already exists");
    EXPECT_EQ(rows("SELECT * FROM t"), (Rows{{"text:first"}}));
    EXPECT_EQ(revision(), before);

    // Names that differ only in case collide, since SQLite compares column names
    // case-insensitively, and nothing of table u remains.
    auto same_names = import(csv, "u", {{0, "a", "TEXT"}, {0, "A", "TEXT"}});
    ASSERT_FALSE(same_names);
    EXPECT_EQ(same_names.error(), "Could not create table. Existing tables are never replaced: duplicate column name: A");
    EXPECT_THAT(tables(), ElementsAre("t"));
}

// Every refusal before the first record: the CSV's first record is broken, so an answer other
// than the expected one would show that a record was read.
TEST_F(CsvImportTest, PreconditionsAreAnsweredBeforeAnyRecordIsRead) {
    // The first record is not valid UTF-8, so reading it would give a different message than any
    // precondition.
    const auto csv = open_csv("broken.csv", "\xff\xfe,1\n");
    const std::string other_csv = csv;
    auto read_only = open_read_only("ro.sqlite", "CREATE TABLE x(a);");
    const std::vector<ImportColumn> good{{0, "a", "TEXT"}};

    struct Case {
        std::string csv;
        std::string database;
        std::string table;
        std::vector<ImportColumn> columns;
        std::string fingerprint;
        std::string message;
    };
    // Any fingerprint unequal to the one taken at open counts as a changed file.
    const std::string changed = "0:0";
    // Each case breaks a precondition. They cover the CSV and destination lookups, a CSV id that
    // names the SQLite source, a table name made only of blank characters, and an empty column
    // list. They also cover a changed fingerprint, a CSV as destination, a read-only destination,
    // and a column whose type is not uppercase TEXT, INTEGER or REAL or whose name is blank.
    const Case cases[] = {
        {"nope", id_, "t", good, fingerprint_, engine::kSourceNotOpen},
        {id_, id_, "t", good, fingerprint_, kChooseImport},
        {csv, id_, " \t\xe3\x80\x80", good, fingerprint_, kChooseImport},
        {csv, id_, "t", {}, fingerprint_, kChooseImport},
        {csv, "nope", "t", good, fingerprint_, engine::kSourceNotOpen},
        // The fingerprint is judged before the destination's kind and write mode.
        {csv, read_only, "t", good, changed, "CSV changed since preview. Refresh it before importing."},
        {csv, csv, "t", good, fingerprint_, "Choose a SQLite import destination."},
        {csv, read_only, "t", good, fingerprint_, "Enable writes for the destination database before importing."},
        {csv, id_, "t", {{0, "a", "text"}}, fingerprint_, kBadColumn},
        {csv, id_, "t", {{0, "a", "TEXT"}, {0, "b", "NUMERIC"}}, fingerprint_, kBadColumn},
        {csv, id_, "t", {{0, " \n", "TEXT"}}, fingerprint_, kBadColumn},
    };
    for (const Case& c : cases) {
        auto result = workspace_->import_csv(c.csv, c.database, kNoHeader, c.table, c.columns, c.fingerprint);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error(), c.message);
    }

    {
        // While the destination's connection is held, the import reports it busy instead of
        // waiting.
        auto held = source(id_)->sqlite->connection.try_lock();
        ASSERT_TRUE(held);
        auto busy = workspace_->import_csv(csv, id_, kNoHeader, "t", good, fingerprint_);
        EXPECT_EQ(busy.error(), "The destination database is busy.");
    }
    // setup_sql leaves a transaction open on the destination's connection.
    setup_sql("BEGIN; CREATE TABLE pending(a);");
    auto in_transaction = workspace_->import_csv(csv, id_, kNoHeader, "t", good, fingerprint_);
    EXPECT_EQ(in_transaction.error(), "Finish the current transaction before importing CSV.");
    // The column check comes after the transaction check.
    auto bad_type = workspace_->import_csv(csv, id_, kNoHeader, "t", {{0, "a", "real"}}, fingerprint_);
    EXPECT_EQ(bad_type.error(), "Finish the current transaction before importing CSV.");
    // Rolling back clears the transaction so the last call meets every precondition.
    setup_sql("ROLLBACK;");

    // With every precondition met, the broken record is what answers.
    auto read = workspace_->import_csv(csv, id_, kNoHeader, "t", good, fingerprint_);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), StartsWith("CSV row 1: invalid utf-8"));
    EXPECT_TRUE(tables().empty());
}

TEST_F(CsvImportTest, ACancelRaisedBeforeTheImportIsForgotten) {
    const auto csv = open_csv("a.csv", "a\n1\n");
    // A cancel before import_csv starts does not carry over: the import runs to completion.
    ASSERT_TRUE(workspace_->cancel(csv));
    auto count = import(csv, "t", {{0, "a", "INTEGER"}});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 1u);
}

// The destination's update hook runs inside the import's INSERT, which lets a test act at a
// known record without depending on timing.
class ImportHook {
public:
    // Registers this object as the hook's context, so the ImportHook must outlive every insert
    // made while installed; the destructor uninstalls it.
    ImportHook(sqlite3* db, std::function<void(std::int64_t)> action) : db_(db), action_(std::move(action)) {
        sqlite3_update_hook(db_, &ImportHook::call, this);
    }
    ~ImportHook() { sqlite3_update_hook(db_, nullptr, nullptr); }

private:
    // SQLite calls this for each insert, update and delete; only the rowid reaches the action.
    static void call(void* self, int, const char*, const char*, sqlite3_int64 row) {
        static_cast<ImportHook*>(self)->action_(row);
    }
    sqlite3* db_;
    std::function<void(std::int64_t)> action_;
};

// Gets the raw handle for installing hooks before the import takes the connection itself.
sqlite3* main_connection(const std::shared_ptr<engine::Source>& source) {
    return source->sqlite->connection.try_lock().value()->get();
}

TEST_F(CsvImportTest, CancelFromAnotherThreadStopsALargeImport) {
    std::string content = "a,b\n";
    for (int i = 0; i < 20000; ++i) content += std::to_string(i) + ",row " + std::to_string(i) + "\n";
    const auto csv = open_csv("big.csv", content);
    std::promise<void> started, cancelled;
    auto cancelled_future = cancelled.get_future();
    // The hook stops the import inside the insert of row 100 until the other thread has called
    // cancel, so the cancel surely lands mid-import.
    ImportHook hook(main_connection(source(id_)), [&](std::int64_t row) {
        if (row != 100) return;
        started.set_value();
        cancelled_future.wait();
    });
    // Waits for row 100, cancels, then lets the blocked insert go on so the import can notice the
    // cancel.
    std::thread canceller([&] {
        started.get_future().wait();
        EXPECT_TRUE(workspace_->cancel(csv));
        cancelled.set_value();
    });
    const std::uint64_t before = revision();
    auto result = import(csv, "big", {{0, "a", "INTEGER"}, {1, "b", "TEXT"}});
    canceller.join();
    ASSERT_FALSE(result);
    // The cancelled import commits nothing: no table, same revision.
    EXPECT_EQ(result.error(), kCancelled);
    EXPECT_TRUE(tables().empty());
    EXPECT_EQ(revision(), before);
}

// An interrupt that lands inside a step makes SQLite roll the transaction back itself; the
// import keeps SQLite's message rather than its own rollback's, and the connection stays usable.
TEST_F(CsvImportTest, AnInterruptedInsertKeepsItsMessageAndLeavesTheConnectionUsable) {
    const auto csv = open_csv("a.csv", "a\n1\n2\n3\n");
    sqlite3* db = main_connection(source(id_));
    {
        bool interrupt = false;
        // Inserting row 2 arms the flag. The progress handler, called every instruction because N
        // is 1, returns nonzero once and clears the flag, which interrupts that step.
        ImportHook hook(db, [&](std::int64_t row) { interrupt = row == 2; });
        sqlite3_progress_handler(
            db, 1, [](void* flag) { return std::exchange(*static_cast<bool*>(flag), false) ? 1 : 0; }, &interrupt);
        auto result = import(csv, "t", {{0, "a", "INTEGER"}});
        // The handler is removed before the assertions so later imports on this connection are not
        // interrupted.
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "interrupted");
    }
    EXPECT_TRUE(tables().empty());
    EXPECT_TRUE(source(id_)->sqlite->connection.try_lock().value()->autocommit());
    // Importing the same table again succeeds, which shows the connection and the name t are free
    // again.
    auto count = import(csv, "t", {{0, "a", "INTEGER"}});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3u);
}

TEST_F(CsvImportTest, AFileChangedDuringTheImportIsRolledBack) {
    const auto csv = open_csv("a.csv", "a\n1\n2\n");
    ImportHook hook(main_connection(source(id_)), [&](std::int64_t row) {
        if (row != 1) return;
        // At row 1 the file's modification time is set to 12345 seconds, leaving its access time
        // (UTIME_OMIT), so the file no longer matches what was read.
        const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, csv_path_.c_str(), times, 0), 0);
    });
    const std::uint64_t before = revision();
    auto result = import(csv, "t", {{0, "a", "INTEGER"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "CSV changed during import. All imported changes were rolled back.");
    EXPECT_TRUE(tables().empty());
    EXPECT_EQ(revision(), before);
}

TEST(ImportColumnJson, ObjectAndArrayFormsWithStrictTypes) {
    // read_import_column takes an object with source, name and dataType, other keys ignored, or an
    // array in that order.
    const auto parse = [](const char* text) { return engine::read_import_column(nlohmann::json::parse(text)); };
    const ImportColumn object = *parse(R"({"dataType":"REAL","name":"x","source":2,"extra":[1]})");
    EXPECT_EQ(object.source, 2u);
    EXPECT_EQ(object.name, "x");
    EXPECT_EQ(object.data_type, "REAL");
    EXPECT_EQ(parse(R"({"source":18446744073709551615,"name":"x","dataType":"TEXT"})")->source,
              18446744073709551615u);
    const ImportColumn array = *parse(R"([0,"y","TEXT"])");
    EXPECT_EQ(array.source, 0u);
    EXPECT_EQ(array.name, "y");
    // Refused forms: a negative or fractional source, any of the three fields absent, a name that
    // is not a string, and a bare string.
    for (const char* bad : {R"({"source":-1,"name":"x","dataType":"TEXT"})", R"({"source":1.5,"name":"x","dataType":"TEXT"})",
                            R"({"name":"x","dataType":"TEXT"})", R"([0,"y"])", R"({"source":0,"name":1,"dataType":"TEXT"})",
                            R"("TEXT")"})
        EXPECT_FALSE(parse(bad)) << bad;
    // Values built in code hold non-negative integers signed.
    auto built = engine::read_import_column({{"source", 3}, {"name", "z"}, {"dataType", "INTEGER"}});
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->source, 3u);
}

}  // namespace
