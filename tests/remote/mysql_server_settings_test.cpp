// Server-wide MySQL settings that change how a session reads and sends text, each on a MariaDB of
// the test's own: ANSI_QUOTES in the global sql_mode, and init_connect switching the character
// set of every user without SUPER.
#include <string>

#include <gtest/gtest.h>

#include "remote/policy.hpp"
#include "remote/workspace.hpp"
#include "support/db_admin.hpp"
#include "support/own_mariadb.hpp"
#include "support/remote_requests.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

// The test's own server, its root, and the workspace's source on it as the non-SUPER user.
struct MysqlServerSettings : ::testing::Test {
    testing_support::OwnMariadb server;
    testing_support::MysqlAdmin admin{server.servers()};
    TempDir app;
    TempDir out;
    std::shared_ptr<remote::RemoteWorkspace> ws;
    std::string id;

    void connect() {
        ws = *remote::RemoteWorkspace::create_new(app.path());
        auto info = ws->connect(testing_support::mysql_on(server.servers()));
        ASSERT_TRUE(info) << info.error();
        id = info->id;
    }
    common::Result<records::QueryResult> run(const std::string& sql, bool read_only = false) {
        return ws->perform(id, sql, 0, read_only);
    }
    // The first value of a run's first row, or the run's error.
    std::string value(const std::string& sql) {
        auto r = run(sql);
        if (!r) return "error: " + r.error();
        return r->sets.at(0).rows.at(0).at(0).value;
    }
};

// Under ANSI_QUOTES a double-quoted name is an identifier: the server calls "GET_LOCK"(...), so
// read-only mode refuses it; with writes on it runs and the session holds the lock.
TEST_F(MysqlServerSettings, AnsiQuotesNameACallThatReadOnlyRefuses) {
    admin.exec("SET GLOBAL sql_mode = 'ANSI'");
    connect();
    EXPECT_TRUE((*ws->source(id))->ansi_quotes);
    EXPECT_EQ(value("SELECT \"n\" FROM (SELECT 7 AS \"n\") AS \"t\""), "7");
    const std::string connection = value("SELECT CONNECTION_ID()");
    const std::string call = "SELECT \"GET_LOCK\"('qv_ansi', 0)";
    for (bool read_only_run : {false, true}) {
        if (read_only_run) {
            ASSERT_TRUE(ws->writable(id, true));
        }
        auto refused = run(call, read_only_run);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), remote::policy::outside_call_refused("GET_LOCK"));
    }
    EXPECT_EQ(admin.value("SELECT IS_USED_LOCK('qv_ansi') IS NULL"), "1");

    EXPECT_EQ(value(call), "1");
    EXPECT_EQ(admin.value("SELECT IS_USED_LOCK('qv_ansi')"), connection);
}

// A server whose init_connect sets another character set for the user: the session is made
// utf8mb4 again, so what is written is stored as typed, what is exported is written as stored,
// and a gbk byte pair can no longer swallow a backslash and turn a string into a call.
TEST_F(MysqlServerSettings, InitConnectCannotSwitchTheCharacterSet) {
    admin.exec("CREATE TABLE qvtest.words (k INT, w VARCHAR(20) CHARACTER SET utf8mb4)");
    int key = 0;
    for (std::string charset : {"latin1", "gbk"}) {
        SCOPED_TRACE(charset);
        // The user variable shows that init_connect ran for the session.
        admin.exec("SET GLOBAL init_connect = 'SET NAMES " + charset + "; SET @qv_init = 1'");
        connect();
        EXPECT_EQ(value("SELECT @qv_init"), "1");
        const std::string connection = value("SELECT CONNECTION_ID()");

        // Read-only: in gbk the server would read the last byte of U+9FFF and the backslash as one
        // character, end the string early and call GET_LOCK.
        auto lock = run("SELECT '\xe9\xbf\xbf\\' , GET_LOCK('qv_gbk',0) AS x -- '", true);
        EXPECT_EQ(admin.value("SELECT IS_USED_LOCK('qv_gbk') IS NULL"), "1") << (lock ? "ran" : lock.error());

        ASSERT_TRUE(ws->writable(id, true));
        const std::string k = std::to_string(++key);
        auto written = run("INSERT INTO words VALUES (" + k + ", 'caf\xc3\xa9')");
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(admin.value("SELECT HEX(w) FROM qvtest.words WHERE k = " + k), "636166C3A9");
        EXPECT_EQ(value("SELECT w FROM words WHERE k = " + k), "caf\xc3\xa9");

        admin.exec("INSERT INTO qvtest.words VALUES (0, X'F09F988020656D6F6A69')");
        auto exported = ws->export_(id,
                                    "SELECT '\xf0\x9f\x98\x80 typed' AS w UNION ALL SELECT w FROM words WHERE k = 0",
                                    out / "out.csv", "csv");
        ASSERT_TRUE(exported) << exported.error();
        EXPECT_EQ(read_file(out / "out.csv"), "w\n\xf0\x9f\x98\x80 typed\n\xf0\x9f\x98\x80 emoji\n");
        admin.exec("DELETE FROM qvtest.words WHERE k = 0");
        EXPECT_EQ(admin.value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + connection), "1");
    }
}

}  // namespace
