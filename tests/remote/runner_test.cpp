// Statement runs against the fixture's PostgreSQL and MariaDB servers: the enclosing read-only
// transaction, the program's own transactions, the row, cell and budget limits, value
// conversion of live results, the servers' string modes, cancel and the time limit.
#include <chrono>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "remote/policy.hpp"
#include "remote/runner.hpp"
#include "remote/workspace.hpp"
#include "support/eventually.hpp"
#include "support/remote_requests.hpp"
#include "support/substitute.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::eventually;
using testing_support::substitute;
using testing_support::TempDir;
using Kind = records::Cell::Kind;

constexpr const char* kClosed =
    " Connection closed. Reconnect to continue. Earlier writes may have committed; verify their outcome before "
    "retrying. Transaction: none.";
constexpr const char* kFailed = " Transaction: none. No SQL was replayed.";

// What differs between the two servers for the same behaviour.
struct Engine {
    const char* name;
    remote::ConnectRequest (*request)();
    // A query whose one value is the session's read-only flag, and its two answers.
    const char* readonly_probe;
    const char* readonly_on;
    const char* readonly_off;
    const char* duplicate_key;  // how the server's message for a duplicate key begins
    const char* rows_from;      // a FROM item of column g, 1 to {n}
    const char* sleep;          // "{marker}" names the running statement on the server
    const char* running;        // counts other sessions' statements holding "{marker}"
};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

const Engine kEngines[] = {
    {"postgres", [] { return testing_support::postgres(); },
     "SELECT current_setting('transaction_read_only') AS ro", "on", "off", "ERROR:  duplicate key value",
     "generate_series(1, {n}) AS s(g)", "SELECT pg_sleep(30) AS {marker}",
     "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%{marker}%' AND pid <> pg_backend_pid()"},
    // MariaDB's @@tx_read_only shows the session's default, not START TRANSACTION READ ONLY.
    {"mysql", [] { return testing_support::mysql(); }, "SELECT @@in_transaction AS ro", "1", "0",
     "Duplicate entry", "(SELECT seq AS g FROM seq_1_to_{n}) AS s", "SELECT SLEEP(30) AS {marker}",
     "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%{marker}%' AND ID <> CONNECTION_ID()"},
};

// An open source on one of the servers, and runs on it.
struct OpenSource {
    TempDir dir;
    const Engine* engine_ = nullptr;
    std::shared_ptr<remote::RemoteWorkspace> ws;
    std::string id;

    const Engine& engine() const { return *engine_; }
    void open(const Engine& engine, remote::Limits limits = {}) {
        engine_ = &engine;
        ws = *remote::RemoteWorkspace::create_new(dir.path(), limits);
        auto info = ws->connect(engine.request());
        ASSERT_TRUE(info) << info.error();
        id = info->id;
    }
    common::Result<records::QueryResult> run(std::string_view sql, std::uint64_t offset = 0, bool read_only = false) {
        return ws->perform(id, sql, offset, read_only);
    }
    std::string value(std::string_view sql) {
        auto r = run(sql);
        if (!r) return r.error();
        return r->sets.back().rows.at(0).at(0).value;
    }
    void writes() { ASSERT_TRUE(ws->writable(id, true)); }
    std::string rows(int n, std::string_view select = "g") {
        return "SELECT " + std::string(select) + " FROM " + substitute(engine().rows_from, "{n}", std::to_string(n));
    }
};

struct RemoteRuns : ::testing::TestWithParam<Engine>, OpenSource {
    void SetUp() override { open(GetParam()); }
};

TEST_P(RemoteRuns, ReadOnlyModeEnclosesStatementsAndKeepsTheRevision) {
    const char* probe = engine().readonly_probe;
    auto before = run(probe);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(before->sets[0].columns, std::vector<std::string>{"ro"});
    EXPECT_EQ(before->sets[0].rows[0][0].value, engine().readonly_on);
    EXPECT_TRUE(before->sets[0].readonly);
    EXPECT_TRUE(before->autocommit);
    // Nothing a read-only query does in read-only mode changes what the interface shows.
    EXPECT_EQ(run(probe)->revision, before->revision);
    EXPECT_EQ(run("CREATE TEMPORARY TABLE t (a int)").error(), "Enable writes before running this statement.");

    writes();
    auto bare = run(probe);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->sets[0].rows[0][0].value, engine().readonly_off);
    EXPECT_EQ(run(probe)->revision, bare->revision + 1);
    // The read-only flag and paging enclose the query even on a writable source.
    EXPECT_EQ(run(probe, 0, true)->sets[0].rows[0][0].value, engine().readonly_on);
    auto kinds = run("SELECT NULL AS n, 42 AS i");
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_EQ(kinds->sets[0].rows[0][0].kind, Kind::Null);
    EXPECT_EQ(kinds->sets[0].rows[0][1].kind, Kind::Integer);
    EXPECT_EQ(kinds->sets[0].rows[0][1].value, "42");
}

TEST_P(RemoteRuns, AppTransactionsAndStatementFailures) {
    writes();
    ASSERT_TRUE(run("CREATE TEMPORARY TABLE t (a int PRIMARY KEY)"));
    auto batch = run("BEGIN; INSERT INTO t VALUES (1), (2); COMMIT");
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch->sets.size(), 3u);
    EXPECT_EQ(batch->sets[1].affected, 2u);
    EXPECT_FALSE(batch->sets[1].readonly);
    EXPECT_TRUE(batch->sets[0].columns.empty());
    EXPECT_TRUE(batch->autocommit);
    EXPECT_EQ(value("SELECT count(*) FROM t"), "2");
    EXPECT_EQ(run("SELECT a FROM t ORDER BY a")->sets[0].affected, 0u);
    auto updated = run("UPDATE t SET a = a + 10");
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->sets[0].affected, 2u);

    auto open = run("BEGIN; INSERT INTO t VALUES (3)");
    ASSERT_TRUE(open) << open.error();
    EXPECT_FALSE(open->autocommit);
    auto failed = run("INSERT INTO t VALUES (4); INSERT INTO t VALUES (11)");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(engine().duplicate_key)) << failed.error();
    EXPECT_TRUE(failed.error().ends_with(" Transaction: open; Rollback required after this error. No SQL was replayed."))
        << failed.error();
    EXPECT_EQ(run("SELECT 1").error(),
              "This transaction needs Rollback after the previous error. The server may already have rolled it back; "
              "do not continue or retry writes.");
    auto rolled = run("ROLLBACK");
    ASSERT_TRUE(rolled) << rolled.error();
    EXPECT_TRUE(rolled->autocommit);
    EXPECT_EQ(value("SELECT count(*) FROM t"), "2");

    // Outside a transaction a failure leaves nothing to roll back.
    auto bad = run("SELECT * FROM no_such_table");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().ends_with(kFailed)) << bad.error();
    EXPECT_EQ(value("SELECT 7"), "7");
}

std::string columns(int count) {
    std::string list = "1 AS c1";
    for (int i = 2; i <= count; ++i) list += ", " + std::to_string(i) + " AS c" + std::to_string(i);
    return list;
}

TEST_P(RemoteRuns, ColumnRowCellAndBudgetLimits) {
    auto wide = run("SELECT " + columns(201));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), std::string("Select at most 200 columns for a preview.") + kFailed);
    auto widest = run("SELECT " + columns(200));
    ASSERT_TRUE(widest) << widest.error();
    EXPECT_EQ(widest->sets[0].columns.size(), 200u);
    // Nothing is inserted: PostgreSQL names the columns before the statement runs; MariaDB's
    // prepare does not name RETURNING columns, so the statement runs in a transaction of its own.
    writes();
    ASSERT_TRUE(run("CREATE TEMPORARY TABLE t (a int)"));
    auto returning = run("INSERT INTO t VALUES (1) RETURNING " + columns(201));
    ASSERT_FALSE(returning);
    EXPECT_EQ(returning.error(), std::string("Select at most 200 columns for a preview.") + kFailed);
    EXPECT_EQ(value("SELECT count(*) FROM t"), "0");
    auto named = run("INSERT INTO t VALUES (2), (3) RETURNING a AS inserted");
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->sets[0].columns, std::vector<std::string>{"inserted"});
    ASSERT_EQ(named->sets[0].rows.size(), 2u);
    EXPECT_EQ(named->sets[0].rows[1][0].value, "3");
    EXPECT_EQ(named->sets[0].affected, 2u);
    // A failing statement's own transaction is rolled back, not left open.
    ASSERT_TRUE(run("CREATE TEMPORARY TABLE u (a int PRIMARY KEY)"));
    ASSERT_FALSE(run("INSERT INTO u VALUES (1), (1) RETURNING a"));
    auto after = run("SELECT count(*) AS n FROM u");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->sets[0].rows[0][0].value, "0");
    EXPECT_TRUE(after->autocommit);
    EXPECT_EQ(value(engine().readonly_probe), engine().readonly_off);
    // Inside the app's transaction the statement runs as it is.
    auto inside = run("BEGIN; DELETE FROM t WHERE a = 2 RETURNING a; COMMIT");
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(inside->sets[1].rows.at(0).at(0).value, "2");
    EXPECT_EQ(value("SELECT count(*) FROM t"), "1");

    const std::string series = rows(250);
    auto first = run(series);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->sets[0].rows.size(), 200u);
    EXPECT_TRUE(first->sets[0].truncated);
    EXPECT_EQ(first->sets[0].rows[0][0].value, "1");
    EXPECT_EQ(first->sets[0].rows[199][0].value, "200");
    auto page = run(series, 200);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->sets[0].rows.size(), 50u);
    EXPECT_FALSE(page->sets[0].truncated);
    EXPECT_EQ(page->sets[0].rows[0][0].value, "201");
    EXPECT_EQ(page->sets[0].rows[49][0].value, "250");

    // 1 + 2 × 20,000 bytes: the cut at 32,768 would split a two-byte character.
    auto cut = run("SELECT concat('x', repeat('é', 20000)) AS long_text, 'short' AS s");
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->sets[0].rows[0][0].value.size(), 32767u);
    EXPECT_EQ(cut->sets[0].rows[0][1].value, "short");
    EXPECT_TRUE(cut->sets[0].truncated_cells);

    auto budget = run(rows(100, "repeat('a', 30000)"));
    ASSERT_TRUE(budget) << budget.error();
    EXPECT_TRUE(budget->sets[0].truncated);
    EXPECT_GT(budget->sets[0].rows.size(), 60u);
    EXPECT_LT(budget->sets[0].rows.size(), 70u);
    EXPECT_FALSE(budget->sets[0].truncated_cells);

    auto row = run("SELECT " + [] {
        std::string list = "repeat('a', 30000) AS r0";
        for (int i = 1; i < 80; ++i) list += ", repeat('a', 30000) AS r" + std::to_string(i);
        return list;
    }());
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(), std::string("A row is too wide for preview. Select fewer columns or export.") + kFailed);

    auto script = run(rows(60, "repeat('a', 30000)") + "; " + rows(60, "repeat('a', 30000)"));
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error(),
              std::string("Script results exceed 2 MiB. Run statements separately or export a narrower query.") +
                  kFailed);
    EXPECT_EQ(value("SELECT 'still here'"), "still here");
}

TEST_P(RemoteRuns, CancelAbandonsTheStatementAndEndsItOnTheServer) {
    const std::string marker = std::string("cancel_probe_") + engine().name;
    // A second session watches the server for the statement.
    TempDir other_dir;
    auto other = *remote::RemoteWorkspace::create_new(other_dir.path());
    auto info = other->connect(engine().request());
    ASSERT_TRUE(info) << info.error();
    const std::string running = substitute(engine().running, "{marker}", marker);
    auto count = [&] {
        auto r = other->perform(info->id, running, 0, false);
        return r ? r->sets[0].rows.at(0).at(0).value : r.error();
    };

    auto source = *ws->source(id);
    std::chrono::steady_clock::time_point raised;
    bool seen_running = false;
    std::thread canceller([&] {
        // Raised once the server runs the statement, so the cancel meets it there.
        seen_running = eventually([&] { return count() == "1"; }, std::chrono::seconds(20));
        raised = std::chrono::steady_clock::now();
        source->cancel.store(true);
    });
    auto cancelled = run(substitute(engine().sleep, "{marker}", marker));
    auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(seen_running);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), std::string("Query cancelled.") + kClosed);
    // The watcher's 50 ms poll, then the cancel on the server over a second connection.
    EXPECT_LT(ended - raised, std::chrono::seconds(2));

    // The session is gone; read-only mode lets the batch through to the runner's own check.
    EXPECT_EQ(run("SELECT 1").error(), std::string("Connection closed.") + kClosed);
    EXPECT_TRUE(eventually([&] { return count() == "0"; })) << count();
}

TEST_P(RemoteRuns, TheTimeLimitAbandonsTheBatch) {
    remote::Limits limits;
    limits.query = std::chrono::milliseconds(700);
    ws.reset();
    open(engine(), limits);
    auto slow = run("SELECT 1; " + substitute(engine().sleep, "{marker}", "time_limit_probe"));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), std::string("Remote query exceeded the 120-second limit.") + kClosed);

    // Abandoned in the middle of a stream whose rows never stop coming: the result is let go
    // without reading the rest.
    ws.reset();
    open(engine(), limits);
    auto started = std::chrono::steady_clock::now();
    auto endless = run(rows(100'000'000));
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error(), std::string("Remote query exceeded the 120-second limit.") + kClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteRuns, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

// One live value per row of the conversion tables, and the values no cell form can show.
struct LiveValue {
    const char* column;
    Kind kind;
    const char* value;
};
struct LiveFailure {
    const char* sql;
    const char* message;
};

void expect_row(const records::ResultSet& set, std::span<const LiveValue> want) {
    ASSERT_EQ(set.columns.size(), want.size());
    ASSERT_EQ(set.rows.size(), 1u);
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(set.columns[i], want[i].column);
        EXPECT_EQ(set.rows[0][i].kind, want[i].kind) << want[i].column;
        EXPECT_EQ(set.rows[0][i].value, want[i].value) << want[i].column;
    }
}

// Values and string modes, each on its own engine.
struct RemoteValues : ::testing::Test, OpenSource {
    void expect_failures(std::span<const LiveFailure> cases) {
        for (const LiveFailure& c : cases) {
            auto r = run(c.sql);
            ASSERT_FALSE(r) << c.sql;
            EXPECT_EQ(r.error(), std::string(c.message) + kFailed);
        }
    }
};
struct RemotePostgresValues : RemoteValues {
    void SetUp() override { open(kEngines[0]); }
};
struct RemoteMysqlValues : RemoteValues {
    void SetUp() override { open(kEngines[1]); }
};

TEST_F(RemotePostgresValues, EveryType) {
    auto got = run(
        "SELECT true AS bo, (-32768)::int2 AS i2, 2147483647::int4 AS i4, '-9223372036854775808'::int8 AS i8, "
        "0.1::float4 AS f4, 1e21::float8 AS f8, 'NaN'::float8 AS nan, 12.50::numeric AS nu, 'h\xC3\xA9llo'::text AS tx, "
        "'pg_class'::name AS nm, 'ab'::char(4) AS bc, 'v'::varchar AS vc, 'lit' AS un, '{\"a\": [1, 2]}'::jsonb AS jb, "
        "'\\x48656c6c6f'::bytea AS by, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid AS uu, '2024-05-01'::date AS da, "
        "'12:34:56.5'::time AS ti, '2024-05-01 12:34:56'::timestamp AS ts, "
        "'2024-05-01 12:34:56+02'::timestamptz AS tz, interval '1 day' AS iv, ARRAY[1, 2] AS ar, NULL::int AS nl");
    ASSERT_TRUE(got) << got.error();
    const LiveValue want[] = {
        {"bo", Kind::Text, "true"},
        {"i2", Kind::Integer, "-32768"},
        {"i4", Kind::Integer, "2147483647"},
        {"i8", Kind::Integer, "-9223372036854775808"},
        {"f4", Kind::Real, "0.1"},
        {"f8", Kind::Real, "1000000000000000000000"},
        {"nan", Kind::Real, "NaN"},
        {"nu", Kind::Text, "12.50"},
        {"tx", Kind::Text, "h\xC3\xA9llo"},
        {"nm", Kind::Text, "pg_class"},
        {"bc", Kind::Text, "ab  "},
        {"vc", Kind::Text, "v"},
        {"un", Kind::Text, "lit"},
        {"jb", Kind::Text, "{\"a\": [1, 2]}"},
        {"by", Kind::Blob, "SGVsbG8="},
        {"uu", Kind::Text, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {"da", Kind::Text, "2024-05-01"},
        {"ti", Kind::Text, "12:34:56.500"},
        {"ts", Kind::Text, "2024-05-01 12:34:56"},
        {"tz", Kind::Text, "2024-05-01 10:34:56 UTC"},
        {"iv", Kind::Text, "1 day"},
        {"ar", Kind::Text, "{1,2}"},
        {"nl", Kind::Null, ""},
    };
    expect_row(got->sets[0], want);
    const LiveFailure failures[] = {
        {"SELECT 'infinity'::date AS d", "Column d: invalid DATE value \"infinity\""},
        {"SELECT '0044-03-15 BC'::date AS d", "Column d: invalid DATE value \"0044-03-15 BC\""},
        {"SELECT '-infinity'::timestamp AS ts", "Column ts: invalid TIMESTAMP value \"-infinity\""},
        {"SELECT 'infinity'::timestamptz AS tz", "Column tz: invalid TIMESTAMPTZ value \"infinity\""},
        // The stream is read to its end after the first bad row, so the next statement finds the
        // connection ready.
        {"SELECT 'infinity'::date AS d FROM generate_series(1, 300)", "Column d: invalid DATE value \"infinity\""},
    };
    expect_failures(failures);
}

TEST_F(RemoteMysqlValues, EveryType) {
    writes();
    auto made = run(
        "CREATE TEMPORARY TABLE every_type (ti TINYINT, bo TINYINT(1), tu TINYINT UNSIGNED, si SMALLINT, "
        "mi MEDIUMINT, i INT, bi BIGINT, bu BIGINT UNSIGNED, y YEAR, f FLOAT, d DOUBLE, de DECIMAL(10,2), da DATE, "
        "t TIME(3), dt DATETIME(6), ts TIMESTAMP NULL, c CHAR(3), vc VARCHAR(10), tx TEXT, e ENUM('x','y'), "
        "st SET('a','b'), j JSON, bn BINARY(2), vb VARBINARY(4), bl BLOB, bt BIT(8), g GEOMETRY, n INT, zd DATE, "
        "zdt DATETIME);"
        "INSERT INTO every_type VALUES (-128, 1, 255, -32768, -8388608, -2147483648, -9223372036854775808, "
        "18446744073709551615, 0, 0.1, 1e21, 12.50, '2024-05-01', '12:34:56.5', '2024-05-01 12:34:56.000001', "
        "'2024-05-01 12:34:56', 'ab', 'h\xC3\xA9llo', 'long text', 'y', 'a,b', '{\"a\": [1, 2]}', 'ab', 'xyz', "
        "'Hello', b'101', POINT(1, 2), NULL, '0000-00-00', '0000-00-00 00:00:00')");
    ASSERT_TRUE(made) << made.error();
    auto got = run("SELECT ti, bo, tu, si, mi, i, bi, bu, y, f, d, de, da, t, dt, ts, c, vc, tx, e, st, j, bn, vb, bl, "
                   "bt, g, n, 2024 AS lit FROM every_type");
    ASSERT_TRUE(got) << got.error();
    const LiveValue want[] = {
        {"ti", Kind::Integer, "-128"},
        {"bo", Kind::Integer, "1"},
        {"tu", Kind::Integer, "255"},
        {"si", Kind::Integer, "-32768"},
        {"mi", Kind::Integer, "-8388608"},
        {"i", Kind::Integer, "-2147483648"},
        {"bi", Kind::Integer, "-9223372036854775808"},
        {"bu", Kind::Integer, "18446744073709551615"},
        {"y", Kind::Text, "0000"},
        {"f", Kind::Real, "0.1"},
        {"d", Kind::Real, "1000000000000000000000"},
        {"de", Kind::Text, "12.50"},
        {"da", Kind::Text, "2024-05-01"},
        {"t", Kind::Text, "12:34:56.500"},
        {"dt", Kind::Text, "2024-05-01 12:34:56.000001"},
        {"ts", Kind::Text, "2024-05-01 12:34:56"},
        {"c", Kind::Text, "ab"},
        {"vc", Kind::Text, "h\xC3\xA9llo"},
        {"tx", Kind::Text, "long text"},
        {"e", Kind::Text, "y"},
        {"st", Kind::Text, "a,b"},
        {"j", Kind::Text, "{\"a\": [1, 2]}"},
        {"bn", Kind::Blob, "YWI="},
        {"vb", Kind::Blob, "eHl6"},
        {"bl", Kind::Blob, "SGVsbG8="},
        {"bt", Kind::Blob, "BQ=="},
        {"g", Kind::Blob, "AAAAAAEBAAAAAAAAAAAA8D8AAAAAAAAAQA=="},
        {"n", Kind::Null, ""},
        {"lit", Kind::Integer, "2024"},
    };
    expect_row(got->sets[0], want);
    const LiveFailure failures[] = {
        {"SELECT zd FROM every_type", "Column zd: invalid DATE value \"0000-00-00\""},
        {"SELECT zd FROM every_type, seq_1_to_300", "Column zd: invalid DATE value \"0000-00-00\""},
        {"SELECT zdt FROM every_type", "Column zdt: invalid DATETIME value \"0000-00-00 00:00:00\""},
        {"SELECT CAST('-01:00:00' AS TIME) AS neg", "Column neg: invalid TIME value \"-01:00:00\""},
        {"SELECT CAST('25:00:00' AS TIME) AS long_time", "Column long_time: invalid TIME value \"25:00:00\""},
    };
    expect_failures(failures);
}

TEST_F(RemoteMysqlValues, BitValuesAreTheSameWhateverFormSelectsThem) {
    writes();
    auto made = run("CREATE TEMPORARY TABLE bits (b BIT(10), one BIT(1), wide BIT(64)); "
                    "INSERT INTO bits VALUES (682, 1, 18446744073709551615)");
    ASSERT_TRUE(made) << made.error();
    // The column sends its raw bytes, an expression over it the decimal number.
    auto got = run("SELECT b, max(b), coalesce(b), (SELECT b FROM bits), if(1, b, NULL), one, min(one), wide, "
                   "max(wide) FROM bits");
    ASSERT_TRUE(got) << got.error();
    const char* want[] = {"Aqo=", "Aqo=", "Aqo=", "Aqo=", "Aqo=", "AQ==", "AQ==", "//////////8=", "//////////8="};
    const auto& row = got->sets[0].rows.at(0);
    ASSERT_EQ(row.size(), std::size(want));
    for (std::size_t i = 0; i < row.size(); ++i) {
        SCOPED_TRACE(got->sets[0].columns[i]);
        EXPECT_EQ(row[i].kind, Kind::Blob);
        EXPECT_EQ(row[i].value, want[i]);
    }
}

// The parsers read strings as the servers do only in the servers' usual modes: MySQL's mode is
// followed, PostgreSQL's other mode refused.
TEST_F(RemoteMysqlValues, BackslashModeDecidesHowStringsSplit) {
    EXPECT_EQ(value("SELECT 'a\\'b' AS v"), "a'b");
    {
        auto source = *ws->source(id);
        auto session = source->session.try_lock();
        ASSERT_TRUE(session);
        auto set = remote::query_value(*(*session)->connection, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'",
                                       remote::Clock::now() + std::chrono::seconds(5));
        ASSERT_TRUE(set) << set.error().text;
    }
    // The first batch after the switch was checked under the old mode, where this string never ends.
    EXPECT_EQ(value("SELECT 'a\\' AS v"), "a\\");
    // The text that read as one string before now leaves one open.
    EXPECT_TRUE(value("SELECT 'a\\'b' AS v").starts_with("This remote SQL syntax is not supported by the query parser: "));
}

TEST_F(RemotePostgresValues, WithoutStandardStringsBatchesAreRefused) {
    writes();
    const std::string refused =
        "standard_conforming_strings is off in this PostgreSQL session, so its string literals cannot be checked "
        "safely. Turn it on for the server, database or role, then reconnect.";
    // A statement after the one that turns it off is stopped before it is sent.
    auto switched = run("SELECT set_config('standard_conforming_strings', 'off', false) AS s; SELECT 'a\\' AS v");
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error(), refused + kFailed);
    // Later batches are refused whole, before anything runs.
    EXPECT_EQ(run("SELECT 'a\\' AS v").error(), refused);
    EXPECT_EQ(run("BEGIN; SELECT 1").error(), refused);
    // Transaction control sends only the program's own texts, so an open transaction can end.
    ASSERT_TRUE(run("BEGIN"));
    auto rolled = run("ROLLBACK");
    ASSERT_TRUE(rolled) << rolled.error();
    EXPECT_TRUE(rolled->autocommit);
}

// The program sends and reads only UTF-8: a change of the client encoding is refused in every
// form, writes enabled or not, and text comes back as it went.
TEST_F(RemotePostgresValues, TheClientEncodingStaysUtf8) {
    const std::string encoding = remote::policy::kClientEncoding;
    const std::string unsupported = remote::policy::kUnsupported;
    const struct {
        const char* sql;
        const std::string& message;
    } forms[] = {
        {"SELECT set_config('client_encoding', 'LATIN1', false)", encoding},
        {"SELECT set_config('Client_Encoding', 'LATIN1', true)", encoding},
        {"SELECT pg_catalog.set_config('client_encoding', 'UTF8', false)", encoding},
        {"SELECT set_config(s, 'LATIN1', false) FROM (VALUES ('client_encoding')) v(s)", encoding},
        {"SELECT query_to_xml('SELECT set_config(''client_encoding'', ''LATIN1'', false)', true, true, '')", encoding},
        {"SET client_encoding TO 'LATIN1'", unsupported},
        {"SET NAMES 'LATIN1'", unsupported},
        {"RESET client_encoding", unsupported},
        {"RESET ALL", unsupported},
    };
    for (bool writable : {false, true}) {
        ASSERT_TRUE(ws->writable(id, writable));
        for (const auto& form : forms) {
            auto refused = run(form.sql);
            ASSERT_FALSE(refused) << form.sql;
            EXPECT_EQ(refused.error(), form.message) << form.sql;
        }
    }
    EXPECT_EQ(value("SELECT current_setting('client_encoding') AS e"), "UTF8");

    ASSERT_TRUE(run("CREATE TEMPORARY TABLE words (w text)"));
    ASSERT_TRUE(run("INSERT INTO words VALUES ('caf\xC3\xA9')"));
    EXPECT_EQ(value("SELECT w FROM words"), "caf\xC3\xA9");
    EXPECT_EQ(value("SELECT encode(convert_to(w, 'UTF8'), 'hex') AS h FROM words"), "636166c3a9");

    // A change that no check can see (a query text computed by the statement itself) fails the
    // statement that made it, whose rows came in the other encoding, and stops every later one
    // until the user reconnects.
    auto changed = run(
        "SELECT query_to_xml(q, true, true, '') FROM (VALUES ('SELECT set_config(''client_encoding'', ''LATIN1'', "
        "false)')) v(q); SELECT w FROM words");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), std::string(remote::kClientEncodingChanged) + kFailed);
    EXPECT_EQ(run("SELECT w FROM words").error(), remote::kClientEncodingChanged);
}

}  // namespace
