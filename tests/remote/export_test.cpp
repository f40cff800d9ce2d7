// Remote exports against the fixture's servers: both file forms, the refusals, a cancel, a
// failed conversion and a failed rename, each leaving no temporary file and the destination as
// it was.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "remote/workspace.hpp"
#include "support/eventually.hpp"
#include "support/remote_requests.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Each test gets its own application folder and export folder. connect() must run before save() or
// saved(), since both use ws and id. files() lists the export folder, so a leftover temporary file
// would fail any comparison against it.
struct RemoteExport : ::testing::Test {
    TempDir app;
    TempDir out;  // the export folder: anything left in it shows
    std::shared_ptr<remote::RemoteWorkspace> ws;
    std::string id;

    // A fresh workspace in the test's application folder; id is set only when the connect call
    // succeeds.
    void connect(const remote::ConnectRequest& request) {
        ws = *remote::RemoteWorkspace::create_new(app.path());
        auto info = ws->connect(request);
        ASSERT_TRUE(info) << info.error();
        id = info->id;
    }
    // Without a name the destination is "out.<format>", so the CSV and JSON exports of one test go
    // to separate files; the result is the exported row count or the error text.
    common::Result<std::uint64_t> save(std::string_view sql, std::string_view format, std::string name = "") {
        if (name.empty()) name = "out." + std::string(format);
        return ws->export_(id, sql, out / name, format);
    }
    // On failure the error text is returned in place of file content, so an EXPECT_EQ on content
    // shows the error in its diff.
    std::string saved(std::string_view sql, std::string_view format) {
        auto rows = save(sql, format);
        if (!rows) return "error: " + rows.error();
        return read_file(out / ("out." + std::string(format)));
    }
    // Sorted, so comparisons do not depend on the directory's iteration order.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

struct RemotePostgresExport : RemoteExport {
    void SetUp() override { connect(testing_support::postgres()); }
};

struct RemoteMysqlExport : RemoteExport {
    void SetUp() override { connect(testing_support::mysql()); }
};

// Non-null values are written as strings in JSON, numbers and booleans included. NULL becomes an
// empty CSV field or a JSON null. A CSV field holding a comma, line end or quote is quoted, with
// the quote doubled.
TEST_F(RemotePostgresExport, BothFormsCarryEveryValueAsItsText) {
    constexpr const char* kinds =
        "SELECT 42::int8 AS n, NULL::text AS e, 'a,b' AS c, E'x\\ny' AS l, 'say \"hi\"' AS q, 1.5::float8 AS r, "
        "12.50::numeric AS d, '\\x00ff'::bytea AS b, true AS t";
    EXPECT_EQ(saved(kinds, "csv"),
              "n,e,c,l,q,r,d,b,t\n42,,\"a,b\",\"x\ny\",\"say \"\"hi\"\"\",1.5,12.50,AP8=,true\n");
    EXPECT_EQ(saved(kinds, "json"),
              R"([{"n":"42","e":null,"c":"a,b","l":"x\ny","q":"say \"hi\"","r":"1.5","d":"12.50","b":"AP8=","t":"true"}])");

    // Repeated names stay repeated, and rows are joined without white space.
    EXPECT_EQ(saved("SELECT g AS a, g * 2 AS a FROM generate_series(1, 2) g", "json"),
              R"([{"a":"1","a":"2"},{"a":"2","a":"4"}])");
    // Column names follow the same CSV quoting rules as values.
    EXPECT_EQ(saved("SELECT 1 AS \"we\"\"ird\", 2 AS \"x,y\"", "csv"), "\"we\"\"ird\",\"x,y\"\n1,2\n");

    // No rows: the header alone, or an empty array.
    EXPECT_EQ(save("SELECT 1 AS a, 2 AS b WHERE false", "csv"), 0u);
    EXPECT_EQ(read_file(out / "out.csv"), "a,b\n");
    EXPECT_EQ(save("SELECT 1 AS a WHERE false", "json"), 0u);
    EXPECT_EQ(read_file(out / "out.json"), "[]");

    // Masking with 0777 drops the file-type bits; the export must be readable and writable by its
    // owner alone.
    struct stat info {};
    ASSERT_EQ(::stat((out / "out.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the two destinations are left; no temporary file remains beside them.
    EXPECT_EQ(files(), (std::vector<std::string>{"out.csv", "out.json"}));
}

TEST_F(RemotePostgresExport, EscapedCharactersComeThrough) {
    // Tabs, backslashes and control characters are escaped on the way from the server; a text
    // that reads \N is not a null.
    constexpr const char* sql =
        "SELECT E'a\\tb' AS tab, E'back\\\\slash' AS bs, E'c\\rr' AS cr, E'\\b\\f\\x0b\\x01' AS ctl, "
        "'\\N' AS n, '' AS empty, NULL AS nul, '\\x00ff'::bytea AS b";
    const std::string expected =
        R"([{"tab":"a\tb","bs":"back\\slash","cr":"c\rr","ctl":"\b\f\u000b\u0001","n":"\\N","empty":"","nul":null,"b":"AP8="}])";
    EXPECT_EQ(saved(sql, "json"), expected);
}

// COPY takes no EXPLAIN: a plan is exported as the lines a run shows, in both forms, whether the
// query runs (ANALYZE) or not.
TEST_F(RemotePostgresExport, PlansAreExportedAsTheirLines) {
    // The same check runs for a plan that only estimates and one that runs the query.
    for (const char* sql :
         {"EXPLAIN SELECT g FROM generate_series(1, 3) g WHERE g > 1",
          "EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) SELECT g FROM generate_series(1, 3) g WHERE g > 1"}) {
        SCOPED_TRACE(sql);
        // The plan is first run through the normal query path; its lines are what each export must
        // reproduce.
        auto shown = ws->perform(id, sql, 0, true);
        ASSERT_TRUE(shown) << shown.error();
        const auto& set = shown->sets.at(0);
        ASSERT_EQ(set.columns, std::vector<std::string>{"QUERY PLAN"});
        ASSERT_GT(set.rows.size(), 1u);
        // Expected outputs are built from those lines. json.size() > 1 holds once an object
        // follows "[", which is when a comma is needed.
        std::string csv = "QUERY PLAN\n", json = "[";
        for (const auto& row : set.rows) {
            const std::string& line = row.at(0).value;
            // Plan lines hold no quote, comma or line end; their indentation stays.
            csv += line + "\n";
            json += (json.size() > 1 ? ",{\"QUERY PLAN\":\"" : "{\"QUERY PLAN\":\"") + line + "\"}";
        }
        json += "]";
        auto rows = save(sql, "csv");
        ASSERT_TRUE(rows) << rows.error();
        // Each plan line counts as one exported row.
        EXPECT_EQ(*rows, set.rows.size());
        EXPECT_EQ(read_file(out / "out.csv"), csv);
        EXPECT_EQ(saved(sql, "json"), json);
    }
    // A plain EXPLAIN ANALYZE, timings and all.
    auto rows = save("EXPLAIN ANALYZE SELECT count(*) FROM generate_series(1, 1000)", "csv");
    ASSERT_TRUE(rows) << rows.error();
    const std::string csv = read_file(out / "out.csv");
    EXPECT_TRUE(csv.starts_with("QUERY PLAN\nAggregate  (cost=")) << csv;
    EXPECT_NE(csv.find("(actual time="), std::string::npos) << csv;
    EXPECT_NE(csv.find("\nExecution Time: "), std::string::npos) << csv;
    // out.json is still there from the JSON exports in the loop.
    EXPECT_EQ(files(), (std::vector<std::string>{"out.csv", "out.json"}));
}

// An export killed outright leaves its temporary file; the next export to that destination
// removes it, as no live writer holds it.
TEST_F(RemotePostgresExport, KilledExportsTemporaryGoesWithTheNextExport) {
    // The destination's earlier content must survive the killed export.
    write_file(out / "big.csv", "previous");
    // A separate process is used so the export can be stopped by SIGKILL, which no code in the
    // exporting process can catch.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A workspace of the child's own (in the same application folder, which the parent
        // removes), so that no connection of the parent's is shared.
        if (auto workspace = remote::RemoteWorkspace::create_new(app.path())) {
            constexpr const char* endless =
                "SELECT g, md5(g::text) FROM (SELECT generate_series(1, 2000000000) AS g) s";
            if (auto info = (*workspace)->connect(testing_support::postgres()))
                (void)(*workspace)->export_(info->id, endless, out / "big.csv", "csv");
        }
        ::_exit(1);
    }
    // Temporary files are told apart by their ".tmp" prefix.
    const auto temporaries = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(out.path()))
            if (entry.path().filename().string().starts_with(".tmp")) found.push_back(entry.path());
        return found;
    };
    int status = 0;
    bool ended = false;
    // Polling ends when the child exits on its own, or when exactly one temporary file has grown
    // past 1 MB, giving up after 60 seconds.
    const bool streaming = testing_support::eventually(
        [&] {
            // WNOHANG reaps the child without blocking. The assignment records that it ended and
            // stops the polling.
            if (::waitpid(child, &status, WNOHANG) == child) return ended = true;
            auto found = temporaries();
            std::error_code ec;
            // The error_code overload keeps a file that vanishes between the listing and the size
            // check from throwing.
            return found.size() == 1 && std::filesystem::file_size(found[0], ec) > 1'000'000;
        },
        std::chrono::seconds(60));
    // The child is killed only if it is still running. The blocking waitpid then reaps it before
    // the folder is inspected.
    if (!ended) {
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    // A child that ended by itself means its export failed before streaming, so nothing killed it
    // mid-write.
    ASSERT_TRUE(streaming && !ended) << "the child's export never streamed";
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(read_file(out / "big.csv"), "previous");

    // The fresh export to the same destination clears the stale temporary file and replaces
    // "previous".
    EXPECT_EQ(save("SELECT 1 AS a", "csv", "big.csv"), 1u);
    EXPECT_EQ(read_file(out / "big.csv"), "a\n1\n");
    EXPECT_EQ(files(), std::vector<std::string>{"big.csv"});
}

// 300 columns, a 40000-character first value and 10000 rows are all written in full, without cuts.
TEST_F(RemotePostgresExport, PreviewLimitsDoNotApply) {
    std::string sql = "SELECT CASE WHEN g = 1 THEN repeat('v', 40000) ELSE 'v' END AS c1";
    for (int i = 2; i <= 300; ++i) sql += ", g + " + std::to_string(i) + " AS c" + std::to_string(i);
    sql += " FROM generate_series(1, 10000) g";
    for (const char* format : {"csv", "json"}) {
        auto rows = save(sql, format);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, 10000u);
    }
    std::string csv = read_file(out / "out.csv");
    // One header line plus 10000 rows gives 10001 line ends; no value holds a line end.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 10001);
    // The last column of the last row is g + 300 with g = 10000, so 10300.
    EXPECT_TRUE(csv.ends_with("," + std::to_string(10000 + 300) + "\n"));
    // The first data row starts with c1's 40000 v's, followed by the comma before c2.
    std::string first_row = csv.substr(csv.find('\n') + 1, 40001);
    EXPECT_EQ(first_row, std::string(40000, 'v') + ",");
    std::string json = read_file(out / "out.json");
    // No value holds a brace, so the braces count the row objects.
    EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 10000);
    EXPECT_TRUE(json.ends_with(R"("c300":"10300"}])"));
}

TEST_F(RemotePostgresExport, RefusalsWriteNothing) {
    write_file(out / "out.csv", "old");
    // A successful run first, so the refusals meet a connection already in use.
    ASSERT_TRUE(ws->perform(id, "SELECT 1", 0, false));
    const std::string single = "Paging, query plans, and exports require exactly one read-only statement.";
    struct Case {
        std::string sql;
        std::string format;
        std::string message;
    };
    // An empty message stands for the server's own error, which is checked only by its ending.
    const Case cases[] = {
        {"SELECT 1; SELECT 2", "csv", single},
        {"DELETE FROM pg_class", "csv", single},
        {"", "csv", "Enter SQL up to 1 MB."},
        {"SELECT 1", "xml", "Choose CSV or JSON export."},
        {"SELECT * FROM no_such_table", "csv", ""},
    };
    for (const Case& c : cases) {
        // Every case aims at out.csv, the file that holds "old", so a refusal that wrote anything
        // would show.
        auto rows = save(c.sql, c.format, "out.csv");
        ASSERT_FALSE(rows) << c.sql;
        if (c.message.empty())
            EXPECT_TRUE(rows.error().ends_with(" Transaction: none. No SQL was replayed.")) << rows.error();
        else
            EXPECT_EQ(rows.error(), c.message) << c.sql;
        EXPECT_EQ(files(), std::vector<std::string>{"out.csv"}) << c.sql;
        EXPECT_EQ(read_file(out / "out.csv"), "old");
    }

    // Writes are turned on so BEGIN can open a transaction; an export is then refused while it
    // stays open.
    ASSERT_TRUE(ws->writable(id, true));
    ASSERT_TRUE(ws->perform(id, "BEGIN", 0, false));
    EXPECT_EQ(save("SELECT 1", "csv").error(), "Finish the open transaction before explaining or exporting a remote query.");
    EXPECT_EQ(files(), std::vector<std::string>{"out.csv"});
    ASSERT_TRUE(ws->perform(id, "ROLLBACK", 0, false));

    // A relative destination path is refused, as is an id with no connection.
    EXPECT_EQ(ws->export_(id, "SELECT 1", "out.csv", "csv").error(), "Choose an export directory.");
    EXPECT_EQ(ws->export_("remote:none", "SELECT 1", out / "out.csv", "csv").error(),
              "Reconnect this database using Connect database.");
    EXPECT_EQ(files(), std::vector<std::string>{"out.csv"});

    // A folder in the destination's place fails only the final rename.
    std::filesystem::create_directory(out / "taken.csv");
    write_file(out / "taken.csv" / "inside", "x");
    EXPECT_EQ(save("SELECT 1", "csv", "taken.csv").error(),
              "Export could not replace the destination: Is a directory (os error 21)");
    // The folder is left as it was, and no temporary file is left beside it.
    EXPECT_EQ(files(), (std::vector<std::string>{"out.csv", "taken.csv"}));
    // After all these refusals the same connection still exports.
    EXPECT_EQ(save("SELECT 1 AS a", "csv", "out.csv"), 1u);
    EXPECT_EQ(read_file(out / "out.csv"), "a\n1\n");
}

// A row that fails on the server after thousands were streamed (a division by zero) ends the
// export with the server's error, and the rows before it never reach the destination.
TEST_F(RemotePostgresExport, AFailingRowAfterManyStreamedKeepsTheOldFile) {
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("out.") + format;
        write_file(out / name, "old");
        // Row 50000 divides by zero, after 49999 rows have already been sent to the temporary
        // file.
        auto rows = save("SELECT g, 1 / (50000 - g) AS q FROM generate_series(1, 100000) g", format);
        // The count is printed only if the export unexpectedly succeeds.
        ASSERT_FALSE(rows) << *rows << " rows reported as exported";
        EXPECT_EQ(rows.error(), "ERROR:  division by zero Transaction: none. No SQL was replayed.");
        EXPECT_EQ(read_file(out / name), "old");
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"out.csv", "out.json"}));
}

TEST_F(RemotePostgresExport, LongStreamsKeepTheirRowsInOrderAndTheirEndingsIntact) {
    // Far more rows than are ever in hand at once, some wide, so they travel in many batches.
    auto rows = save("SELECT g, CASE WHEN g % 1000 = 0 THEN repeat('w', 100000) END AS wide "
                     "FROM generate_series(1, 200000) g", "csv");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, 200000u);
    const std::string csv = read_file(out / "out.csv");
    // Checking starts after the header line; expected is the row number the next line must hold.
    std::size_t at = csv.find('\n') + 1, expected = 1;
    bool ordered = true;
    // Each line must read "<n>,", with 100000 w's after the comma for every thousandth row. The
    // check stops at the first mismatch.
    for (; at < csv.size() && ordered; ++expected) {
        const std::size_t end = csv.find('\n', at);
        const std::string wide = expected % 1000 == 0 ? std::string(100000, 'w') : "";
        ordered = csv.substr(at, end - at) == std::to_string(expected) + "," + wide;
        at = end + 1;
    }
    EXPECT_TRUE(ordered) << "row " << expected - 1;
    // After 200000 matching lines expected has reached 200001.
    EXPECT_EQ(expected, 200001u);

    // Rows without columns still count; a failure far into the stream ends the export, and the
    // connection takes the next one.
    EXPECT_EQ(save("SELECT FROM generate_series(1, 3)", "json"), 3u);
    EXPECT_EQ(read_file(out / "out.json"), "[{},{},{}]");
    write_file(out / "out.csv", "old");
    // The failure comes at row 50000 of 60000, far into the stream.
    rows = save("SELECT 1 / (50000 - g) AS q FROM generate_series(1, 60000) g", "csv");
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().find("division by zero"), std::string::npos) << rows.error();
    EXPECT_EQ(read_file(out / "out.csv"), "old");
    EXPECT_EQ(files(), (std::vector<std::string>{"out.csv", "out.json"}));
    // The connection is reused after the failure.
    EXPECT_EQ(save("SELECT 7 AS a", "csv"), 1u);
    EXPECT_EQ(read_file(out / "out.csv"), "a\n7\n");
}

TEST_F(RemotePostgresExport, CancelKeepsTheOldDestination) {
    write_file(out / "out.json", "previous content");
    // The source's cancel flag is the only signal to stop the running export.
    auto source = *ws->source(id);
    std::atomic<bool> streaming{false};
    // The canceller polls every 25 ms, up to 400 times (about 10 seconds), for a temporary file
    // over 100000 bytes. It sets cancel either way, so the join cannot hang.
    std::thread canceller([&] {
        // Past the start of the stream: the temporary file is there and holding rows.
        for (int i = 0; i < 400 && !streaming; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            for (const auto& entry : std::filesystem::directory_iterator(out.path()))
                if (entry.path().filename().string().starts_with(".tmp") && entry.file_size() > 100'000)
                    streaming = true;
        }
        source->cancel.store(true);
    });
    // In the select list the series streams; in FROM the server would build all of it first.
    auto rows = save("SELECT g, md5(g::text) FROM (SELECT generate_series(1, 2000000000) AS g) s", "json");
    // Joined before any check, so the thread never outlives the captured locals.
    canceller.join();
    EXPECT_TRUE(streaming);
    ASSERT_FALSE(rows);
    // A cancel closes the connection, unlike a failed row.
    EXPECT_EQ(rows.error(),
              "Query cancelled. Connection closed. Reconnect to continue. Earlier writes may have committed; verify "
              "their outcome before retrying. Transaction: none.");
    EXPECT_EQ(read_file(out / "out.json"), "previous content");
    EXPECT_EQ(files(), std::vector<std::string>{"out.json"});
}

// MySQL values, dates included, are written as their text, with the same CSV quoting and JSON
// strings as PostgreSQL.
TEST_F(RemoteMysqlExport, BothFormsCarryEveryValueAsItsText) {
    constexpr const char* kinds = "SELECT CAST(42 AS SIGNED) AS n, NULL AS e, 'a,b' AS c, 'x\\ny' AS l, 1.5e0 AS r, "
                                  "12.50 AS d, x'00ff' AS b, DATE'2024-05-01' AS a";
    EXPECT_EQ(saved(kinds, "csv"), "n,e,c,l,r,d,b,a\n42,,\"a,b\",\"x\ny\",1.5,12.50,AP8=,2024-05-01\n");
    EXPECT_EQ(saved(kinds, "json"),
              R"([{"n":"42","e":null,"c":"a,b","l":"x\ny","r":"1.5","d":"12.50","b":"AP8=","a":"2024-05-01"}])");
    // Duplicate column names stay duplicated across 10000 streamed rows.
    auto rows = save("SELECT seq AS a, seq * 2 AS a FROM seq_1_to_10000", "json");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, 10000u);
    std::string json = read_file(out / "out.json");
    EXPECT_TRUE(json.starts_with(R"([{"a":"1","a":"2"},{"a":"2","a":"4"},)")) << json.substr(0, 80);
    EXPECT_TRUE(json.ends_with(R"({"a":"10000","a":"20000"}])"));
    // An empty MySQL result still writes the header line.
    EXPECT_EQ(save("SELECT 1 AS a FROM seq_1_to_3 WHERE seq > 5", "csv"), 0u);
    EXPECT_EQ(read_file(out / "out.csv"), "a\n");
}

TEST_F(RemoteMysqlExport, AValueWithoutAConversionEndsTheExport) {
    write_file(out / "out.csv", "old");
    // Row 3000 holds the zero timestamp, which has no conversion, so the export ends midway
    // through the stream.
    auto rows = save("SELECT seq AS g, IF(seq = 3000, TIMESTAMP'0000-00-00 00:00:00', TIMESTAMP'2024-01-01 00:00:00') "
                     "AS t FROM seq_1_to_5000",
                     "csv");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(),
              "Column t: invalid DATETIME value \"0000-00-00 00:00:00\" Transaction: none. No SQL was replayed.");
    EXPECT_EQ(read_file(out / "out.csv"), "old");
    // The refusal comes before anything is sent, on the same connection.
    EXPECT_EQ(save("DELETE FROM no_such_table", "csv").error(),
              "Paging, query plans, and exports require exactly one read-only statement.");
    EXPECT_EQ(files(), std::vector<std::string>{"out.csv"});
    // The connection survived both.
    EXPECT_EQ(save("SELECT 'ok' AS s", "csv"), 1u);
    EXPECT_EQ(read_file(out / "out.csv"), "s\nok\n");
}

}  // namespace
