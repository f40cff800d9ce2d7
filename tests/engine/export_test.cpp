/*
 * Tests exporting the result of one read-only query to a CSV or JSON file through the workspace's
 * export_. ExportTest points every export at the fixture's open SQLite source, and it lists the
 * folder so each test can show that no temporary file was left behind. The tests cover golden
 * output for every kind of value, and refusals that leave an existing destination byte for byte.
 * They also cover a row that fails mid-stream, the guard against writing over the source, the
 * connection's state after an export, and cancellation from inside a row and from another thread.
 */
#include "engine/export.hpp"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/safe_file.hpp"
#include "engine/sqlite_source_fixture.hpp"
#include "support/real_numbers.hpp"

namespace {

namespace fs = std::filesystem;
using testing::AnyOf;
using testing_support::read_file;
using testing_support::write_file;

// Error texts are compared verbatim, so these must match what the export returns character for
// character.
constexpr const char* kNotSingle = "Export requires exactly one read-only query. It never executes a script.";
constexpr const char* kNoStatement = "Write a read-only query before exporting.";
constexpr const char* kCancelled = "Export cancelled. Destination was not replaced.";
constexpr const char* kOldContent = "old destination\n";

class ExportTest : public testing_support::SqliteSourceTest {
protected:
    // Always targets the fixture's source id_. On success the value is the number of rows written,
    // not counting the CSV header.
    common::Result<std::uint64_t> export_to(const fs::path& dest, std::string_view sql, std::string_view format) {
        return workspace_->export_(id_, sql, dest, format);
    }

    // Nothing but the expected files in the folder: no temporary file was left behind.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        // The folder also holds "app" and "data.sqlite" from the fixture. Sorting makes the
        // comparison independent of directory iteration order.
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The lock result lives only for this expression, so the raw handle is used afterwards without
    // the lock. Tests call this only while no export is running.
    sqlite3* main_connection() { return source(id_)->sqlite->connection.try_lock().value()->get(); }
};

// Every kind of value in both forms: NULL against empty text, exact integers past 2^53,
// reals in positional form with infinities, invalid UTF-8, blobs, quoting and repeated names.
TEST_F(ExportTest, GoldenFilesForBothForms) {
    // 9007199254740993 is 2^53+1, which no double holds, so it must come out as an exact integer.
    // x'00ff10' is base64 "AP8Q". CAST(x'41ff42' AS TEXT) is invalid UTF-8 and becomes A, U+FFFD,
    // B. 9e999 overflows to inf, and -0.0 keeps its sign.
    setup_sql(
        "CREATE TABLE v(n, t, i, r, b);"
        "INSERT INTO v VALUES (NULL, '', 9007199254740993, 2.0, x'00ff10');"
        "INSERT INTO v VALUES ('a,b', 'say \"hi\"', -5, 1e21, x'');"
        "INSERT INTO v VALUES ('line\nbreak', 'cr\rhere', 0, 0.5, NULL);"
        "INSERT INTO v VALUES (CAST(x'41ff42' AS TEXT), 'tab\tand\x01', 1, 9e999, 'é/\\');"
        "INSERT INTO v VALUES (NULL, NULL, NULL, -9e999, -0.0);");
    // The alias a,"q needs CSV quoting as "a,""q". "r AS i" repeats the name i, and both columns
    // are kept in order in CSV and JSON.
    const std::string sql = "SELECT n, t, i, r, b, i AS \"a,\"\"q\", r AS i FROM v";

    ASSERT_EQ(export_to(dir_ / "out.csv", sql, "csv").value_or(0), 5u);
    // Fields with a comma, quote, LF or CR are quoted, while tab and \x01 are not. NULL and empty
    // text are both empty in CSV, and empty blobs are empty too.
    EXPECT_EQ(read_file(dir_ / "out.csv"),
              "n,t,i,r,b,\"a,\"\"q\",i\n"
              ",,9007199254740993,2,AP8Q,9007199254740993,2\n"
              "\"a,b\",\"say \"\"hi\"\"\",-5,1000000000000000000000,,-5,1000000000000000000000\n"
              "\"line\nbreak\",\"cr\rhere\",0,0.5,,0,0.5\n"
              "A\xef\xbf\xbd" "B,tab\tand\x01,1,inf,\xc3\xa9/\\,1,inf\n"
              ",,,-inf,-0,,-inf\n");

    ASSERT_EQ(export_to(dir_ / "out.json", sql, "json").value_or(0), 5u);
    EXPECT_EQ(read_file(dir_ / "out.json"),
              "[{\"n\":null,\"t\":\"\",\"i\":9007199254740993,\"r\":2,\"b\":\"AP8Q\",\"a,\\\"q\":9007199254740993,"
              "\"i\":2},"
              "{\"n\":\"a,b\",\"t\":\"say \\\"hi\\\"\",\"i\":-5,\"r\":1000000000000000000000,\"b\":\"\","
              "\"a,\\\"q\":-5,\"i\":1000000000000000000000},"
              "{\"n\":\"line\\nbreak\",\"t\":\"cr\\rhere\",\"i\":0,\"r\":0.5,\"b\":null,\"a,\\\"q\":0,\"i\":0.5},"
              "{\"n\":\"A\xef\xbf\xbd" "B\",\"t\":\"tab\\tand\\u0001\",\"i\":1,\"r\":\"inf\",\"b\":\"\xc3\xa9/\\\\\","
              "\"a,\\\"q\":1,\"i\":\"inf\"},"
              "{\"n\":null,\"t\":null,\"i\":null,\"r\":\"-inf\",\"b\":-0,\"a,\\\"q\":null,\"i\":\"-inf\"}]");
    EXPECT_EQ(files(), (std::vector<std::string>{"app", "data.sqlite", "out.csv", "out.json"}));
}

// Reals keep the shortest digits that read back as the same double, written out in full.
TEST_F(ExportTest, RealsInShortestPositionalFormInBothForms) {
    // real_cases gives each double's expected text, and real_cases_select returns them as one row.
    // The columns are named c0, c1 and so on, and the same text must appear in both formats.
    const auto cases = testing_support::real_cases();
    std::string header, csv_row, json = "[{";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "c" + std::to_string(i);
        header += (i ? "," : "") + name;
        csv_row += (i ? "," : "") + cases[i].text;
        json += (i ? ",\"" : "\"") + name + "\":" + cases[i].text;
    }
    json += "}]";
    ASSERT_EQ(export_to(dir_ / "reals.csv", testing_support::real_cases_select(), "csv").value_or(0), 1u);
    EXPECT_EQ(read_file(dir_ / "reals.csv"), header + "\n" + csv_row + "\n");
    ASSERT_EQ(export_to(dir_ / "reals.json", testing_support::real_cases_select(), "json").value_or(0), 1u);
    EXPECT_EQ(read_file(dir_ / "reals.json"), json);
}

// fts5 and rtree tables are read after closing and reopening the source. This shows their modules
// are present on a freshly made connection, not only on the one that created them.
TEST_F(ExportTest, ReadsFullTextAndRTreeTables) {
    setup_sql(
        "CREATE VIRTUAL TABLE f USING fts5(body); INSERT INTO f VALUES ('hello world');"
        "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1); INSERT INTO r VALUES (1, 0, 1);");
    // Connected afresh, as after a restart.
    const auto path = source(id_)->path;
    ASSERT_TRUE(workspace_->close(id_));
    id_ = workspace_->open(path, true).value().id;

    EXPECT_EQ(export_to(dir_ / "f.csv", "SELECT body FROM f WHERE f MATCH 'hello'", "csv").value_or(0), 1u);
    EXPECT_EQ(read_file(dir_ / "f.csv"), "body\nhello world\n");
    EXPECT_EQ(export_to(dir_ / "r.json", "SELECT id, x0, x1 FROM r", "json").value_or(0), 1u);
    EXPECT_EQ(read_file(dir_ / "r.json"), "[{\"id\":1,\"x0\":0,\"x1\":1}]");
    // FTS5's special 'rebuild' insert is a write, so the export's authorizer refuses it.
    EXPECT_EQ(export_to(dir_ / "no.csv", "INSERT INTO f(f) VALUES ('rebuild')", "csv").error(), "not authorized");
}

TEST_F(ExportTest, SmallAndEmptyResults) {
    // The fallback is 9 rather than 0, so a failure cannot pass for an empty result.
    EXPECT_EQ(export_to(dir_ / "one.json", "SELECT 1 AS a", "json").value_or(9), 1u);
    EXPECT_EQ(read_file(dir_ / "one.json"), "[{\"a\":1}]");
    // A trailing semicolon and comment are accepted. The extension matches case-insensitively,
    // although the format name itself must be lowercase.
    EXPECT_EQ(export_to(dir_ / "ONE.CSV", "SELECT 1 AS a; -- done", "csv").value_or(9), 1u);
    EXPECT_EQ(read_file(dir_ / "ONE.CSV"), "a\n1\n");

    setup_sql("CREATE TABLE e(x, y);");
    // An empty result still writes a file: "[]" for JSON, and only the header "x,y" for CSV.
    EXPECT_EQ(export_to(dir_ / "none.json", "SELECT * FROM e", "json").value_or(9), 0u);
    EXPECT_EQ(read_file(dir_ / "none.json"), "[]");
    EXPECT_EQ(export_to(dir_ / "none.csv", "  SELECT * FROM e ;;", "csv").value_or(9), 0u);
    EXPECT_EQ(read_file(dir_ / "none.csv"), "x,y\n");
}

// Each refusal leaves the old destination byte for byte and no temporary file; the database and
// its revision are unchanged.
TEST_F(ExportTest, RefusalsLeaveTheDestinationAlone) {
    setup_sql("CREATE TABLE t(a); INSERT INTO t VALUES (1);");
    const auto csv_source = dir_ / "plain.csv";
    write_file(csv_source, "a\n1\n");
    // A CSV file opened as a source, used to check that export needs a SQLite database.
    const std::string csv_id = workspace_->open(csv_source, false).value().id;
    // Recorded so the test can later show that no refused export bumped the source's revision.
    const std::uint64_t revision = source(id_)->revision.load();

    struct Case {
        std::string id;
        std::string sql;
        const char* dest;
        const char* format;
        std::string message;
    };
    // Statements after the first are still compiled, which is why a missing table or a DELETE
    // there is reported by its own error. One character past 1,000,000 is too long. "CSV" fails
    // because the format must be lowercase.
    const Case cases[] = {
        {id_, "SELECT 1", "r.csv", "CSV", "Choose CSV or JSON export."},
        {id_, "SELECT 1", "r.csv", "xml", "Choose CSV or JSON export."},
        {id_, "SELECT 1", "r.csv", "json", "Choose a filename ending in json."},
        {"nope", "SELECT 1", "r.csv", "csv", engine::kSourceNotOpen},
        {csv_id, "SELECT 1", "r.csv", "csv", "Choose a SQLite database."},
        {id_, std::string(1'000'001, ' '), "r.csv", "csv", "Query is too long."},
        {id_, "", "r.csv", "csv", kNoStatement},
        {id_, " -- nothing\n/* here */ ;", "r.csv", "csv", kNoStatement},
        {id_, "SELECT 1; SELECT 2", "r.csv", "csv", kNotSingle},
        {id_, "SELECT 1; SELECT * FROM missing", "r.csv", "csv", "no such table: missing"},
        {id_, "SELECT 1; DELETE FROM t", "r.csv", "csv", "not authorized"},
        {id_, "DELETE FROM t", "r.csv", "csv", "not authorized"},
        {id_, "PRAGMA user_version", "r.csv", "csv", "not authorized"},
        {id_, "SELECT * FROM t WHERE a = ?", "r.csv", "csv",
         "Wrong number of parameters passed to query. Got 0, needed 1"},
        {id_, "SELECT load_extension('x')", "r.json", "json", "not authorized to use function: load_extension"},
        {id_, "SELEC 1", "r.csv", "csv", "near \"SELEC\": syntax error"},
    };
    for (const Case& c : cases) {
        const auto dest = dir_ / c.dest;
        write_file(dest, kOldContent);
        auto result = workspace_->export_(c.id, c.sql, dest, c.format);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(read_file(dest), kOldContent);
        // The temporary name is the destination's stem plus ".qvn-sql-export", so r.csv and r.json
        // share "r.qvn-sql-export".
        EXPECT_FALSE(fs::exists(dir_ / "r.qvn-sql-export"));
        fs::remove(dest);
    }
    EXPECT_EQ(export_to(dir_ / "check.csv", "SELECT count(*) AS n FROM t", "csv").value_or(0), 1u);
    EXPECT_EQ(read_file(dir_ / "check.csv"), "n\n1\n");
    EXPECT_EQ(source(id_)->revision.load(), revision);

    {
        // While the connection lock is held elsewhere, the export answers "busy" instead of
        // waiting.
        auto held = source(id_)->sqlite->connection.try_lock();
        EXPECT_EQ(export_to(dir_ / "r.csv", "SELECT 1", "csv").error(), "The database is busy.");
    }
    // A temporary file left by an export that died is taken over; one a live export holds is not.
    write_file(dir_ / "r.qvn-sql-export", "stale");
    EXPECT_EQ(export_to(dir_ / "r.csv", "SELECT 1 AS a", "csv").value_or(0), 1u);
    EXPECT_EQ(read_file(dir_ / "r.csv"), "a\n1\n");
    {
        // Marking r.json claims "r.qvn-sql-export", the same temporary name r.csv needs. The
        // export to r.csv is therefore refused, and the earlier r.csv stays.
        auto live = common::SafeFile::create_marked(dir_ / "r.json", "qvn-sql-export");
        ASSERT_TRUE(live) << live.error();
        EXPECT_EQ(export_to(dir_ / "r.csv", "SELECT 2 AS a", "csv").error(), "Another save to this file is running.");
        EXPECT_EQ(read_file(dir_ / "r.csv"), "a\n1\n");
    }
    // Dropping the live SafeFile removes its temporary file.
    EXPECT_FALSE(fs::exists(dir_ / "r.qvn-sql-export"));
}

// A row that fails after thousands were written (its value is malformed JSON) ends the export
// with the engine's error, and the rows before it never reach the destination.
TEST_F(ExportTest, AFailingRowAfterManyWrittenKeepsTheOldFile) {
    // Rows 1 to 9999 pass through json(). Row 10000 evaluates json('{'), which fails with
    // "malformed JSON" after thousands of rows have already gone to the temporary file.
    const char* sql =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) "
        "SELECT x, json(CASE WHEN x < 10000 THEN x ELSE '{' END) AS j FROM c";
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        const auto dest = dir_ / (std::string("mid.") + format);
        write_file(dest, kOldContent);
        auto result = export_to(dest, sql, format);
        ASSERT_FALSE(result) << *result << " rows reported as exported";
        EXPECT_EQ(result.error(), "malformed JSON");
        EXPECT_EQ(read_file(dest), kOldContent);
    }
    // Only the untouched destinations remain, and no temporary file is left.
    EXPECT_EQ(files(), (std::vector<std::string>{"app", "data.sqlite", "mid.csv", "mid.json"}));
}

// The guard refuses an existing open source first, so the export's own check shows where the
// source's file is gone from the folder while its connection is still open.
TEST_F(ExportTest, NeverWritesOverItsOwnSource) {
    const auto own = dir_ / "own.json";
    write_file(own, "");
    // Opening own.json as a source makes it an open data source the destination guard can match.
    const std::string own_id = workspace_->open(own, false).value().id;
    EXPECT_EQ(workspace_->export_(own_id, "SELECT 1", own, "json").error(),
              "Choose another destination. This file is open as a data source.");
    fs::remove(own);
    // With the file deleted, the guard no longer matches an existing path. The export's own check
    // still sees that the destination is the source's path.
    EXPECT_EQ(workspace_->export_(own_id, "SELECT 1", own, "json").error(),
              "An export cannot overwrite its source database.");
    EXPECT_FALSE(fs::exists(own));
}

TEST_F(ExportTest, ReadsTheOpenTransactionAndLeavesTheConnectionClean) {
    // setup_sql leaves BEGIN open. The export uses the same connection, so it sees the uncommitted
    // 42.
    setup_sql("CREATE TABLE t(a); BEGIN; INSERT INTO t VALUES (42);");
    EXPECT_EQ(export_to(dir_ / "t.csv", "SELECT a FROM t", "csv").value_or(0), 1u);
    EXPECT_EQ(read_file(dir_ / "t.csv"), "a\n42\n");
    // Still inside the transaction, and writes compile again: no authorizer was left behind.
    sqlite3* db = main_connection();
    // Autocommit off means the export neither committed nor rolled back the open transaction.
    EXPECT_FALSE(sqlite3_get_autocommit(db));
    setup_sql("INSERT INTO t VALUES (43); COMMIT;");
    // A raised flag with no progress handler left in place stops nothing.
    source(id_)->cancel.store(true);
    setup_sql("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000) "
              "SELECT count(*) FROM c;");
}

// A flag raised while a row is produced is seen before that row is written.
TEST_F(ExportTest, CancelIsCheckedBeforeEachRow) {
    std::atomic<bool>* flag = &source(id_)->cancel;
    // raise_cancel raises the flag while the only row is being stepped. The export checks the flag
    // before writing that row, so nothing is written.
    sqlite3_create_function(
        main_connection(), "raise_cancel", 0, SQLITE_UTF8, flag,
        [](sqlite3_context* context, int, sqlite3_value**) {
            static_cast<std::atomic<bool>*>(sqlite3_user_data(context))->store(true);
            sqlite3_result_int(context, 1);
        },
        nullptr, nullptr);
    const auto dest = dir_ / "c.csv";
    write_file(dest, kOldContent);
    EXPECT_EQ(export_to(dest, "SELECT raise_cancel()", "csv").error(), kCancelled);
    EXPECT_EQ(read_file(dest), kOldContent);
    EXPECT_EQ(files(), (std::vector<std::string>{"app", "c.csv", "data.sqlite"}));
}

// `sql_cancel` from another thread while a long export runs: the old file stays, and the
// connection is usable afterwards.
TEST_F(ExportTest, CancelFromAnotherThreadKeepsTheOldFile) {
    std::promise<void> started, cancelled;
    auto cancelled_future = cancelled.get_future();
    // On its 500th call, gate signals that the export is under way and blocks until the cancel is
    // done. This guarantees the cancel lands mid-export.
    struct Gate {
        std::promise<void>* started;
        std::shared_future<void> cancelled;
        int calls = 0;
    } gate{&started, cancelled_future.share()};
    sqlite3_create_function(
        main_connection(), "gate", 1, SQLITE_UTF8, &gate,
        [](sqlite3_context* context, int, sqlite3_value** args) {
            auto* g = static_cast<Gate*>(sqlite3_user_data(context));
            if (++g->calls == 500) {
                g->started->set_value();
                g->cancelled.wait();
            }
            sqlite3_result_value(context, args[0]);
        },
        nullptr, nullptr);
    std::thread canceller([&] {
        started.get_future().wait();
        EXPECT_TRUE(workspace_->cancel(id_));
        cancelled.set_value();
    });
    const auto dest = dir_ / "big.json";
    write_file(dest, kOldContent);
    auto result = export_to(
        dest,
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) SELECT gate(x) FROM c",
        "json");
    canceller.join();
    ASSERT_FALSE(result);
    // Which message comes back depends on where the cancel lands: the per-row flag check, or
    // SQLite interrupting the step.
    EXPECT_THAT(result.error(), AnyOf(kCancelled, "interrupted"));
    EXPECT_EQ(read_file(dest), kOldContent);
    EXPECT_EQ(files(), (std::vector<std::string>{"app", "big.json", "data.sqlite"}));
    // A later export succeeds, so the interrupt and flag did not leave the connection unusable.
    EXPECT_EQ(export_to(dir_ / "after.csv", "SELECT 7 AS x", "csv").value_or(0), 1u);
}

}  // namespace
