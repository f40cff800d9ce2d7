/*
 * Tests for engine::execute_with, which runs SQL text on a workspace source in script, read-only,
 * AI or page mode. It returns result sets, or an error that usually ends with the transaction
 * state. The fixture opens a writable source id_ and a read-only source, each holding a table t
 * with three rows. The run, ok, refused and count helpers wrap execute_with and the expected
 * outcome. The tests trace the statement policy per mode, the text, statement, row, column, cell
 * and byte limits, number formatting, paging, revision counting, transactions, cancellation, and
 * the gates checked before any SQL runs.
 */
#include "engine/execute.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "common/json_writer.hpp"
#include "engine/workspace.hpp"
#include "sqlite_source_fixture.hpp"
#include "support/real_numbers.hpp"

namespace {

using records::Cell;
using records::QueryResult;

// Suffixes on errors that report whether a transaction is left open after the failure.
constexpr const char* kNone = " Transaction: none.";
constexpr const char* kOpen = " Transaction: open; review and commit/rollback.";
constexpr const char* kInterrupted = "interrupted Query cancelled or time limit reached.";
constexpr const char* kNotSingle = "Paging and AI execution require exactly one read-only statement.";
constexpr const char* kTooLong = "Write a query of at most 1 MB before running it.";
// A recursive count with no stop condition, which ends only when interrupted.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";

std::string none(const std::string& text) { return text + kNone; }

// A non-zero offset makes a page run that starts at that row. read_only and ai choose the stricter
// policies.
struct Mode {
    std::uint64_t offset = 0;
    bool read_only = false;
    bool ai = false;
};
constexpr Mode kScript{};
constexpr Mode kReadOnly{0, true, false};
constexpr Mode kAi{0, true, true};
// Offset 1 skips the first row. A page run also requires exactly one read-only statement, even
// though read_only is false.
constexpr Mode kPage{1, false, false};

class ExecuteTest : public testing_support::SqliteSourceTest {
protected:
    void SetUp() override {
        SqliteSourceTest::SetUp();
        setup_sql("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1),(2),(3);");
        read_only_id_ = open_read_only("ro.sqlite", "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1),(2),(3);");
    }

    common::Result<records::QueryResult> run(std::string_view sql, Mode mode = kScript, std::string_view id = {},
                                    engine::RunLimits limits = {}) {
        // An empty id means the writable fixture source.
        return engine::execute_with(*workspace_, id.empty() ? id_ : id, sql, mode.offset, mode.read_only, mode.ai,
                                    limits);
    }

    records::QueryResult ok(std::string_view sql, Mode mode = kScript, std::string_view id = {}) {
        auto result = run(sql, mode, id);
        EXPECT_TRUE(result) << sql << ": " << result.error();
        // Returns an empty result after a failed expectation, so the test can go on.
        return result ? *result : records::QueryResult{};
    }

    std::string refused(std::string_view sql, Mode mode = kScript, std::string_view id = {}) {
        auto result = run(sql, mode, id);
        EXPECT_FALSE(result) << sql;
        // Returns an empty string if the run unexpectedly succeeds.
        return result ? std::string() : result.error();
    }

    std::int64_t count(const std::string& table) {
        const auto result = ok("SELECT count(*) FROM " + table);
        // Reads the single cell of the single row, which holds the count as text.
        return std::stoll(result.sets.at(0).rows.at(0).at(0).value);
    }

    std::string read_only_id_;
};

TEST_F(ExecuteTest, StatementPolicyOfEachKindOfRun) {
    struct Case {
        const char* sql;
        bool writable;
        Mode mode;
        std::string error;  // "" for success
    };
    // The plain authorization refusal, with no open transaction.
    const std::string denied = none("not authorized");
    const Case cases[] = {
        {"SELECT a FROM t", false, kScript, ""},
        {"EXPLAIN QUERY PLAN SELECT a FROM t WHERE a = 2", false, kPage, ""},
        {"SELECT * FROM json_each('[1,2]')", false, kScript, ""},
        {"SELECT * FROM json_each('[1,2]')", false, kReadOnly, ""},
        {"SELECT count(*) FROM dbstat", false, kReadOnly, ""},
        {"SELECT * FROM json_each('[1,2]')", true, kReadOnly, ""},
        {"BEGIN", false, kScript, denied},
        {"CREATE TABLE x(a)", false, kScript, denied},
        {"INSERT INTO t VALUES (4)", false, kScript, denied},
        {"PRAGMA foreign_keys=ON", false, kScript, denied},
        {"PRAGMA user_version", false, kScript, denied},
        {"SELECT * FROM pragma_table_info('t')", false, kScript, denied},
        {"INSERT INTO t VALUES (4)", true, kPage, denied},
        {"BEGIN", true, kReadOnly, denied},
        {"VACUUM", false, kScript, none("Only read-only statements are allowed here.")},
        {"VACUUM", true, kPage, none(kNotSingle)},
        // VACUUM attaches a database of its own while it runs.
        {"VACUUM", true, kScript, none("authorization denied")},
        {"ATTACH ':memory:' AS other", true, kScript, denied},
        {"DETACH other", true, kScript, denied},
        {"SELECT load_extension('x')", true, kScript, none("not authorized to use function: load_extension")},
        {"SELECT LOAD_EXTENSION('x')", false, kScript, none("not authorized to use function: LOAD_EXTENSION")},
        {"SELECT fts3_tokenizer('simple')", true, kScript, none("not authorized to use function: fts3_tokenizer")},
        // The library has no file functions: they fail in both modes all the same.
        {"SELECT readfile('x')", true, kScript, none("no such function: readfile")},
        {"SELECT writefile('x', 'y')", false, kScript, none("no such function: writefile")},
        {"PRAGMA writable_schema=1", true, kScript, denied},
        {"PRAGMA Temp_Store_Directory='/tmp'", true, kScript, denied},
        {"PRAGMA foreign_keys=ON", true, kScript, ""},
        {"CREATE TABLE x(a); INSERT INTO x VALUES (1); DROP TABLE x", true, kScript, ""},
        {"BEGIN; SAVEPOINT s; RELEASE s; COMMIT", true, kScript, ""},
    };
    for (const auto& c : cases) {
        // The writable flag picks the source, either id_ or the read-only one.
        auto result = run(c.sql, c.mode, c.writable ? id_ : read_only_id_);
        if (c.error.empty())
            EXPECT_TRUE(result) << c.sql << ": " << result.error();
        else
            EXPECT_EQ(result ? std::string("success") : result.error(), c.error) << c.sql;
    }
}

// Full-text and R*Tree tables read under every read-only policy, on a connection that has
// not connected them yet; their write commands stay refused.
TEST_F(ExecuteTest, FullTextAndRTreeTablesReadUnderTheReadOnlyPolicy) {
    const std::string modules =
        "CREATE VIRTUAL TABLE f USING fts5(body); INSERT INTO f VALUES ('hello world');"
        "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1); INSERT INTO r VALUES (1, 0, 1);";
    const std::string read_only = open_read_only("modules.sqlite", modules);
    // Opened read-only like the first file, then switched to writable, so the same content is
    // tried under both sources.
    const std::string writable = open_read_only("writable.sqlite", modules);
    ASSERT_TRUE(workspace_->writable(writable, true));
    for (const auto& [id, mode] : {std::pair{read_only, kScript}, std::pair{writable, kReadOnly},
                                   std::pair{writable, kPage}, std::pair{read_only, kReadOnly}}) {
        for (const char* sql : {"SELECT * FROM f WHERE f MATCH 'hello'", "SELECT * FROM r WHERE x0 > -1"}) {
            const auto result = run(sql, mode, id);
            ASSERT_TRUE(result) << sql << ": " << result.error();
            // A page run skips the only row.
            EXPECT_EQ(result->sets.at(0).rows.size(), mode.offset ? 0u : 1u) << sql;
        }
        // A special FTS5 command is a write and is refused.
        EXPECT_EQ(refused("INSERT INTO f(f) VALUES ('rebuild')", mode, id), none("not authorized"));
        // r_node is a shadow table of the R*Tree. Writing to it directly is refused with the
        // library's own message.
        EXPECT_EQ(refused("DELETE FROM r_node", mode, id), none("table r_node may not be modified"));
    }
}

TEST_F(ExecuteTest, TextLimits) {
    // Exactly 1,000,000 bytes is accepted, one more is refused before anything runs.
    std::string padded = "SELECT 1 /*";
    padded.append(1'000'000 - padded.size() - 2, 'x').append("*/");
    ASSERT_EQ(padded.size(), 1'000'000u);
    EXPECT_EQ(ok(padded).sets.size(), 1u);
    // The INSERT is 25 bytes, and the padding makes 1,000,001. The count stays 3, so nothing ran.
    EXPECT_EQ(refused("INSERT INTO t VALUES (9);" + std::string(1'000'001 - 25, ' ')), none(kTooLong));
    EXPECT_EQ(count("t"), 3);

    // Empty and blank texts get the same message as oversized ones.
    for (const char* blank : {"", "   \n\t ", "\xC2\xA0\xE3\x80\x80\r\n", "\xE2\x80\xA8"})
        EXPECT_EQ(refused(blank), none(kTooLong)) << blank;
    EXPECT_EQ(refused("  ", kReadOnly), none(kTooLong));

    // Only a comment: no statement at all.
    EXPECT_TRUE(ok("-- nothing here\n").sets.empty());
    // In script mode a text that is only a comment returns no sets. A read-only run demands a
    // query.
    EXPECT_EQ(refused("-- nothing here\n", kReadOnly), none("Write a read-only query."));

    // A NUL byte ends the text.
    const auto cut = ok(std::string_view("SELECT 1;\0SELECT 2", 18));
    EXPECT_EQ(cut.sets.size(), 1u);
}

TEST_F(ExecuteTest, FiftyStatementsRunAndAFiftyFirstStopsTheScript) {
    // Turns off disk syncs to speed up the hundred inserts.
    setup_sql("PRAGMA synchronous=OFF");
    std::string script;
    for (int i = 0; i < 50; ++i) script += "INSERT INTO t VALUES (10);\n";
    // The empty statements and the trailing comment do not count, so this is exactly 50
    // statements.
    EXPECT_EQ(ok(script + " ;; -- trailing\n").sets.size(), 50u);
    EXPECT_EQ(count("t"), 53);

    // The 51st statement refuses the script, but the first 50 have already committed, which gives
    // 53 + 50 = 103 rows.
    EXPECT_EQ(refused(script + "INSERT INTO t VALUES (10);"),
              none("A script may contain at most 50 statements. Earlier statements may have run; review transaction "
                   "state."));
    EXPECT_EQ(count("t"), 103);
}

TEST_F(ExecuteTest, StatementsKeepTheirTextAndSeeEarlierOnes) {
    const auto result = ok("  -- make\nCREATE TABLE u(b);INSERT INTO u VALUES ('x') ; SELECT b FROM u");
    ASSERT_EQ(result.sets.size(), 3u);
    // Each set keeps its exact source text, including the leading comment and whitespace and the
    // semicolon that ends it.
    EXPECT_EQ(result.sets[0].sql, "  -- make\nCREATE TABLE u(b);");
    EXPECT_EQ(result.sets[1].sql, "INSERT INTO u VALUES ('x') ;");
    EXPECT_EQ(result.sets[2].sql, " SELECT b FROM u");
    EXPECT_TRUE(result.sets[0].columns.empty());
    EXPECT_TRUE(result.sets[0].rows.empty());
    EXPECT_EQ(result.sets[1].affected, 1u);
    EXPECT_FALSE(result.sets[1].readonly);
    EXPECT_TRUE(result.sets[2].readonly);
    EXPECT_EQ(result.sets[2].columns, std::vector<std::string>{"b"});
    ASSERT_EQ(result.sets[2].rows.size(), 1u);
    EXPECT_EQ(result.sets[2].rows[0][0].value, "x");
}

TEST_F(ExecuteTest, RowAndColumnLimits) {
    const std::string series = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < ";
    // 200 rows fit exactly with no truncation mark. With 201 rows, row 201 is dropped, the last
    // row kept holds 200, and the set is marked truncated.
    auto exact = ok(series + "200) SELECT x FROM c");
    EXPECT_EQ(exact.sets[0].rows.size(), 200u);
    EXPECT_FALSE(exact.sets[0].truncated);
    auto over = ok(series + "201) SELECT x FROM c");
    EXPECT_EQ(over.sets[0].rows.size(), 200u);
    EXPECT_TRUE(over.sets[0].truncated);
    EXPECT_EQ(over.sets[0].rows.back()[0].value, "200");

    std::string columns = "SELECT 1";
    for (int i = 1; i < 200; ++i) columns += ",1";
    EXPECT_EQ(ok(columns).sets[0].columns.size(), 200u);
    // A 201-column SELECT is refused with the column limit message.
    EXPECT_EQ(refused("INSERT INTO t VALUES (7); " + columns + ",1"),
              none("Select at most 200 columns for an interactive preview."));

    // Unbound parameters are refused. ?5 raises the needed count to 5.
    EXPECT_EQ(refused("SELECT ?"), none("Wrong number of parameters passed to query. Got 0, needed 1"));
    EXPECT_EQ(refused("SELECT :a, ?5"), none("Wrong number of parameters passed to query. Got 0, needed 5"));
}

TEST_F(ExecuteTest, CellsAreCutAndMarked) {
    const auto result = ok(
        "SELECT printf('%.*c', 40000, 'a'), zeroblob(30000), 'q\"b\\' || char(9) || 'u' || char(1), "
        "NULL, -5, 2.5, x'00ff'");
    const auto& set = result.sets[0];
    ASSERT_EQ(set.rows.size(), 1u);
    const auto& row = set.rows[0];
    EXPECT_TRUE(set.truncated_cells);
    EXPECT_EQ(row[0].value, std::string(32768, 'a'));
    EXPECT_EQ(row[1].value, common::base64(std::string(24576, '\0')));
    EXPECT_EQ(row[1].value.size(), 32768u);
    EXPECT_EQ(records::to_json(row[2]), "{\"kind\":\"text\",\"value\":\"q\\\"b\\\\\\tu\\u0001\"}");
    EXPECT_EQ(records::to_json(row[3]), "{\"kind\":\"null\",\"value\":null}");
    EXPECT_EQ(records::to_json(row[4]), "{\"kind\":\"integer\",\"value\":\"-5\"}");
    EXPECT_EQ(records::to_json(row[5]), "{\"kind\":\"real\",\"value\":\"2.5\"}");
    EXPECT_EQ(records::to_json(row[6]), "{\"kind\":\"blob\",\"value\":\"AP8=\"}");

    // A value of exactly 32,768 characters is not cut.
    EXPECT_FALSE(ok("SELECT printf('%.*c', 32768, 'a')").sets[0].truncated_cells);
}

TEST_F(ExecuteTest, RealNumbersInPositionalForm) {
    // Reals are written positionally with no exponent, as the shortest text that reads back to the
    // same value. Negative zero becomes "-0" and overflow becomes inf or -inf.
    const auto result = ok("SELECT 3.0, 2.5, 1e21, 1e-7, -(0.0), 1e999, -1e999, 0.1 + 0.2");
    std::vector<std::string> values;
    for (const records::Cell& cell : result.sets[0].rows.at(0)) {
        EXPECT_EQ(cell.kind, records::Cell::Kind::Real);
        values.push_back(cell.value);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"3", "2.5", "1000000000000000000000", "0.0000001", "-0", "inf",
                                                "-inf", "0.30000000000000004"}));

    const auto cases = testing_support::real_cases();
    const auto shortest = ok(testing_support::real_cases_select());
    const auto& row = shortest.sets.at(0).rows.at(0);
    ASSERT_EQ(row.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(row[i].kind, records::Cell::Kind::Real) << cases[i].sql;
        EXPECT_EQ(row[i].value, cases[i].text) << cases[i].sql;
    }
}

TEST_F(ExecuteTest, SizeBudgetDropsWholeRowsAndRefusesLargeMetadata) {
    // Every cell costs 8 + 24 + 32,768 + 2; the run starts at 1,024 and the statement adds
    // 512 + its column names ('["v","w"]') + its text as a JSON string.
    const std::string sql = "SELECT printf('%.*c', 32768, 'a') AS v, printf('%.*c', 32768, 'b') AS w FROM t, t, t, t";
    std::string quoted;
    common::json::string(quoted, sql);
    // '["v","w"]' is 9 bytes. The SQL is 87 bytes, or 89 once quoted, so start = 1,024 + 512 + 9 +
    // 89 = 1,634. per_row is 2 × 32,802 = 65,604, and (2,097,152 − 1,634) / 65,604 rounds down to
    // 31 rows out of the 81 produced.
    const std::uint64_t start = 1024 + 512 + 9 + quoted.size();
    const std::uint64_t per_row = 2 * (8 + 24 + 32768 + 2);
    const auto result = ok(sql);
    const auto& set = result.sets[0];
    EXPECT_TRUE(set.truncated);
    EXPECT_FALSE(set.truncated_cells);
    EXPECT_EQ(set.rows.size(), (2'097'152 - start) / per_row);
    for (const auto& row : set.rows) EXPECT_EQ(row.size(), 2u);
    EXPECT_LT(records::to_json(result).size(), 2'097'152u);

    // The dropped row's cells were counted before it was dropped: the budget is spent, so a
    // later statement of the same run is refused before it runs.
    EXPECT_EQ(refused(sql + "; INSERT INTO t VALUES (6)"),
              none("Result metadata exceeds the preview limit. Select fewer columns or run statements separately."));
    EXPECT_EQ(count("t"), 3);

    // A statement whose own text escapes to more than the budget is refused before it runs.
    const std::string controls(400'000, '\x01');
    EXPECT_EQ(refused("INSERT INTO t VALUES (5); INSERT INTO t SELECT length('" + controls + "')"),
              none("Result metadata exceeds the preview limit. Select fewer columns or run statements separately."));
    // The first INSERT ran and the second was refused, so the count is 4.
    EXPECT_EQ(count("t"), 4);
}

TEST_F(ExecuteTest, PagingOverFourHundredFiftyRows) {
    setup_sql(
        "CREATE TABLE n(x); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 450) "
        "INSERT INTO n SELECT x FROM c;");
    // Offset 200 returns rows 201 to 400, marked truncated because 50 more follow.
    auto second = ok("SELECT x FROM n ORDER BY x", Mode{200});
    ASSERT_EQ(second.sets[0].rows.size(), 200u);
    EXPECT_EQ(second.sets[0].rows.front()[0].value, "201");
    EXPECT_EQ(second.sets[0].rows.back()[0].value, "400");
    EXPECT_TRUE(second.sets[0].truncated);
    auto last = ok("SELECT x FROM n ORDER BY x", Mode{400});
    ASSERT_EQ(last.sets[0].rows.size(), 50u);
    EXPECT_EQ(last.sets[0].rows.front()[0].value, "401");
    EXPECT_FALSE(last.sets[0].truncated);
    // An offset past the last row returns an empty page.
    EXPECT_TRUE(ok("SELECT x FROM n", Mode{451}).sets[0].rows.empty());

    EXPECT_EQ(refused("SELECT 1; SELECT 2", kPage), none(kNotSingle));
    // A syntax error in the second statement is reported instead of the one-statement rule.
    EXPECT_EQ(refused("SELECT 1; SELEC 2", kPage), none("near \"SELEC\": syntax error"));
    EXPECT_EQ(refused("SELECT 1; SELECT 2", kReadOnly), none(kNotSingle));
    // A trailing comment after the one statement is allowed in a page run.
    EXPECT_EQ(ok("SELECT x FROM n; -- more\n", kPage).sets.size(), 1u);

    // Paging uses the main connection, so it works inside a transaction.
    ok("BEGIN");
    auto inside = ok("SELECT x FROM n ORDER BY x", Mode{440});
    EXPECT_EQ(inside.sets[0].rows.size(), 10u);
    EXPECT_FALSE(inside.autocommit);
    ok("ROLLBACK");
}

TEST_F(ExecuteTest, ReturningKeepsTwoHundredRowsAndInsertsAll) {
    const auto result = ok(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 1000) "
        "INSERT INTO t SELECT x FROM c RETURNING a");
    const auto& set = result.sets[0];
    EXPECT_EQ(set.rows.size(), 200u);
    EXPECT_TRUE(set.truncated);
    EXPECT_EQ(set.affected, 1000u);
    EXPECT_FALSE(set.readonly);
    EXPECT_EQ(count("t"), 1003);
}

TEST_F(ExecuteTest, AffectedCountsTriggerChanges) {
    setup_sql("CREATE TABLE log(a); CREATE TRIGGER tr AFTER UPDATE ON t BEGIN INSERT INTO log VALUES (new.a); END;");
    // 6 = 3 rows updated plus 3 rows inserted by the trigger.
    EXPECT_EQ(ok("UPDATE t SET a = a + 1").sets[0].affected, 6u);
}

TEST_F(ExecuteTest, RevisionAndTransactionState) {
    const auto revision = [&](std::string_view id) { return source(id)->revision.load(); };
    // Each script run on the writable source raises its revision, failed runs included. Read-only
    // and page runs leave it unchanged, as does any run on the read-only source.
    EXPECT_EQ(ok("SELECT 1").revision, 1u);
    EXPECT_EQ(revision(id_), 1u);
    refused("SELECT nothing_here");
    EXPECT_EQ(revision(id_), 2u);
    EXPECT_EQ(ok("SELECT 1", kReadOnly).revision, 2u);
    EXPECT_EQ(ok("SELECT 1", kPage).revision, 2u);
    EXPECT_EQ(ok("SELECT 1", kScript, read_only_id_).revision, 0u);
    refused("INSERT INTO t VALUES (1)", kScript, read_only_id_);
    EXPECT_EQ(revision(read_only_id_), 0u);
    setup_sql(read_only_id_, "PRAGMA user_version");  // the run took its policy with it

    auto begun = ok("BEGIN; INSERT INTO t VALUES (4)");
    EXPECT_FALSE(begun.autocommit);
    // With a transaction open, a read-only run is refused outright, and its message has no
    // transaction suffix.
    EXPECT_EQ(refused("SELECT 1", kReadOnly),
              "Finish the open transaction before an AI query can run. AI never commits or rolls it back.");
    EXPECT_EQ(refused("INSERT INTO nowhere VALUES (1)"), std::string("no such table: nowhere") + kOpen);
    // SELECT succeeds, then the INSERT fails, and the error still reports that the transaction is
    // open.
    EXPECT_EQ(refused("SELECT 1 FROM t; INSERT INTO t VALUES ('x', 2)"),
              std::string("table t has 1 columns but 2 values were supplied") + kOpen);
    EXPECT_TRUE(ok("ROLLBACK").autocommit);
    EXPECT_EQ(count("t"), 3);
}

TEST_F(ExecuteTest, ReadOnlyRunsStopAtTheirDeadline) {
    // The 100 ms deadline interrupts the endless count.
    auto result = run(kEndless, kReadOnly, {}, engine::RunLimits{std::chrono::milliseconds(100)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string(kInterrupted) + kNone);
    ok("SELECT 1", kReadOnly);  // the connection and the flag are free again
}

// Raises `flag` (and interrupts, for the source's own cancel) until the run returns.
template <class Cancel>
common::Result<records::QueryResult> cancel_while_running(std::function<common::Result<records::QueryResult>()> start, Cancel cancel) {
    // Runs start on another thread and calls cancel every 10 ms until that run finishes.
    auto running = std::async(std::launch::async, start);
    while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) cancel();
    return running.get();
}

TEST_F(ExecuteTest, CancelStopsRunsOnEitherConnection) {
    for (Mode mode : {kScript, kReadOnly}) {
        // Both the script connection and the read-only connection stop when the source is
        // cancelled.
        auto result = cancel_while_running([&] { return run(kEndless, mode); },
                                           [&] { ASSERT_TRUE(workspace_->cancel(id_)); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), std::string(kInterrupted) + kNone);
    }
    // An AI run listens only to the AI-run flag.
    ASSERT_TRUE(workspace_->grant(id_, true, true));
    auto ai = cancel_while_running([&] { return run(kEndless, kAi); },
                                   [&] { workspace_->ai_cancel().store(true); });
    ASSERT_FALSE(ai);
    EXPECT_EQ(ai.error(), std::string(kInterrupted) + kNone);

    // A cancel raised before a run starts is forgotten.
    ASSERT_TRUE(workspace_->cancel(id_));
    workspace_->ai_cancel().store(true);
    // Both flags were raised before these runs started, so each run clears them and succeeds.
    ok("SELECT 1");
    ok("SELECT 1", kAi);
}

TEST_F(ExecuteTest, CancelBetweenStatementsStopsTheScript) {
    // A function that raises the source's cancel flag, as a cancel arriving between two
    // statements would; the statement that called it finishes first.
    {
        // Holding the main connection's lock lets the test register a function on it. The lock is
        // released at the end of the block, before the run needs it.
        auto connection = source(id_)->sqlite->connection.try_lock();
        ASSERT_TRUE(connection);
        const auto raise = [](sqlite3_context* context, int, sqlite3_value**) {
            static_cast<engine::Source*>(sqlite3_user_data(context))->cancel.store(true);
            sqlite3_result_int(context, 1);
        };
        // The Source pointer is passed as user data, so raise_cancel() can set that source's
        // cancel flag.
        ASSERT_EQ(sqlite3_create_function((*connection)->get(), "raise_cancel", 0, SQLITE_UTF8, source(id_).get(),
                                          raise, nullptr, nullptr),
                  SQLITE_OK);
    }
    // BEGIN and the INSERT run. The cancel stops the script before CREATE TABLE and leaves the
    // transaction open, so COMMIT keeps the fourth row.
    EXPECT_EQ(refused("BEGIN; INSERT INTO t VALUES (raise_cancel()); CREATE TABLE never(a)"),
              std::string(kInterrupted) + kOpen);
    ok("COMMIT");
    EXPECT_EQ(count("t"), 4);
    EXPECT_EQ(refused("SELECT * FROM never"), none("no such table: never"));
}

TEST_F(ExecuteTest, AdmissionRefusalsArePlain) {
    // The ids are refused before any SQL runs: one that names no open source, and a CSV source.
    EXPECT_EQ(refused("SELECT 1", kScript, "000000000000000000000000"),
              "This source is not open. Open it again from Explorer.");
    testing_support::write_file(dir_ / "data.csv", "a\n1\n");
    auto csv = workspace_->open(dir_ / "data.csv", false);
    ASSERT_TRUE(csv) << csv.error();
    EXPECT_EQ(refused("SELECT 1", kScript, csv->id), "Import this file into SQLite before running SQL.");

    // An AI run needs a row grant, a free AI gate and a free connection, in that order of checks.
    EXPECT_EQ(refused("SELECT 1", kAi),
              "Row access is not granted. Ask the user to enable result sharing for this source in Connect AI Apps.");
    ASSERT_TRUE(workspace_->grant(id_, true, true));
    {
        auto gate = workspace_->ai_gate().try_lock();
        ASSERT_TRUE(gate);
        // A held AI gate means another AI query is running.
        EXPECT_EQ(refused("SELECT 1", kAi), "Another MCP query is running. Cancel it or wait for completion.");
    }
    {
        auto connection = source(id_)->sqlite->connection.try_lock();
        ASSERT_TRUE(connection);
        for (Mode mode : {kScript, kAi})
            EXPECT_EQ(refused("SELECT 1", mode), "This database is busy. Cancel or wait for the current operation.");
    }
    EXPECT_EQ(ok("SELECT 1", kAi).sets.size(), 1u);

    // A failed grant blocks AI runs only. Script runs go on.
    source(id_)->grant.mark_failed();
    EXPECT_EQ(refused("SELECT 1", kAi), "The workspace operation failed. Restart the app before continuing.");
    EXPECT_EQ(ok("SELECT 1").sets.size(), 1u);
}

// Registers revoke_rows() on every connection opened from now on, the AI run's own included.
class RevokeOnEveryConnection {
public:
    // Keeps the workspace and id in a function-local static, because the registered callback is a
    // plain C function with no captures.
    explicit RevokeOnEveryConnection(engine::Workspace& workspace, std::string id) {
        target() = {&workspace, std::move(id)};
        // Registers install for every connection opened from now on, until the destructor cancels
        // it.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~RevokeOnEveryConnection() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }

private:
    struct Target {
        engine::Workspace* workspace;
        std::string id;
    };
    static Target& target() {
        static Target t;
        return t;
    }
    static int install(sqlite3* db, char**, const void*) {
        const auto revoke = [](sqlite3_context* context, int, sqlite3_value**) {
            (void)target().workspace->grant(target().id, true, false);
            sqlite3_result_int(context, 1);
        };
        return sqlite3_create_function(db, "revoke_rows", 0, SQLITE_UTF8, nullptr, revoke, nullptr, nullptr);
    }
};

TEST_F(ExecuteTest, RowAccessRevokedDuringAnAiRunDiscardsTheResult) {
    ASSERT_TRUE(workspace_->grant(id_, true, true));
    RevokeOnEveryConnection revoke(*workspace_, id_);
    // Access revoked during the run discards its rows. The revocation also holds for the next AI
    // run.
    EXPECT_EQ(refused("SELECT revoke_rows()", kAi), "Row access was revoked. Results were discarded.");
    EXPECT_EQ(refused("SELECT 1", kAi),
              "Row access is not granted. Ask the user to enable result sharing for this source in Connect AI Apps.");
}

TEST_F(ExecuteTest, ElapsedAndAutocommitReported) {
    const auto result = ok("SELECT 1");
    // The elapsed time is reported and stays under a minute for a trivial query.
    EXPECT_LT(result.elapsed_ms, 60'000u);
    EXPECT_TRUE(result.autocommit);
}

}  // namespace
