/*
 * Tests engine::Policed, which puts a Policy and a StopCheck on a raw SQLite connection for as
 * long as it lives. Each case compiles and steps one statement through engine::prepare_next and
 * compares SQLite's error text. The fixture opens an in-memory database with table t and registers
 * an extra scalar function readfile, so refusals of function calls can be seen. Cases cover the
 * read-only policy on plain tables, virtual tables and their shadow tables, the refusals the write
 * policy keeps, removal of both hooks when the Policed goes, and StopCheck's flag and deadline
 * tests.
 */
#include "engine/policy.hpp"

#include <atomic>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/statement.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using engine::Policed;
using engine::Policy;
using engine::StopCheck;
using ::testing::HasSubstr;

// A query that never ends on its own.
constexpr const char* kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";

class PolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t(a)", nullptr, nullptr, nullptr), SQLITE_OK);
        // The library has no file functions of its own; a stand-in shows the policy refuses them.
        ASSERT_EQ(sqlite3_create_function(db_, "readfile", 1, SQLITE_UTF8, nullptr, stand_in, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(db_); }

    // Ignores its argument and always answers 1, so any successful call shows the policy let it
    // through.
    static void stand_in(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 1); }

    // Compiles and steps one statement; "" on success, else SQLite's message.
    std::string run(const char* sql) {
        std::string_view rest = sql;
        // prepare_next moves rest past the text it compiled; only the first statement of sql is
        // run here.
        auto statement = engine::prepare_next(db_, rest);
        // A failed compile answers prepare_next's own error text, such as "not authorized".
        if (!statement) return statement.error();
        int rc;
        // Rows are thrown away; only the final code matters, and anything but SQLITE_DONE,
        // including an interrupt, answers the connection's message.
        while ((rc = sqlite3_step(statement->get())) == SQLITE_ROW) {
        }
        return rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    }

    sqlite3* db_ = nullptr;
};

TEST_F(PolicyTest, ReadOnlyPolicyAllowsReadsAndDeniesTheRest) {
    {
        // The Policed lives only in this block, so the readfile call after it runs with no policy
        // at all.
        Policed policed(db_, Policy::ReadOnly, StopCheck{});
        EXPECT_EQ(run("SELECT a FROM t"), "");
        // json_each is a table-valued function and counts as a read.
        EXPECT_EQ(run("SELECT * FROM json_each('[1,2]')"), "");
        EXPECT_EQ(run("INSERT INTO t VALUES (1)"), "not authorized");
        EXPECT_EQ(run("PRAGMA user_version"), "not authorized");
        // The mixed-case name is still refused; the message is matched as a substring.
        EXPECT_THAT(run("SELECT ReadFile('/etc/passwd')"), HasSubstr("not authorized"));
    }
    // The same call succeeds once the policy is gone, so the refusal came from the policy and not
    // from the function.
    EXPECT_EQ(run("SELECT readfile('/etc/passwd')"), "");
}

// Full-text and R*Tree tables connect through statements of their own on their shadow tables;
// reading them works under the read-only policy, and every way of writing them stays refused.
TEST_F(PolicyTest, ReadOnlyPolicyReadsFullTextAndRTreeTablesButNeverWritesThem) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "modules.sqlite";
    // Builds an fts5 table, an fts4 table, two rtree tables (one with the auxiliary column
    // +label), an fts5vocab table over f, and an ordinary table x_node.
    testing_support::make_sqlite(file,
                                 "CREATE VIRTUAL TABLE f USING fts5(body);"
                                 "INSERT INTO f VALUES ('hello world');"
                                 "CREATE VIRTUAL TABLE f4 USING fts4(body);"
                                 "INSERT INTO f4 VALUES ('hello there');"
                                 "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1);"
                                 "INSERT INTO r VALUES (1, 0, 1);"
                                 "CREATE VIRTUAL TABLE ra USING rtree(id, x0, x1, +label);"
                                 "INSERT INTO ra VALUES (1, 0, 1, 'a');"
                                 "CREATE VIRTUAL TABLE v USING fts5vocab(f, row);"
                                 "CREATE TABLE x_node(a);");
    // A fresh connection, so that each virtual table connects inside a policed statement.
    sqlite3_close(db_);
    // This replaces the in-memory db_, so TearDown closes the file connection instead.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);

    struct Case {
        const char* sql;
        std::string error;  // "" for success
    };
    const std::string denied = "not authorized";
    // Writes straight to a real shadow table fail with SQLite's "may not be modified" message
    // rather than the policy's "not authorized"; the same writes to x_node are refused by the
    // policy.
    const Case cases[] = {
        {"SELECT * FROM f WHERE f MATCH 'hello'", ""},
        {"SELECT body FROM f", ""},
        {"SELECT * FROM f4 WHERE f4 MATCH 'hello'", ""},
        {"SELECT * FROM r WHERE x0 > -1", ""},
        {"SELECT * FROM ra", ""},
        {"SELECT * FROM v", ""},
        {"SELECT count(*) FROM f_data", ""},
        {"PRAGMA data_version", ""},
        {"INSERT INTO f(f) VALUES ('rebuild')", denied},
        {"INSERT INTO f4(f4) VALUES ('optimize')", denied},
        {"INSERT INTO f VALUES ('more')", denied},
        {"DELETE FROM f", denied},
        {"UPDATE f SET body = 'x'", denied},
        {"INSERT INTO r VALUES (2, 0, 1)", denied},
        {"UPDATE ra SET label = 'b'", denied},
        // Named like a shadow table, but an ordinary one.
        {"DELETE FROM x_node", denied},
        {"INSERT INTO r_node VALUES (9, x'')", "table r_node may not be modified"},
        {"UPDATE r_parent SET parentnode = 1", "table r_parent may not be modified"},
        {"DELETE FROM f_data", "table f_data may not be modified"},
        {"INSERT INTO f_config VALUES ('pgsz', 64)", "table f_config may not be modified"},
        {"DELETE FROM f4_content", "table f4_content may not be modified"},
        {"PRAGMA page_size = 1024", denied},
        {"PRAGMA data_version = 1", denied},
    };
    {
        Policed policed(db_, Policy::ReadOnly, StopCheck{});
        // Streaming c.sql names the failing case in the test output.
        for (const auto& c : cases) EXPECT_EQ(run(c.sql), c.error) << c.sql;
    }

    // The write policy leaves the shadow tables writable, as they were.
    Policed policed(db_, Policy::Write, StopCheck{});
    // Under Write a direct shadow-table write succeeds, where ReadOnly gave "may not be modified".
    EXPECT_EQ(run("DELETE FROM f_data WHERE id > 100"), "");
    EXPECT_EQ(run("INSERT INTO f(f) VALUES ('rebuild')"), "");
}

TEST_F(PolicyTest, PolicedRemovesPolicyAndStopCheckWhenItGoes) {
    // The flag is raised before any statement runs, so the policed endless query stops at once.
    std::atomic<bool> cancel{true};
    {
        Policed policed(db_, Policy::ReadOnly, StopCheck{&cancel, std::nullopt});
        EXPECT_EQ(run("INSERT INTO t VALUES (1)"), "not authorized");
        EXPECT_EQ(run(kEndless), "interrupted");
    }
    // The flag is still true here, so these statements finishing shows the stop check left with
    // the Policed.
    EXPECT_EQ(run("INSERT INTO t VALUES (1)"), "");
    // Bounded at 5000 rows, so it ends by itself when no stop check is installed.
    EXPECT_EQ(run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 5000) SELECT count(*) FROM c"),
              "");
}

TEST_F(PolicyTest, WritePolicyStillRefusesAttachAndFilePragmas) {
    Policed policed(db_, Policy::Write, StopCheck{});
    EXPECT_EQ(run("INSERT INTO t VALUES (1)"), "");
    EXPECT_EQ(run("PRAGMA foreign_keys=ON"), "");
    EXPECT_EQ(run("ATTACH ':memory:' AS other"), "not authorized");
    EXPECT_EQ(run("PRAGMA Writable_Schema=1"), "not authorized");
    EXPECT_THAT(run("SELECT LOAD_EXTENSION('x')"), HasSubstr("not authorized"));
    EXPECT_THAT(run("SELECT readfile('x')"), HasSubstr("not authorized"));
}

// A StopCheck with neither flag nor deadline never reports reached; a true flag or a past deadline
// does, a future deadline does not.
TEST(StopCheck, StopsOnRaisedFlagOrPassedDeadline) {
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(StopCheck{}.reached());
    // The extra parentheses keep the braces' comma from splitting the macro's arguments.
    EXPECT_FALSE((StopCheck{&cancel, std::nullopt}.reached()));
    cancel.store(true);
    EXPECT_TRUE((StopCheck{&cancel, std::nullopt}.reached()));
    const auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE((StopCheck{nullptr, now - std::chrono::milliseconds(1)}.reached()));
    EXPECT_FALSE((StopCheck{nullptr, now + std::chrono::hours(1)}.reached()));
}

TEST_F(PolicyTest, DeadlineInterruptsARunningStatement) {
    // The deadline, 50 ms ahead, is the only thing that can end kEndless.
    Policed policed(db_, Policy::ReadOnly,
                    StopCheck{nullptr, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)});
    EXPECT_EQ(run(kEndless), "interrupted");
}

}  // namespace
