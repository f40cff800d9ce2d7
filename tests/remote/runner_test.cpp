// Statement runs against the fixture's PostgreSQL server: the enclosing read-only transaction,
// the program's own transactions, the row, cell and budget limits, cancel and the time limit.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "remote/workspace.hpp"
#include "support/remote_requests.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

constexpr const char* kClosed =
    " Connection closed. Reconnect to continue. Earlier writes may have committed; verify their outcome before "
    "retrying. Transaction: none.";

struct RemotePostgresRuns : ::testing::Test {
    TempDir dir;
    std::shared_ptr<remote::RemoteWorkspace> ws;
    std::string id;

    void open(remote::Limits limits = {}) {
        ws = *remote::RemoteWorkspace::create_new(dir.path(), limits);
        auto info = ws->connect(testing_support::postgres());
        ASSERT_TRUE(info) << info.error();
        id = info->id;
    }
    void SetUp() override { open(); }
    common::Result<engine::QueryResult> run(std::string_view sql, std::uint64_t offset = 0, bool read_only = false) {
        return ws->perform(id, sql, offset, read_only);
    }
    std::string value(std::string_view sql) {
        auto r = run(sql);
        if (!r) return r.error();
        return r->sets.back().rows.at(0).at(0).value;
    }
    void writes() { ASSERT_TRUE(ws->writable(id, true)); }
};

TEST_F(RemotePostgresRuns, ReadOnlyModeEnclosesStatementsAndKeepsTheRevision) {
    constexpr const char* probe = "SELECT current_setting('transaction_read_only') AS ro";
    auto before = run(probe);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(before->sets[0].columns, std::vector<std::string>{"ro"});
    EXPECT_EQ(before->sets[0].rows[0][0].value, "on");
    EXPECT_TRUE(before->sets[0].readonly);
    EXPECT_TRUE(before->autocommit);
    // Nothing a read-only query does in read-only mode changes what the interface shows.
    EXPECT_EQ(run(probe)->revision, before->revision);
    EXPECT_EQ(run("CREATE TEMP TABLE t (a int)").error(), "Enable writes before running this statement.");

    writes();
    auto bare = run(probe);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->sets[0].rows[0][0].value, "off");
    EXPECT_EQ(run(probe)->revision, bare->revision + 1);
    // The read-only flag and paging enclose the query even on a writable source.
    EXPECT_EQ(run(probe, 0, true)->sets[0].rows[0][0].value, "on");
    auto kinds = run("SELECT NULL::int, 42::bigint");
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_EQ(kinds->sets[0].rows[0][0].kind, engine::Cell::Kind::Null);
    EXPECT_EQ(kinds->sets[0].rows[0][1].kind, engine::Cell::Kind::Integer);
    EXPECT_EQ(kinds->sets[0].rows[0][1].value, "42");
}

TEST_F(RemotePostgresRuns, AppTransactionsAndStatementFailures) {
    writes();
    ASSERT_TRUE(run("CREATE TEMP TABLE t (a int PRIMARY KEY)"));
    auto batch = run("BEGIN; INSERT INTO t VALUES (1), (2); COMMIT");
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch->sets.size(), 3u);
    EXPECT_EQ(batch->sets[1].affected, 2u);
    EXPECT_FALSE(batch->sets[1].readonly);
    EXPECT_TRUE(batch->sets[0].columns.empty());
    EXPECT_TRUE(batch->autocommit);
    EXPECT_EQ(value("SELECT count(*) FROM t"), "2");
    EXPECT_EQ(run("SELECT a FROM t ORDER BY a")->sets[0].affected, 0u);

    auto open = run("BEGIN; INSERT INTO t VALUES (3)");
    ASSERT_TRUE(open) << open.error();
    EXPECT_FALSE(open->autocommit);
    auto failed = run("INSERT INTO t VALUES (4); INSERT INTO t VALUES (1)");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("ERROR:  duplicate key value")) << failed.error();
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
    EXPECT_TRUE(bad.error().ends_with(" Transaction: none. No SQL was replayed.")) << bad.error();
    EXPECT_EQ(value("SELECT 7"), "7");
}

std::string columns(int count) {
    std::string sql = "SELECT 1 AS c1";
    for (int i = 2; i <= count; ++i) sql += ", " + std::to_string(i) + " AS c" + std::to_string(i);
    return sql;
}

TEST_F(RemotePostgresRuns, ColumnRowCellAndBudgetLimits) {
    auto wide = run(columns(201));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "Select at most 200 columns for a preview. Transaction: none. No SQL was replayed.");
    auto widest = run(columns(200));
    ASSERT_TRUE(widest) << widest.error();
    EXPECT_EQ(widest->sets[0].columns.size(), 200u);

    constexpr const char* rows = "SELECT g FROM generate_series(1, 250) g";
    auto first = run(rows);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->sets[0].rows.size(), 200u);
    EXPECT_TRUE(first->sets[0].truncated);
    EXPECT_EQ(first->sets[0].rows[199][0].value, "200");
    auto page = run(rows, 200);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->sets[0].rows.size(), 50u);
    EXPECT_FALSE(page->sets[0].truncated);
    EXPECT_EQ(page->sets[0].rows[0][0].value, "201");

    // 1 + 2 × 20,000 bytes: the cut at 32,768 would split a two-byte character.
    auto cut = run("SELECT 'x' || repeat('é', 20000), 'short'");
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->sets[0].rows[0][0].value.size(), 32767u);
    EXPECT_EQ(cut->sets[0].rows[0][1].value, "short");
    EXPECT_TRUE(cut->sets[0].truncated_cells);

    auto budget = run("SELECT repeat('a', 30000) FROM generate_series(1, 100)");
    ASSERT_TRUE(budget) << budget.error();
    EXPECT_TRUE(budget->sets[0].truncated);
    EXPECT_GT(budget->sets[0].rows.size(), 60u);
    EXPECT_LT(budget->sets[0].rows.size(), 70u);
    EXPECT_FALSE(budget->sets[0].truncated_cells);

    auto row = run("SELECT " + [] {
        std::string list = "repeat('a', 30000)";
        for (int i = 1; i < 80; ++i) list += ", repeat('a', 30000)";
        return list;
    }());
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(),
              "A row is too wide for preview. Select fewer columns or export. Transaction: none. No SQL was replayed.");

    auto script = run("SELECT repeat('a', 30000) FROM generate_series(1, 60); "
                      "SELECT repeat('a', 30000) FROM generate_series(1, 60)");
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error(), "Script results exceed 2 MiB. Run statements separately or export a narrower query. "
                              "Transaction: none. No SQL was replayed.");
    EXPECT_EQ(value("SELECT 'still here'"), "still here");
}

TEST_F(RemotePostgresRuns, CancelAbandonsTheStatementAndClosesTheConnection) {
    auto source = *ws->source(id);
    auto started = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        source->cancel.store(true);
    });
    auto cancelled = run("SELECT pg_sleep(30)");
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), std::string("Query cancelled.") + kClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // The session is gone; read-only mode lets the batch through to the runner's own check.
    EXPECT_EQ(run("SELECT 1").error(), std::string("Connection closed.") + kClosed);
}

TEST_F(RemotePostgresRuns, TheTimeLimitAbandonsTheBatch) {
    remote::Limits limits;
    limits.query = std::chrono::milliseconds(700);
    ws.reset();
    open(limits);
    auto slow = run("SELECT 1; SELECT pg_sleep(30)");
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), std::string("Remote query exceeded the 120-second limit.") + kClosed);
}

}  // namespace
