#include "engine/policy.hpp"

#include <atomic>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/statement.hpp"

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

    static void stand_in(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 1); }

    // Compiles and steps one statement; "" on success, else SQLite's message.
    std::string run(const char* sql) {
        std::string_view rest = sql;
        auto statement = engine::prepare_next(db_, rest);
        if (!statement) return statement.error();
        int rc;
        while ((rc = sqlite3_step(statement->get())) == SQLITE_ROW) {
        }
        return rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    }

    sqlite3* db_ = nullptr;
};

TEST_F(PolicyTest, ReadOnlyPolicyAllowsReadsAndDeniesTheRest) {
    engine::policy(db_);
    EXPECT_EQ(run("SELECT a FROM t"), "");
    EXPECT_EQ(run("SELECT * FROM json_each('[1,2]')"), "");
    EXPECT_EQ(run("INSERT INTO t VALUES (1)"), "not authorized");
    EXPECT_EQ(run("PRAGMA user_version"), "not authorized");
    EXPECT_THAT(run("SELECT ReadFile('/etc/passwd')"), HasSubstr("not authorized"));
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    EXPECT_EQ(run("SELECT readfile('/etc/passwd')"), "");
}

TEST_F(PolicyTest, PolicedRemovesPolicyAndStopCheckWhenItGoes) {
    std::atomic<bool> cancel{true};
    {
        Policed policed(db_, Policy::ReadOnly, StopCheck{&cancel, std::nullopt});
        EXPECT_EQ(run("INSERT INTO t VALUES (1)"), "not authorized");
        EXPECT_EQ(run(kEndless), "interrupted");
    }
    EXPECT_EQ(run("INSERT INTO t VALUES (1)"), "");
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

TEST(StopCheck, StopsOnRaisedFlagOrPassedDeadline) {
    std::atomic<bool> cancel{false};
    EXPECT_FALSE(StopCheck{}.reached());
    EXPECT_FALSE((StopCheck{&cancel, std::nullopt}.reached()));
    cancel.store(true);
    EXPECT_TRUE((StopCheck{&cancel, std::nullopt}.reached()));
    const auto now = std::chrono::steady_clock::now();
    EXPECT_TRUE((StopCheck{nullptr, now - std::chrono::milliseconds(1)}.reached()));
    EXPECT_FALSE((StopCheck{nullptr, now + std::chrono::hours(1)}.reached()));
}

TEST_F(PolicyTest, DeadlineInterruptsARunningStatement) {
    Policed policed(db_, Policy::ReadOnly,
                    StopCheck{nullptr, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)});
    EXPECT_EQ(run(kEndless), "interrupted");
}

}  // namespace
